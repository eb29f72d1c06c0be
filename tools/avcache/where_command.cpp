// `avcache where`: where the library looks for each of its files in this
// environment, and whether each is there. It asks the library's own lookups
// (the data-folder override, the application-data folder, the drive
// mapping) rather than repeating their rules.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "base/uqpath.h"
#include "commands.h"
#include "data_file_check.h"
#include "host_library.h"
#include "platform/posix/posix_internal.h"
#include "platform/uqplatform.h"
#include "text.h"

namespace avcache {
namespace {

std::string Posix(const std::u16string& libraryPath) { return UQ::Platform::Posix::ToPosixPath(libraryPath); }

std::string State(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error))
    return ::access(path.c_str(), R_OK | X_OK) == 0 ? "present" : "present, not readable";
  if (!std::filesystem::exists(path, error)) return "missing";
  return ::access(path.c_str(), R_OK) == 0 ? "present, readable" : "present, not readable";
}

void Row(const std::string& what, const std::string& path, const std::string& state) {
  std::printf("%-22s %s\n%-22s   %s\n", what.c_str(), path.c_str(), "", state.c_str());
}

int RunWhere(const std::string& libraryOption) {
  const std::string library = HostLibrary::Resolve(libraryOption);
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(library, error);
  const std::string version = error ? std::string() : HostLibrary::VersionOfFile(real.string());
  Row("library", library,
      error ? "missing"
            : "present: " + real.string() + (version.empty() ? "" : " (version " + version + ")"));

  std::string origin;
  const std::string dataFolder = DataFolderOf(library, &origin);
  const std::string folderState = State(dataFolder);
  Row("data folder", dataFolder, folderState + " (" + origin + ")");
  if (folderState == "missing") {
    std::printf("%-22s   %s\n", "",
                "no data files, so no rules and no trimming: point UQ_DATA_DIR at a folder that holds "
                "them (cmake --install puts the samples in Data beside the library)");
  }
  for (const DataKind kind : {DataKind::kTrimming, DataKind::kRules, DataKind::kChange, DataKind::kHot}) {
    const std::string path = dataFolder + "/" + DataFileName(kind);
    std::string state = State(path);
    if (state == "present, readable") {
      // "loads" only when the library would use the content too: a rule
      // file that parses as no document leaves the component without rules.
      const DataFileCheck check = CheckDataFile(kind, path);
      if (check.loads) {
        state += ", loads (version " + std::to_string(check.version) + ")";
        if (!check.note.empty()) state += ", " + check.note;
      } else {
        state += ", does not load: " + check.why;
      }
    }
    Row(std::string("  ") + DataFileName(kind), path, state + " -- " + DataKindTitle(kind));
  }

  std::u16string appData;
  if (UQ::GetAppDataFolder(appData)) {
    const std::string folder = Posix(UQ::JoinPath(appData, u"VexoAvScan"));
    Row("cache folder", folder, State(folder) + " (from XDG_CONFIG_HOME, else HOME/.config, else APPDATA)");
    Row("  WScanCache", folder + "/WScanCache", State(folder + "/WScanCache") + " -- white cache");
    Row("  BScanCache", folder + "/BScanCache", State(folder + "/BScanCache") + " -- black cache");
  } else {
    Row("cache folder", "(none)",
        "no application-data folder: set XDG_CONFIG_HOME or HOME; the cache is not kept");
  }

  const std::string logConfig = Posix(u"c:\\VexoAvScan\\VexoLog.xml");
  const std::string logState = State(logConfig);
  Row("log configuration", logConfig,
      logState + (logState == "missing" ? " (logging off)" : "") + " (drive C: is UQ_DRIVE_C)");
  Row("log files", Posix(u"c:\\VexoAvScan\\Log") + "/<host program>/<pid>_<date>.log",
      "written when the log configuration enables them");
  return 0;
}

}  // namespace

void AddWhereCommand(CLI::App& app, int* exitCode) {
  auto library = std::make_shared<std::string>();
  CLI::App* where =
      app.add_subcommand("where", "Where the library looks for its files here, and whether they are there");
  where->add_option("--library", *library, "The shared library (default: the one beside this tool)");
  where->callback([library, exitCode] { *exitCode = RunWhere(*library); });
}

}  // namespace avcache
