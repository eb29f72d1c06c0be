// A log tree that another user could have prepared is never written
// through: links planted for the Log folder, the executable's folder or the
// log file itself. Each scenario runs in a child (T::RunPlantingChild).

#include <gtest/gtest.h>

#include <string>

#include "base/path.h"
#include "log/logger_scenario.h"
#include "log/uqlogger.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/links.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

namespace T = ::UQ::Test;

// The log file is switched on here, so a run that writes nothing has been stopped by the link and
// not by the configuration.
const char kConfig[] = R"(<Root><Global LogLevel="5" LogToFile="1"/></Root>)";
const char kSecret[] = "root's own bytes";

TEST(LoggerTrust, LinkedLogFolders_NothingWrittenOrCreatedThroughThem) {
  // The child runs this same test body again and leaves here, before it could build a sandbox or
  // start a child of its own.
  if (T::InChild()) return T::RunPlantingChild();
  for (const bool exeFolder : {false, true}) {
    const std::string linked = exeFolder ? T::LogFolderRel() : std::string("drive_c/VexoAvScan/Log");
    T::Sandbox sandbox;
    sandbox.WriteFile(T::kConfigRel, kConfig);
    sandbox.MakeDir("elsewhere");
    // For the second case Log has to be a real folder, so that the executable's folder below it is
    // the only link on the way.
    if (exeFolder) sandbox.MakeDir("drive_c/VexoAvScan/Log");
    const T::ScopedSymbolicLink link(sandbox.Path("elsewhere"), sandbox.Path(linked));
    if (!link.made()) {
      GTEST_SKIP() << "no symbolic link can be made";
    }
    const T::ChildResult result =
        T::RunTestInChild("LoggerTrust.LinkedLogFolders_NothingWrittenOrCreatedThroughThem");
    EXPECT_EQ(result.exitCode, 0) << linked << "\n" << result.output;
    EXPECT_NE(result.output.find("@path=none@"), std::string::npos) << linked << "\n" << result.output;
    // With Log itself linked, a followed link would make the executable's folder here.
    EXPECT_FALSE(sandbox.Exists("elsewhere/" + T::ExeName())) << linked;
    Platform::FindData found;
    // With the executable's folder linked, a log file would land directly in "elsewhere", so the
    // search must find no match.
    EXPECT_FALSE(Platform::FindFirstEntry(sandbox.WinPath("elsewhere/*.log"), &found).ok()) << linked;
  }
}

TEST(LoggerTrust, HardLinkAsLogFile_LeavesItsTargetUnchanged) {
  if (T::InChild()) return T::RunPlantingChild();
  T::Sandbox sandbox;
  sandbox.WriteFile(T::kConfigRel, kConfig);
  sandbox.WriteFile("victim", kSecret);
  // The parent only hands over the two paths, through the child's environment, and makes no hard
  // link itself.
  const T::ChildResult result = T::RunTestInChild(
      "LoggerTrust.HardLinkAsLogFile_LeavesItsTargetUnchanged",
      {{"UQ_TEST_LOG_FOLDER", sandbox.Path(T::LogFolderRel())}, {"UQ_TEST_TARGET", sandbox.Path("victim")}});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // A hard link shares the target's bytes, so one appended line or a truncation would show in this
  // comparison.
  EXPECT_EQ(sandbox.ReadFile("victim"), kSecret);
}

}  // namespace
}  // namespace UQ
