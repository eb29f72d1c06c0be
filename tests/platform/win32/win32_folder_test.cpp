// The Windows side of a held folder: its handle does not share delete, so
// the folder cannot be renamed while it is held, yet stands in the way of
// no other open of the folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "support/sandbox.h"
#include "support/status_assert.h"

namespace UQ {
namespace Platform {
namespace {

const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

TEST(Win32FolderTest, HeldFolder_CannotBeRenamedUntilClosed_OthersStillOpenIt) {
  UQ::Test::Sandbox sandbox;
  sandbox.MakeDir("cache");
  Folder folder;
  ASSERT_TRUE(folder.Open(sandbox.WinPath("cache")).ok());
  EXPECT_FALSE(::MoveFileW(W(sandbox.WinPath("cache")), W(sandbox.WinPath("aside"))));
  EXPECT_FALSE(::RemoveDirectoryW(W(sandbox.WinPath("cache"))));
  EXPECT_TRUE(sandbox.Exists("cache"));
  EXPECT_FALSE(sandbox.Exists("aside"));

  // A second holder, another process's save for one, and a file in it.
  Folder second;
  EXPECT_TRUE(second.Open(sandbox.WinPath("cache")).ok());
  File file;
  EXPECT_TRUE(UQ::Test::Ok(file.OpenIn(folder, u"file", kAccessWrite, 0, kCreateNew, kOpenNoFollow)));
  file.Close();
  EXPECT_TRUE(second.RemoveFileNamed(u"file").ok());

  folder.Close();
  second.Close();
  EXPECT_TRUE(::MoveFileW(W(sandbox.WinPath("cache")), W(sandbox.WinPath("aside"))));
  EXPECT_TRUE(sandbox.Exists("aside"));
}

// A trusted folder is held the same way: the log tree's folders cannot be
// swapped while the log writes in them.
TEST(Win32FolderTest, HeldTrustedFolder_CannotBeRenamedUntilClosed) {
  UQ::Test::Sandbox sandbox;
  sandbox.MakeDir("log");
  TrustedFolder folder;
  ASSERT_TRUE(UQ::Test::Ok(folder.Open(sandbox.WinPath("log"))));
  EXPECT_FALSE(::MoveFileW(W(sandbox.WinPath("log")), W(sandbox.WinPath("aside"))));
  EXPECT_TRUE(sandbox.Exists("log"));
  folder.Close();
  EXPECT_TRUE(::MoveFileW(W(sandbox.WinPath("log")), W(sandbox.WinPath("aside"))));
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
