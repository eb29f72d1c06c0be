// FileLock: one holder at a time across objects and processes, a bounded
// wait, and lock files that others could hold refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/win32errors.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/links.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using namespace Test;

TEST(FileLockTest, SecondHolder_WaitsItsTimeOutThenGetsTheLockOnceReleased) {
  Sandbox sb;
  const std::u16string path = sb.WinPath("the.lock");
  Platform::FileLock first;
  Platform::FileLock second;
  ASSERT_TRUE(first.Open(path).ok());
  ASSERT_TRUE(second.Open(path).ok());
  ASSERT_TRUE(first.Lock(0).ok());
  EXPECT_EQ(second.Lock(30).osError(), Platform::kErrorTimeout);
  EXPECT_FALSE(first.Lock(0).ok());  // not re-entrant
  first.Unlock();
  EXPECT_TRUE(second.Lock(0).ok());
  second.Close();
  EXPECT_TRUE(first.Lock(0).ok());
  EXPECT_TRUE(sb.Exists("the.lock"));  // never deleted
}

TEST(FileLockTest, HolderInAnotherProcess_HoldsUntilItEnds) {
  if (InChild()) {
    const char* path = std::getenv("UQ_LOCK_PATH");
    ASSERT_NE(path, nullptr);
    Platform::FileLock lock;
    ASSERT_TRUE(lock.Open(ToUtf16(path)).ok());
    ASSERT_TRUE(lock.Lock(1000).ok());
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // until killed
  }
  Sandbox sb;
  const std::u16string path = sb.WinPath("the.lock");
  ChildProcess child;
  ASSERT_TRUE(
      child.Start("FileLockTest.HolderInAnotherProcess_HoldsUntilItEnds", {{"UQ_LOCK_PATH", ToUtf8(path)}}));
  ASSERT_TRUE(child.WaitForOutput("locked"));
  Platform::FileLock lock;
  ASSERT_TRUE(lock.Open(path).ok());
  EXPECT_FALSE(lock.Lock(30).ok());
  child.Kill();
  child.Wait();
  EXPECT_TRUE(lock.Lock(5000).ok());  // the system dropped the dead holder's lock
}

TEST(FileLockTest, LockFileReachedByALinkOrAFolder_IsRefusedAndLeftAlone) {
  Sandbox sb;
  sb.WriteFile("target", "kept");
  Platform::FileLock lock;
  {
    // Wine shows a link to a file as the plain file: it cannot show this.
    ScopedSymbolicLink link(sb.Path("target"), sb.Path("linked.lock"));
    if (link.made() && !RunningUnderWine()) {
      EXPECT_EQ(lock.Open(sb.WinPath("linked.lock")).osError(), Platform::kErrorAccessDenied);
    }
  }
  EXPECT_EQ(sb.ReadFile("target"), "kept");
  sb.MakeDir("folder.lock");
  EXPECT_FALSE(lock.Open(sb.WinPath("folder.lock")).ok());
  EXPECT_FALSE(lock.IsOpen());
}

}  // namespace
}  // namespace UQ
