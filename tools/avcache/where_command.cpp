// `avcache where`: where the library looks for each of its files in this
// environment, and whether each is there. It asks the library's own lookups
// (the data-folder override, the application-data folder, the drive
// mapping), readers and trust checks (the log tree's) rather than repeating
// their rules.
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
#include "file_io.h"
#include "host_library.h"
#include "log/uqlogtree.h"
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

// The library row: whether the file is there and loads as a host loads it
// (a file that is there but no library, or lacks the two exports, is named
// so). Sets `*exitCode` as every subcommand's input does.
bool LibraryRow(const std::string& library, int* exitCode) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(library, error);
  if (error) {
    Row("library", library, "missing: " + error.message());
    *exitCode = kExitCannotRun;
    return false;
  }
  const std::string version = HostLibrary::VersionOfFile(real.string());
  std::string state = "present: " + real.string() + (version.empty() ? "" : " (version " + version + ")");
  try {
    RequireReadable(library);
  } catch (const ToolError& e) {
    Row("library", library, state + ", " + e.what());
    *exitCode = kExitCannotRun;
    return true;
  }
  try {
    HostLibrary loaded;
    loaded.Open(library);
  } catch (const ToolError& e) {
    state += ", not a loadable library: " + std::string(e.what());
    *exitCode = kExitFailedCheck;
  }
  Row("library", library, state);
  return true;
}

// The log configuration as the library judges it, with the library's own
// checks: the folder must pass the trust check (no link, owned by root or
// the account running, writable by nobody else) and the document must be a
// regular file, else logging stays off. The judgement is this account's.
std::string LogConfigurationState() {
  const std::u16string root = u"c:\\VexoAvScan";
  const std::string folder = Posix(root);
  const std::string path = Posix(UQ::JoinPath(root, u"VexoLog.xml"));
  std::string state = State(path);
  if (state == "missing") return state + " (logging off)";
  UQ::UQLogTree tree;
  UQ::Platform::File file;
  if (!tree.OpenRoot(root)) {
    std::error_code error;
    const std::filesystem::file_status folderStatus = std::filesystem::symlink_status(folder, error);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(folderStatus.permissions()) & 07777u);
    state +=
        ", but the folder " + folder + " is not trusted (" +
        (std::filesystem::is_symlink(folderStatus) ? std::string("a link") : std::string("mode ") + mode) +
        "): the library reads settings only from a folder that is no link, is owned by root or by "
        "the account running it, and that nobody else may write; logging stays off";
  } else if (!tree.OpenInRoot(u"VexoLog.xml", &file)) {
    state +=
        ", but refused: the library reads it only as a regular file, not through a link; logging "
        "stays off";
  } else {
    state += ", trusted";
  }
  return state + " (judged for the account running avcache; a service's account may be judged otherwise)";
}

int RunWhere(const std::string& libraryOption) {
  const std::string library = HostLibrary::Resolve(libraryOption);
  int exitCode = kExitOk;
  const bool present = LibraryRow(library, &exitCode);

  std::string origin;
  std::u16string moved;
  if (!present && !UQ::Platform::DataFolderOverride(&moved)) {
    Row("data folder", "(unknown)", "beside the library, which is missing; or UQ_DATA_DIR when set");
  } else {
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
      if (kind == DataKind::kRules && !NoRuleSet(library).empty()) {
        std::printf("%-22s   %s by avcache scan (--no-rules stores them)\n", "", kNoRuleSetLoaded);
      }
    }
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

  Row("log configuration", Posix(u"c:\\VexoAvScan\\VexoLog.xml"),
      LogConfigurationState() + " (drive C: is UQ_DRIVE_C)");
  Row("log files", Posix(u"c:\\VexoAvScan\\Log") + "/<host program>/<pid>_<date>.log",
      "written when the log configuration enables them");
  return exitCode;
}

}  // namespace

void AddWhereCommand(CLI::App& app, int* exitCode) {
  auto library = std::make_shared<std::string>();
  CLI::App* where =
      app.add_subcommand("where", "Where the library looks for its files here, and whether they are there");
  where->add_option("--library", *library, "The shared library (default: the one beside this tool)");
  where->footer(
      "Exit codes: 0 the report; 1 the library is there but does not load; 2 it is missing or unreadable\n"
      "(with the system's reason), or a usage error.");
  where->callback([library, exitCode] { *exitCode = RunWhere(*library); });
}

}  // namespace avcache
