// A folder held open without a trust check, as both backends must give it:
// what opening one refuses, and the files opened, replaced and deleted in it.
#include <gtest/gtest.h>

#include <string>

#include "platform/faultinjection.h"
#include "platform/platform.h"
#include "platform/win32errors.h"
#include "support/sandbox.h"
#include "support/status_assert.h"

namespace UQ {
namespace Platform {
namespace {

class FolderTest : public ::testing::Test {
 protected:
  ~FolderTest() override { FaultInjection::Reset(); }
  std::u16string Win(const std::string& rel) const { return sandbox_.WinPath(rel); }
  // The error an open of a file at `rel` gets, for comparison.
  static uint32_t FileOpenError(const std::u16string& path) {
    File file;
    return file.Open(path, kAccessRead, kShareRead, kOpenExisting).osError();
  }
  UQ::Test::Sandbox sandbox_;
};

// A folder that is missing, or a file in its place, fails as an open of a
// file in it would: so a caller that treats the folder's failure as each
// file's gives the same answer it got by opening the file by its path.
TEST_F(FolderTest, Open_FailsAsAnOpenOfAFileInsideWould) {
  sandbox_.MakeDir("tree");
  sandbox_.WriteFile("plain", "x");
  Folder folder;
  const Status held = folder.Open(Win("tree") + u"\\");
  ASSERT_TRUE(held.ok()) << UQ::Test::ToUtf8(held.ToString());
  EXPECT_EQ(folder.path(), Win("tree"));

  const struct {
    const char* rel;
    bool notFound;
  } cases[] = {{"missing", true}, {"missing/deeper", true}, {"plain", true}};
  for (const auto& c : cases) {
    Folder other;
    const Status opened = other.Open(Win(c.rel));
    EXPECT_FALSE(opened.ok()) << c.rel;
    EXPECT_EQ(opened.notFound(), c.notFound) << c.rel;
    EXPECT_EQ(opened.osError(), FileOpenError(Win(c.rel) + u"\\WScanCache")) << c.rel;
    EXPECT_FALSE(other.IsOpen()) << c.rel;
  }
  // A failed open leaves nothing held, a moved folder takes its handle along.
  Folder moved(std::move(folder));
  EXPECT_FALSE(folder.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_FALSE(folder.Open(Win("missing")).ok());
}

// Files in the folder: created and read through File::OpenIn, replaced in
// one step (a read-only file too, never a folder), deleted (read-only too,
// never a folder), their attributes read; names that are not one component
// are refused by each call.
TEST_F(FolderTest, FilesInIt_AreOpenedReplacedAndDeletedThere) {
  sandbox_.MakeDir("tree/sub");
  sandbox_.WriteFile("tree/old", "old");
  ASSERT_TRUE(ChangeFileAttributes(Win("tree/old"), kFileAttributeReadOnly).ok());
  Folder folder;
  ASSERT_TRUE(folder.Open(Win("tree")).ok());

  File file;
  ASSERT_TRUE(UQ::Test::Ok(file.OpenIn(folder, u"new", kAccessWrite, 0, kCreateNew, kOpenNoFollow)));
  uint32_t done = 0;
  ASSERT_TRUE(file.Write("new", 3, &done).ok());
  file.Close();

  FaultInjection::Reset();
  EXPECT_TRUE(folder.ReplaceAtomically(u"new", u"old").ok());
  EXPECT_EQ(FaultInjection::CallCount(FaultPoint::kMove), 1);
  EXPECT_EQ(sandbox_.ReadFile("tree/old"), "new");
  EXPECT_FALSE(sandbox_.Exists("tree/new"));
  EXPECT_TRUE(folder.Sync().ok());

  sandbox_.WriteFile("tree/other", "other");
  for (const auto& names : {std::pair<const char16_t*, const char16_t*>{u"other", u"sub"},
                            std::pair<const char16_t*, const char16_t*>{u"sub", u"old"}}) {
    const Status refused = folder.ReplaceAtomically(names.first, names.second);
    EXPECT_EQ(refused.osError(), kErrorAccessDenied) << UQ::Test::ToUtf8(refused.ToString());
  }
  EXPECT_EQ(sandbox_.ReadFile("tree/other"), "other");
  EXPECT_EQ(sandbox_.ReadFile("tree/old"), "new");
  EXPECT_TRUE(sandbox_.Exists("tree/sub"));
  EXPECT_TRUE(folder.ReplaceAtomically(u"missing", u"old").notFound());

  uint32_t attributes = 0;
  ASSERT_TRUE(folder.QueryAttributesOf(u"sub", &attributes).ok());
  EXPECT_NE(attributes & kFileAttributeDirectory, 0u);
  ASSERT_TRUE(folder.QueryAttributesOf(u"other", &attributes).ok());
  EXPECT_EQ(attributes & kFileAttributeDirectory, 0u);
  EXPECT_TRUE(folder.QueryAttributesOf(u"missing", &attributes).notFound());
  EXPECT_EQ(attributes, 0u);

  ASSERT_TRUE(ChangeFileAttributes(Win("tree/other"), kFileAttributeReadOnly).ok());
  EXPECT_TRUE(folder.RemoveFileNamed(u"other").ok());
  EXPECT_FALSE(sandbox_.Exists("tree/other"));
  EXPECT_EQ(folder.RemoveFileNamed(u"sub").osError(), kErrorAccessDenied);
  EXPECT_TRUE(sandbox_.Exists("tree/sub"));
  EXPECT_TRUE(folder.RemoveFileNamed(u"missing").notFound());

  for (const char16_t* name : {u"", u".", u"..", u"sub\\x", u"sub/x", u"c:x"}) {
    EXPECT_EQ(folder.ReplaceAtomically(u"old", name).osError(), kErrorInvalidName);
    EXPECT_EQ(folder.RemoveFileNamed(name).osError(), kErrorInvalidName);
    EXPECT_EQ(folder.QueryAttributesOf(name, &attributes).osError(), kErrorInvalidName);
    EXPECT_FALSE(file.OpenIn(folder, name, kAccessRead, kShareRead, kOpenExisting, 0).ok());
  }
  EXPECT_EQ(sandbox_.ReadFile("tree/old"), "new");

  Folder closed;
  EXPECT_EQ(closed.RemoveFileNamed(u"old").osError(), kErrorInvalidHandle);
  EXPECT_EQ(file.OpenIn(closed, u"old", kAccessRead, kShareRead, kOpenExisting, 0).osError(),
            kErrorInvalidHandle);
}

// The lock file of a held folder: created there, and two holders exclude
// each other as with FileLock::Open.
TEST_F(FolderTest, FileLockOpenIn_LocksAFileOfTheHeldFolder) {
  sandbox_.MakeDir("tree");
  Folder folder;
  ASSERT_TRUE(folder.Open(Win("tree")).ok());
  FileLock first;
  FileLock second;
  ASSERT_TRUE(first.OpenIn(folder, u"lock").ok());
  ASSERT_TRUE(second.OpenIn(folder, u"lock").ok());
  EXPECT_TRUE(sandbox_.Exists("tree/lock"));
  ASSERT_TRUE(first.Lock(0).ok());
  EXPECT_EQ(second.Lock(0).osError(), kErrorTimeout);
  first.Unlock();
  EXPECT_TRUE(second.Lock(0).ok());
  EXPECT_EQ(first.OpenIn(folder, u"a\\b").osError(), kErrorInvalidName);
  EXPECT_EQ(first.OpenIn(Folder(), u"lock").osError(), kErrorInvalidHandle);
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
