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

#include "base/uqdatafile.h"
#include "base/uqpath.h"
#include "commands.h"
#include "container_writer.h"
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

  std::u16string moved;
  std::string dataFolder;
  std::string why;
  if (UQ::Platform::DataFolderOverride(&moved)) {
    dataFolder = Posix(moved);
    why = " (moved by UQ_DATA_DIR)";
  } else {
    dataFolder = (error ? std::filesystem::path(library) : real).parent_path().string() + "/Data";
    why = " (beside the library)";
  }
  const std::string folderState = State(dataFolder);
  Row("data folder", dataFolder, folderState + why);
  if (folderState == "missing") {
    std::printf("%-22s   %s\n", "",
                "no data files, so no rules and no trimming: point UQ_DATA_DIR at a folder that holds "
                "them (cmake --install puts the samples in Data beside the library)");
  }
  const char* dataFiles[][2] = {{"BB01.data", "trimming settings"},
                                {"BC01.data", "rule set"},
                                {"BD01.data", "change library"},
                                {"BE01.data", "hot library"}};
  for (const auto& file : dataFiles) {
    const std::string path = dataFolder + "/" + file[0];
    std::string state = State(path);
    if (state == "present, readable") {
      UQ::UQDataFile data;
      if (data.Load(LibraryPathForm(path))) {
        state += ", loads (version " + std::to_string(data.GetVersion()) + ")";
      } else {
        std::string problem;
        try {
          problem = ContainerProblem(ReadWholeFile(path));
        } catch (const ToolError& e) {
          problem = e.what();
        }
        state +=
            ", does not load: " + (problem.empty() ? std::string("its content cannot be decoded") : problem);
      }
    }
    Row(std::string("  ") + file[0], path, state + " -- " + file[1]);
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
