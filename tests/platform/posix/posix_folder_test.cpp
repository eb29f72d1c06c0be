// The POSIX side of a held folder: the descriptor, not the path, is the
// folder used, and holding one asks for no more than opening a file in it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "support/links.h"
#include "support/sandbox.h"
#include "support/status_assert.h"

namespace UQ {
namespace Platform {
namespace {

class PosixFolderTest : public ::testing::Test {
 protected:
  std::u16string Win(const std::string& rel) const { return sandbox_.WinPath(rel); }
  std::string Full(const std::string& rel) const { return sandbox_.Path(rel); }
  UQ::Test::Sandbox sandbox_;
};

// The folder's path renamed away and a new folder put there: every call on
// the held folder still acts in the folder that was opened, and the new
// folder at the path is untouched.
TEST_F(PosixFolderTest, PathRenamedAndReplaced_CallsActInTheHeldFolder) {
  sandbox_.MakeDir("cache");
  sandbox_.WriteFile("cache/old", "old");
  sandbox_.WriteFile("cache/gone", "gone");
  Folder folder;
  ASSERT_TRUE(folder.Open(Win("cache")).ok());
  ASSERT_EQ(::rename(Full("cache").c_str(), Full("aside").c_str()), 0);
  sandbox_.MakeDir("cache");
  sandbox_.WriteFile("cache/old", "planted");
  sandbox_.WriteFile("cache/gone", "planted");

  File file;
  ASSERT_TRUE(UQ::Test::Ok(file.OpenIn(folder, u"new", kAccessWrite, 0, kCreateNew, kOpenNoFollow)));
  uint32_t done = 0;
  ASSERT_TRUE(file.Write("new", 3, &done).ok());
  file.Close();
  EXPECT_TRUE(folder.ReplaceAtomically(u"new", u"old").ok());
  EXPECT_TRUE(folder.RemoveFileNamed(u"gone").ok());
  EXPECT_TRUE(folder.Sync().ok());
  FileLock lock;
  EXPECT_TRUE(lock.OpenIn(folder, u"lock").ok());

  EXPECT_EQ(sandbox_.ReadFile("aside/old"), "new");
  EXPECT_FALSE(sandbox_.Exists("aside/gone"));
  EXPECT_TRUE(sandbox_.Exists("aside/lock"));
  EXPECT_EQ(sandbox_.ReadFile("cache/old"), "planted");
  EXPECT_EQ(sandbox_.ReadFile("cache/gone"), "planted");
  EXPECT_FALSE(sandbox_.Exists("cache/new"));
  EXPECT_FALSE(sandbox_.Exists("cache/lock"));
}

// No trust judgement: a folder reached through a link, open to every
// writer, or one the user may search but not list, is held as a path to a
// file in it would be used.
TEST_F(PosixFolderTest, LinkedWritableOrUnlistableFolder_IsHeld) {
  sandbox_.MakeDir("real");
  sandbox_.WriteFile("real/file", "x");
  const UQ::Test::ScopedSymbolicLink link(Full("real"), Full("linked"));
  ASSERT_TRUE(link.made());
  sandbox_.MakeDir("open");
  ASSERT_EQ(::chmod(Full("open").c_str(), 0777), 0);
  sandbox_.MakeDir("searchOnly");
  sandbox_.WriteFile("searchOnly/file", "x");
  ASSERT_EQ(::chmod(Full("searchOnly").c_str(), 0311), 0);
  for (const char* rel : {"linked", "open", "searchOnly"}) {
    Folder folder;
    ASSERT_TRUE(folder.Open(Win(rel)).ok()) << rel;
    File file;
    EXPECT_TRUE(UQ::Test::Ok(file.OpenIn(folder, u"made", kAccessWrite, 0, kCreateNew, 0))) << rel;
  }
  Folder searchOnly;
  ASSERT_TRUE(searchOnly.Open(Win("searchOnly")).ok());
  File file;
  EXPECT_TRUE(file.OpenIn(searchOnly, u"file", kAccessRead, kShareRead, kOpenExisting, kOpenSafe).ok());
  ASSERT_EQ(::chmod(Full("searchOnly").c_str(), 0755), 0);
  EXPECT_TRUE(sandbox_.Exists("real/made"));
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
