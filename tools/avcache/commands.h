// Each subcommand adds itself to the application. Its callback stores the
// process exit code in `*exitCode`, or throws ToolError.
#pragma once

#include <CLI/CLI.hpp>

namespace avcache {

void AddScanCommand(CLI::App& app, int* exitCode);
void AddCacheCommand(CLI::App& app, int* exitCode);
void AddDataCommand(CLI::App& app, int* exitCode);
void AddRulesCommand(CLI::App& app, int* exitCode);
void AddLibdataCommand(CLI::App& app, int* exitCode);
void AddConfigCommand(CLI::App& app, int* exitCode);
void AddWhereCommand(CLI::App& app, int* exitCode);

}  // namespace avcache
