// `avcache where`: where the library looks for each of its files in this
// environment, and whether each is there. It asks the library's own lookups
// (the data-folder override, the application-data folder, the drive
// mapping), readers and trust checks (the log tree's) rather than repeating
// their rules.
#include <iostream>
#include <memory>

#include "base/path.h"
#include "commands.h"
#include "data_file_check.h"
#include "file_io.h"
#include "host_library.h"
#include "log/logtree.h"
#include "platform/platform.h"
#include "platform/tool/tool_platform.h"
#include "text.h"

namespace avcache {
namespace {

std::string Native(const std::u16string& libraryPath) { return os::NativePathOfLibraryPath(libraryPath); }

std::string State(const std::string& path) {
  std::string error;
  const os::Kind kind = os::KindOf(path, &error);
  if (kind == os::Kind::kMissing || kind == os::Kind::kDanglingLink) return "missing";
  const bool readable = os::AccessOf(path) == os::Access::kReadable;
  if (kind == os::Kind::kFolder) return readable ? "present" : "present, not readable";
  return readable ? "present, readable" : "present, not readable";
}

std::string Padded(const std::string& text) {
  constexpr size_t kWidth = 22;
  return text.size() >= kWidth ? text : text + std::string(kWidth - text.size(), ' ');
}

void Row(const std::string& what, const std::string& path, const std::string& state) {
  std::cout << Padded(what) << " " << path << "\n" << Padded("") << "   " << state << "\n";
}

void Note(const std::string& text) { std::cout << Padded("") << "   " << text << "\n"; }

// The library row: whether the file is there and loads as a host loads it
// (a file that is there but no library, or lacks the two exports, is named
// so). Sets `*exitCode` as every subcommand's input does.
bool LibraryRow(const std::string& library, int* exitCode) {
  std::string real, error;
  if (!os::RealPath(library, &real, &error)) {
    Row("library", library, "missing: " + error);
    *exitCode = kExitCannotRun;
    return false;
  }
  const std::string version = HostLibrary::VersionOfFile(real);
  std::string state = "present: " + real + (version.empty() ? "" : " (version " + version + ")");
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
  const std::string view = os::FileSystemViewNote(library);
  if (!view.empty()) Note(view);
  return true;
}

// The log configuration as the library judges it, with the library's own
// checks: the folder must pass the trust check (no link, owned by the
// account running or the administrators, writable by nobody else) and the
// document must be a regular file, else logging stays off. The judgement
// is this account's.
std::string LogConfigurationState() {
  const std::u16string root = u"c:\\VexoAvScan";
  const std::string folder = Native(root);
  const std::string path = Native(UQ::JoinPath(root, u"VexoLog.xml"));
  std::string state = State(path);
  if (state == "missing") return state + " (logging off)";
  UQ::LogTree tree;
  UQ::Platform::File file;
  if (!tree.OpenRoot(root).ok()) {
    state += ", but the folder " + folder + " is not trusted (" + os::FolderTrustState(folder) +
             "): the library reads settings only from a folder that " + os::TrustedFolderRule() +
             "; logging stays off";
  } else if (!tree.OpenInRoot(u"VexoLog.xml", &file).ok()) {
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
  if (!present && !UQ::Platform::DataFolderOverride(&moved).ok()) {
    Row("data folder", "(unknown)", "beside the library, which is missing; or UQ_DATA_DIR when set");
  } else {
    const std::string dataFolder = DataFolderOf(library, &origin);
    const std::string folderState = State(dataFolder);
    Row("data folder", dataFolder, folderState + " (" + origin + ")");
    if (folderState == "missing")
      Note(std::string("no data files, so no rules and no trimming: ") + os::DataFolderMoveHint());
    for (const DataKind kind : {DataKind::kTrimming, DataKind::kRules, DataKind::kChange, DataKind::kHot}) {
      const std::string path = dataFolder + os::kSeparator + DataFileName(kind);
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
        Note(std::string(kNoRuleSetLoaded) + " by avcache scan (--no-rules stores them)");
      }
    }
  }

  std::u16string appData;
  if (UQ::GetAppDataFolder(&appData).ok()) {
    const std::string folder = Native(UQ::JoinPath(appData, u"VexoAvScan"));
    Row("cache folder", folder, State(folder) + " (" + os::AppDataOrigin() + ")");
    for (const char* file : {"WScanCache", "BScanCache"}) {
      const std::string path = folder + os::kSeparator + file;
      Row(std::string("  ") + file, path,
          State(path) + (file[0] == 'W' ? " -- white cache" : " -- black cache"));
    }
  } else {
    Row("cache folder", "(none)",
        "no application-data folder: set XDG_CONFIG_HOME or HOME; the cache is not kept");
  }

  const std::string driveC = os::DriveCOrigin();
  Row("log configuration", Native(u"c:\\VexoAvScan\\VexoLog.xml"),
      LogConfigurationState() + (driveC.empty() ? "" : " (" + driveC + ")"));
  const char separator[] = {os::kSeparator, '\0'};
  Row("log files",
      Native(u"c:\\VexoAvScan\\Log") + separator + "<host program>" + separator + "<pid>_<date>.log",
      "written when the log configuration enables them");
  const std::string processView = os::FileSystemViewNote(std::string());
  if (!processView.empty()) std::cout << Padded("file system view") << " " << processView << "\n";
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
