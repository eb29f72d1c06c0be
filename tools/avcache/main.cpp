// avcache: the reference host of the uqavcache library and the tools that
// make, inspect and explain its files.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "data_file_check.h"
#include "platform/tool/tool_platform.h"
#include "text.h"

int main(int argc, char** argv) {
  avcache::os::SetUpStandardStreams();
  // UTF-8 whatever the system's own argument encoding.
  std::vector<std::string> arguments = avcache::os::Arguments(argc, argv);
  std::vector<char*> utf8Argv;
  for (std::string& argument : arguments) utf8Argv.push_back(&argument[0]);
  utf8Argv.push_back(nullptr);
  // Named here, not after argv[0], so that the usage lines (and the man page
  // made from them) say "avcache" wherever the binary lies.
  CLI::App app{"avcache: scan files through uqavcache, and make, inspect and explain its files", "avcache"};
  app.require_subcommand(1);
  app.set_version_flag("--version",
                       "avcache " AVCACHE_VERSION "\nLicensed under the Apache License, Version 2.0.");
  // Every message of the tool starts with its name, the parser's too.
  app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
    return "avcache: " + CLI::FailureMessage::simple(failed, e);
  });
  int exitCode = 0;
  avcache::AddScanCommand(app, &exitCode, avcache::BrokenRuleFile, avcache::CacheFolder);
  avcache::AddCacheCommand(app, &exitCode);
  avcache::AddDataCommand(app, &exitCode);
  avcache::AddRulesCommand(app, &exitCode);
  avcache::AddLibdataCommand(app, &exitCode);
  avcache::AddConfigCommand(app, &exitCode);
  avcache::AddWhereCommand(app, &exitCode);
  app.footer("Each subcommand explains itself: avcache SUBCOMMAND --help.");
  try {
    app.parse(static_cast<int>(arguments.size()), utf8Argv.data());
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
