// The POSIX lock file: created private, and refused when another user owns it
// or may open it (that user could hold every save back).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32errors.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using namespace Test;

TEST(PosixFileLockTest, NewLockFile_IsReadableAndWritableByItsOwnerOnly) {
  Sandbox sb;
  Platform::FileLock lock;
  ASSERT_TRUE(lock.Open(sb.WinPath("the.lock")).ok());
  struct stat st;
  ASSERT_EQ(::stat(sb.Path("the.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PosixFileLockTest, LockFileOpenToOthersOrOwnedByAnotherUser_IsRefused) {
  Sandbox sb;
  sb.WriteFile("open.lock", "");
  ASSERT_EQ(::chmod(sb.Path("open.lock").c_str(), 0644), 0);
  Platform::FileLock lock;
  EXPECT_EQ(lock.Open(sb.WinPath("open.lock")).osError(), Platform::kErrorAccessDenied);
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  sb.WriteFile("theirs.lock", "");
  ASSERT_EQ(::chmod(sb.Path("theirs.lock").c_str(), 0600), 0);
  ASSERT_EQ(::chown(sb.Path("theirs.lock").c_str(), 65534, 65534), 0);
  EXPECT_EQ(lock.Open(sb.WinPath("theirs.lock")).osError(), Platform::kErrorAccessDenied);
}

}  // namespace
}  // namespace UQ
