// avcache: the reference host of the uqavcache library and the tools that
// make, inspect and explain its files.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "commands.h"
#include "data_file_check.h"
#include "text.h"

int main(int argc, char** argv) {
  CLI::App app{"avcache: scan files through uqavcache, and make, inspect and explain its files"};
  app.require_subcommand(1);
  int exitCode = 0;
  avcache::AddScanCommand(app, &exitCode, avcache::BrokenRuleFile);
  avcache::AddCacheCommand(app, &exitCode);
  avcache::AddDataCommand(app, &exitCode);
  avcache::AddRulesCommand(app, &exitCode);
  avcache::AddLibdataCommand(app, &exitCode);
  avcache::AddConfigCommand(app, &exitCode);
  avcache::AddWhereCommand(app, &exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  } catch (const avcache::ToolError& e) {
    std::cerr << "avcache: " << e.what() << "\n";
    return e.exitCode();
  } catch (const std::exception& e) {
    std::cerr << "avcache: " << e.what() << "\n";
    return 2;
  }
  return exitCode;
}
