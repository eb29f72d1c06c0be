// The shared fixtures every test program builds on: the sandbox and the
// child-process runner.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/attributes_of.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace UQ {
namespace Test {
namespace {

TEST(SandboxTest, Lifetime_GivesLibraryFormPathsThenDeletesTreeWithReadOnlyEntries) {
  std::string root;
  {
    Sandbox sandbox;
    // Copied out because the sandbox is gone when the path is checked at the end.
    root = sandbox.root();
    std::string expected = root + "/a/b";
    for (char& c : expected) {
      if (c == '/') c = '\\';
    }
    EXPECT_EQ(sandbox.WinPath("a/b"), ToUtf16(expected));
    EXPECT_EQ(sandbox.WinPath("a\\b"), ToUtf16(expected));
    sandbox.WriteFile("deep/er/file", "bytes");
    EXPECT_EQ(sandbox.ReadFile("deep\\er\\file"), "bytes");
    // The file and then its folder are made read-only, so the sandbox must delete entries that are
    // protected at both levels.
    ASSERT_TRUE(
        Platform::ChangeFileAttributes(sandbox.WinPath("deep/er/file"), Platform::kFileAttributeReadOnly)
            .ok());
    ASSERT_TRUE(
        Platform::ChangeFileAttributes(sandbox.WinPath("deep/er"), Platform::kFileAttributeReadOnly).ok());
    EXPECT_TRUE(sandbox.Exists("home"));
    EXPECT_TRUE(sandbox.Exists("deep/er/file"));
  }
  EXPECT_EQ(Platform::AttributesOf(ToUtf16(root)), Platform::kQueryFailed);
}

TEST(ChildProcessTest, Child_SeesEnvironmentChangesAndRunsFromGivenFolder) {
  // The parent part below runs this same test in a child; without this branch each child would
  // start another.
  if (InChild()) {
    EXPECT_STREQ(std::getenv("UQ_CHILD_SET"), "yes");
    EXPECT_EQ(std::getenv("UQ_CHILD_UNSET"), nullptr);
    std::u16string exe;
    ASSERT_TRUE(Platform::ModuleFileName(nullptr, 4096, &exe).ok());
    const char* folder = std::getenv("UQ_CHILD_FOLDER");
    ASSERT_NE(folder, nullptr);
    // A prefix test: the executable's path must begin with the folder that the parent chose, which
    // shows that the child ran from there.
    EXPECT_EQ(ToUtf8(exe).rfind(folder, 0), 0u) << ToUtf8(exe);
    return;
  }
  Sandbox sandbox;
  // Set in the parent, so that the child can find it missing only if the runner took it out.
  ScopedEnv unset("UQ_CHILD_UNSET", "present in the parent");
  const std::string folder = ToUtf8(sandbox.WinPath("bin"));  // the executable's name in the library's form
  sandbox.MakeDir("bin");
  const ChildResult r = RunTestInChild(
      "ChildProcessTest.Child_*",
      {{"UQ_CHILD_SET", "yes"}, {"UQ_CHILD_UNSET", ""}, {"UQ_CHILD_FOLDER", folder}}, sandbox.Path("bin"));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(r.killed);
}

TEST(ChildProcessTest, FailingOrMissingChildTest_IsReportedAsFailure) {
  if (InChild()) {
    ADD_FAILURE() << "failing on purpose";
    return;
  }
  // The pattern selects this very test, whose child branch fails on purpose.
  EXPECT_NE(RunTestInChild("ChildProcessTest.FailingOrMissing*").exitCode, 0);
  const ChildResult missing = RunTestInChild("ChildProcessTest.NoSuchTest");
  // A GoogleTest program normally exits with 0 when its filter matches nothing, so a misspelt
  // child name would pass unnoticed if this were not turned into a failure.
  EXPECT_EQ(missing.exitCode, 1) << missing.output;
}

}  // namespace
}  // namespace Test
}  // namespace UQ
