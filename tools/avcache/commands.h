// Each subcommand adds itself to the application. Its callback stores the
// process exit code in `*exitCode`, or throws ToolError.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace avcache {

// Why the rule file that the shared library at the given path would read
// is there but would not load, or empty when it loads or is not there. The
// scan host sees the library only through its public header, so the check
// comes from the file tools.
using RuleFileCheck = std::function<std::string(const std::string& libraryPath)>;

// The folder the library saves its cache files in (this system's path), or
// empty when it has none; from the file tools too.
using CacheFolderLookup = std::function<std::string()>;

void AddScanCommand(CLI::App& app, int* exitCode, RuleFileCheck ruleFileCheck, CacheFolderLookup cacheFolder);
void AddCacheCommand(CLI::App& app, int* exitCode);
void AddDataCommand(CLI::App& app, int* exitCode);
void AddRulesCommand(CLI::App& app, int* exitCode);
void AddLibdataCommand(CLI::App& app, int* exitCode);
void AddConfigCommand(CLI::App& app, int* exitCode);
void AddWhereCommand(CLI::App& app, int* exitCode);

}  // namespace avcache
