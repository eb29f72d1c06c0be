// Each subcommand adds itself to the application. Its callback stores the
// process exit code in `*exitCode`, or throws ToolError.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>

#include "text.h"

namespace avcache {

// A subcommand that groups others (`avcache cache info`...): one of them
// must be named, and the exit codes end its help.
inline CLI::App* AddCommandGroup(CLI::App& app, const std::string& name, const std::string& description) {
  CLI::App* group = app.add_subcommand(name, description);
  group->require_subcommand(1);
  group->footer(kExitCodesText);
  return group;
}

// A subcommand of `group` that reads one file (`fileHelp`) and ends with the
// exit code `run` returns for it; the exit codes end its help. Options the
// caller adds come after the file in the help.
inline CLI::App* AddFileCommand(CLI::App* group, const std::string& name, const std::string& description,
                                const std::string& fileHelp, std::function<int(const std::string&)> run,
                                int* exitCode) {
  auto file = std::make_shared<std::string>();
  CLI::App* command = group->add_subcommand(name, description);
  command->add_option("file", *file, fileHelp)->required();
  command->footer(kExitCodesText);
  command->callback([file, run, exitCode] { *exitCode = run(*file); });
  return command;
}

// Why the shared library at the given path would run without a rule set
// (no rule and no list entry loaded), or empty when it would load one. The
// scan host sees the library only through its public header, so the check
// comes from the file tools, which read the rule file with the library's own
// loader.
// What `scan` and `where` say of that state, in the same words.
inline constexpr char kNoRuleSetLoaded[] = "no rule set loaded: white verdicts are not stored";

using RuleSetCheck = std::function<std::string(const std::string& libraryPath)>;

// The folder the library saves its cache files in (this system's path), or
// empty when it has none; from the file tools too.
using CacheFolderLookup = std::function<std::string()>;

void AddScanCommand(CLI::App& app, int* exitCode, RuleSetCheck ruleSetCheck, CacheFolderLookup cacheFolder);
void AddCacheCommand(CLI::App& app, int* exitCode);
void AddDataCommand(CLI::App& app, int* exitCode);
void AddRulesCommand(CLI::App& app, int* exitCode);
void AddLibdataCommand(CLI::App& app, int* exitCode);
void AddConfigCommand(CLI::App& app, int* exitCode);
void AddWhereCommand(CLI::App& app, int* exitCode);

}  // namespace avcache
