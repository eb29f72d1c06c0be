// The POSIX side of the log tree's trust checks, as root would meet them:
// folders owned by another user or writable by everyone, a symbolic link or
// a FIFO as the log file, a FIFO as the configuration document.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "log/logger_scenario.h"
#include "log/uqlogger.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

namespace T = ::UQ::Test;

const char kConfig[] = R"(<Root><Global LogLevel="5" LogToFile="1"/></Root>)";
const char kSecret[] = "root's own bytes";

// Each folder of the tree, made untrusted in turn, keeps logging off and
// gets nothing created in it; the same tree trusted logs.
TEST(LoggerTrustPosix, UntrustedFolders_LoggingStaysOff) {
  if (T::InChild()) return T::RunPlantingChild();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder to another user";
  const std::string exeFolder = T::LogFolderRel();
  const struct {
    std::string folder;
    mode_t mode;
    bool otherOwner;
    bool logs;
  } cases[] = {
      {"drive_c/VexoAvScan", 0755, false, true},
      {"drive_c/VexoAvScan", 0777, false, false},
      {"drive_c/VexoAvScan", 01777, false, false},
      {"drive_c/VexoAvScan", 0755, true, false},
      {"drive_c/VexoAvScan/Log", 0777, false, false},
      {"drive_c/VexoAvScan/Log", 0755, true, false},
      {exeFolder, 01777, false, false},
      {exeFolder, 0700, true, false},
  };
  for (const auto& c : cases) {
    T::Sandbox sandbox;
    sandbox.WriteFile(T::kConfigRel, kConfig);
    sandbox.MakeDir(exeFolder);
    ASSERT_EQ(::chmod(sandbox.Path(c.folder).c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(sandbox.Path(c.folder).c_str(), 65534, 65534), 0);
    }
    const T::ChildResult result = T::RunTestInChild("LoggerTrustPosix.UntrustedFolders_LoggingStaysOff");
    const std::string label =
        c.folder + " mode " + std::to_string(c.mode) + " other owner " + std::to_string(c.otherOwner);
    EXPECT_EQ(result.exitCode, 0) << label << "\n" << result.output;
    EXPECT_NE(result.output.find(c.logs ? "@path=set@" : "@path=none@"), std::string::npos) << label << "\n"
                                                                                            << result.output;
    Platform::FindData found;
    EXPECT_EQ(Platform::FindFirstEntry(sandbox.WinPath(exeFolder + "/*.log"), &found).ok(), c.logs) << label;
  }
}

// A symbolic link or a FIFO planted as the log file: every record returns,
// and the link's target keeps its bytes.
TEST(LoggerTrustPosix, LinkOrFifoAsLogFile_RecordsDroppedAndTargetUnchanged) {
  if (T::InChild()) return T::RunPlantingChild();
  for (const char* target : {"victim", "fifo"}) {
    T::Sandbox sandbox;
    sandbox.WriteFile(T::kConfigRel, kConfig);
    sandbox.WriteFile("victim", kSecret);
    ASSERT_EQ(::chmod(sandbox.Path("victim").c_str(), 0600), 0);
    const T::ChildResult result = T::RunTestInChild(
        "LoggerTrustPosix.LinkOrFifoAsLogFile_RecordsDroppedAndTargetUnchanged",
        std::string(target) == "fifo"
            ? T::PlantEnv("fifo", sandbox.Path(T::LogFolderRel()))
            : T::PlantEnv("symlink", sandbox.Path(T::LogFolderRel()), sandbox.Path(target)));
    EXPECT_EQ(result.exitCode, 0) << target << "\n" << result.output;
    EXPECT_NE(result.output.find("@path=set@"), std::string::npos) << target << "\n" << result.output;
    EXPECT_EQ(sandbox.ReadFile("victim"), kSecret) << target;
  }
}

TEST(LoggerTrustPosix, FifoAsConfiguration_LoggingStaysOff) {
  if (T::InChild()) return T::RunPlantingChild();
  T::Sandbox sandbox;
  sandbox.MakeDir("drive_c/VexoAvScan");
  ASSERT_EQ(::mkfifo(sandbox.Path(T::kConfigRel).c_str(), 0600), 0);
  const T::ChildResult result = T::RunTestInChild("LoggerTrustPosix.FifoAsConfiguration_LoggingStaysOff");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("@path=none@"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace UQ
