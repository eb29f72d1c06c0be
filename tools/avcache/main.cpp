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

namespace {

// Names a word that stands where a subcommand belongs but is none, which
// the parser would report only as a missing subcommand. Options and what
// follows them are the parser's.
void CheckSubcommandNames(const CLI::App& app, int argc, char** argv) {
  const CLI::App* level = &app;
  std::string path = "avcache";
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const auto subcommands = level->get_subcommands([](const CLI::App*) { return true; });
    if (subcommands.empty() || word.empty() || word[0] == '-') return;
    const CLI::App* next = nullptr;
    std::string names;
    for (const CLI::App* sub : subcommands) {
      if (sub->get_name() == word) next = sub;
      names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    if (next == nullptr) {
      throw avcache::ToolError("unknown subcommand \"" + word + "\" of " + path + " (it has " + names +
                               "); see " + path + " --help");
    }
    path += " " + word;
    level = next;
  }
}

}  // namespace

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
  avcache::AddScanCommand(app, &exitCode, avcache::NoRuleSet, avcache::CacheFolder);
  avcache::AddCacheCommand(app, &exitCode);
  avcache::AddDataCommand(app, &exitCode);
  avcache::AddRulesCommand(app, &exitCode);
  avcache::AddLibdataCommand(app, &exitCode);
  avcache::AddConfigCommand(app, &exitCode);
  avcache::AddWhereCommand(app, &exitCode);
  app.footer(
      "Each subcommand explains itself: avcache SUBCOMMAND --help.\n"
      "Exit codes of scan: 0 nothing black found, 1 a black verdict, 2 incomplete. Of every other\n"
      "subcommand: 0 done; 1 the input was read but fails its checks; 2 an input missing or unreadable\n"
      "(with the system's reason), an output that cannot be written, or a usage error.");
  try {
    CheckSubcommandNames(app, static_cast<int>(arguments.size()), utf8Argv.data());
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
