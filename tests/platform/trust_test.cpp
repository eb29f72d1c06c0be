// The trust checks of the platform seam, as both backends must pass them:
// held folders, the open options, and deletion through a handle.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32errors.h"
#include "support/environment.h"
#include "support/links.h"
#include "support/sandbox.h"
#include "support/status_assert.h"

namespace UQ {
namespace Platform {
namespace {

using UQ::Test::Ok;

class TrustTest : public ::testing::Test {
 protected:
  std::u16string Win(const std::string& rel) const { return sandbox_.WinPath(rel); }
  std::string Full(const std::string& rel) const { return sandbox_.Path(rel); }
  UQ::Test::Sandbox sandbox_;
};

TEST_F(TrustTest, TrustedFolder_OwnFolder_IsHeldAndGetsChildren) {
  sandbox_.MakeDir("tree");
  sandbox_.WriteFile("tree/file", "x");
  TrustedFolder root;
  ASSERT_TRUE(Ok(root.Open(Win("tree") + u"\\")));
  EXPECT_EQ(root.path(), Win("tree"));

  TrustedFolder child;
  EXPECT_TRUE(Ok(child.OpenChild(root, u"made", true)));
  EXPECT_TRUE(sandbox_.Exists("tree/made"));
  EXPECT_EQ(child.path(), Win("tree/made"));
  EXPECT_TRUE(Ok(child.OpenChild(root, u"made", false)));

  EXPECT_EQ(child.OpenChild(root, u"missing", false).osError(), kErrorFileNotFound);
  EXPECT_FALSE(child.IsOpen());
  EXPECT_EQ(child.OpenChild(root, u"file", true).osError(), kErrorAccessDenied);  // a file is no folder
  for (const char16_t* name : {u"", u".", u"..", u"a\\b", u"a/b", u"c:b"}) {
    EXPECT_EQ(child.OpenChild(root, name, true).osError(), kErrorInvalidName);
  }
  EXPECT_FALSE(sandbox_.Exists("a"));
}

TEST_F(TrustTest, TrustedFolder_Link_IsRefusedAndItsTargetUntouched) {
  sandbox_.MakeDir("tree");
  sandbox_.MakeDir("elsewhere");
  const UQ::Test::ScopedSymbolicLink link(Full("elsewhere"), Full("tree/link"));
  if (!link.made()) GTEST_SKIP() << "no symbolic link can be made";
  TrustedFolder folder;
  EXPECT_EQ(folder.Open(Win("tree/link")).osError(), kErrorAccessDenied);
  TrustedFolder root;
  ASSERT_TRUE(root.Open(Win("tree")).ok());
  EXPECT_EQ(folder.OpenChild(root, u"link", true).osError(), kErrorAccessDenied);
  File file;
  EXPECT_FALSE(file.OpenIn(folder, u"x.log", kAccessAppend, kShareRead, kOpenAlways, kOpenSafe).ok());
  EXPECT_FALSE(sandbox_.Exists("elsewhere/x.log"));
}

TEST_F(TrustTest, File_OpenInAppend_WritesAtTheEndWhateverThePosition) {
  sandbox_.MakeDir("tree");
  TrustedFolder root;
  ASSERT_TRUE(root.Open(Win("tree")).ok());
  const uint32_t options = kOpenSafe | kOpenSingleLink | kOpenPrivate;
  for (const char* text : {"ab", "cd"}) {
    File file;
    ASSERT_TRUE(
        Ok(file.OpenIn(root, u"x.log", kAccessAppend, kShareRead | kShareWrite, kOpenAlways, options)));
    ASSERT_TRUE(file.Seek(0, kSeekBegin, nullptr).ok());
    uint32_t done = 0;
    EXPECT_TRUE(file.Write(text, 2, &done).ok());
  }
  EXPECT_EQ(sandbox_.ReadFile("tree/x.log"), "abcd");
}

// Each planted file is refused by the option that guards against it, and
// the file behind it keeps its bytes.
TEST_F(TrustTest, File_Options_RefuseLinksHardLinksAndFolders) {
  sandbox_.WriteFile("target", "secret");
  sandbox_.MakeDir("folder");
  // Wine shows a link to a file as the plain file (only a link to a folder
  // is a reparse point there), so it cannot show this refusal.
  const UQ::Test::ScopedSymbolicLink link(Full("target"), Full("symlink"));
  const bool symlinked = !UQ::Test::RunningUnderWine() && link.made();
  ASSERT_TRUE(UQ::Test::MakeHardLink(Full("target"), Full("hardlink")));
  const struct {
    const char* rel;
    uint32_t options;
    bool opens;
  } cases[] = {
      {"symlink", kOpenNoFollow, false},    {"symlink", 0, true},
      {"hardlink", kOpenSingleLink, false}, {"hardlink", kOpenSafe, true},
      {"folder", kOpenRegularOnly, false},  {"target", kOpenSafe | kOpenSingleLink, false},
  };
  for (const auto& c : cases) {
    if (!symlinked && std::string(c.rel) == "symlink") continue;
    File file;
    const Status opened =
        file.Open(Win(c.rel), kAccessRead | kAccessWrite, kShareRead, kOpenAlways, c.options);
    EXPECT_EQ(opened.ok(), c.opens) << c.rel << " options " << c.options;
    if (!c.opens) {
      EXPECT_EQ(opened.osError(), kErrorAccessDenied) << c.rel;
    }
    EXPECT_EQ(file.IsOpen(), c.opens);
  }
  EXPECT_EQ(sandbox_.ReadFile("target"), "secret");
}

TEST_F(TrustTest, File_DeleteOpened_RemovesOnlyTheFileItHasOpen) {
  const uint32_t shareAll = kShareRead | kShareWrite | kShareDelete;
  for (bool readOnly : {false, true}) {
    sandbox_.WriteFile("plain", "x");
    if (readOnly) {
      ASSERT_TRUE(ChangeFileAttributes(Win("plain"), kFileAttributeReadOnly).ok());
    }
    File file;
    ASSERT_TRUE(Ok(file.Open(Win("plain"), kAccessRead | kAccessDelete, shareAll, kOpenExisting)));
    EXPECT_TRUE(Ok(file.DeleteOpened())) << "read-only " << readOnly;
    file.Close();
    EXPECT_FALSE(sandbox_.Exists("plain")) << "read-only " << readOnly;
  }

  // Renamed away and replaced while open: the new file of that name stays.
  sandbox_.WriteFile("swapped", "old");
  File file;
  ASSERT_TRUE(file.Open(Win("swapped"), kAccessRead | kAccessDelete, shareAll, kOpenExisting).ok());
  ASSERT_TRUE(RenameFile(Win("swapped"), Win("aside")).ok());
  sandbox_.WriteFile("swapped", "new");
  // Windows deletes the file the handle has open (now "aside"); POSIX
  // refuses, as the name no longer is that file. Either way "swapped" stays.
  file.DeleteOpened().IgnoreError();
  file.Close();
  EXPECT_EQ(sandbox_.ReadFile("swapped"), "new");
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
