// Each subcommand adds itself to the application. Its callback stores the
// process exit code in `*exitCode`, or throws ToolError.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace avcache {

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
