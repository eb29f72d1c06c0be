// `avcache where`: where the library looks for each of its files in this
// environment, and whether each is there. It asks the library's own lookups
// (the data-folder override, the application-data folder, the drive
// mapping) rather than repeating their rules.
#include <iostream>
#include <memory>

#include "base/uqpath.h"
#include "commands.h"
#include "data_file_check.h"
#include "host_library.h"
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

int RunWhere(const std::string& libraryOption) {
  const std::string library = HostLibrary::Resolve(libraryOption);
  std::string real, error;
  const bool present = os::RealPath(library, &real, &error);
  const std::string version = present ? HostLibrary::VersionOfFile(real) : std::string();
  Row("library", library,
      present ? "present: " + real + (version.empty() ? "" : " (version " + version + ")") : "missing");
  const std::string view = os::FileSystemViewNote(library);
  if (!view.empty()) Note(view);

  std::string origin;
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
  }

  std::u16string appData;
  if (UQ::GetAppDataFolder(appData)) {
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

  const std::string logConfig = Native(u"c:\\VexoAvScan\\VexoLog.xml");
  const std::string logState = State(logConfig);
  const std::string driveC = os::DriveCOrigin();
  Row("log configuration", logConfig,
      logState + (logState == "missing" ? " (logging off)" : "") +
          (driveC.empty() ? "" : " (" + driveC + ")"));
  const char separator[] = {os::kSeparator, '\0'};
  Row("log files",
      Native(u"c:\\VexoAvScan\\Log") + separator + "<host program>" + separator + "<pid>_<date>.log",
      "written when the log configuration enables them");
  const std::string processView = os::FileSystemViewNote(std::string());
  if (!processView.empty()) std::cout << Padded("file system view") << " " << processView << "\n";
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
