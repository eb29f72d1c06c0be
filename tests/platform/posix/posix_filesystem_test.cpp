// How the POSIX backend maps attributes onto permission bits, moves across
// file systems and syncs folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/attributes_of.h"
#include "platform/platform.h"
#include "support/sandbox.h"

namespace UQ {
namespace Platform {
namespace {

class PosixFileSystemTest : public ::testing::Test {
 protected:
  std::u16string Win(const std::string& rel) const { return sandbox_.WinPath(rel); }
  // lstat reports a link itself, not its target. The mask keeps the permission, set-id and sticky
  // bits and drops the file type, so results compare directly with octal modes.
  mode_t ModeOf(const std::string& rel) const {
    struct stat st {};
    ::lstat(sandbox_.Path(rel).c_str(), &st);
    return st.st_mode & 07777;
  }
  // ASSERT_EQ returns from this helper only: a failed chmod fails the test, but the calling test
  // body runs on.
  void Chmod(const std::string& rel, mode_t mode) const {
    ASSERT_EQ(::chmod(sandbox_.Path(rel).c_str(), mode), 0);
  }
  UQ::Test::Sandbox sandbox_;
};

TEST_F(PosixFileSystemTest, QueryFileAttributes_MapsPermissionBits) {
  sandbox_.WriteFile("plain", "12345");
  sandbox_.WriteFile("ownerOnly", "");
  sandbox_.WriteFile("groupWrite", "");
  sandbox_.WriteFile("readOnly", "");
  sandbox_.MakeDir("dir");
  sandbox_.MakeDir("roDir");
  Chmod("ownerOnly", 0600);
  Chmod("groupWrite", 0464);  // any write bit keeps it writable
  Chmod("readOnly", 0444);
  Chmod("roDir", 0555);
  const struct {
    std::string rel;
    uint32_t attributes;
  } cases[] = {
      {"plain", kFileAttributeNormal},
      {"ownerOnly", kFileAttributeNormal},
      {"groupWrite", kFileAttributeNormal},
      {"readOnly", kFileAttributeReadOnly},
      {"dir", kFileAttributeDirectory},
      {"roDir", kFileAttributeDirectory | kFileAttributeReadOnly},
      {"missing", kQueryFailed},
  };
  for (const auto& tc : cases) EXPECT_EQ(AttributesOf(Win(tc.rel)), tc.attributes) << tc.rel;

  uint32_t attributes = 0;
  uint64_t size = 0;
  ASSERT_TRUE(QueryFileAttributesEx(Win("plain"), &attributes, &size).ok());
  EXPECT_EQ(size, 5u);
  EXPECT_FALSE(QueryFileAttributesEx(Win("missing"), &attributes, &size).ok());
  // The variable still held the answer for "plain", so this shows that a failed query overwrites
  // its output.
  EXPECT_EQ(attributes, kQueryFailed);
}

TEST_F(PosixFileSystemTest, ChangeFileAttributes_ReadOnlyClearsAllWriteBitsAndClearingGivesOwnerWriteBack) {
  sandbox_.WriteFile("f", "x");
  Chmod("f", 0666);
  ASSERT_TRUE(ChangeFileAttributes(Win("f"), kFileAttributeReadOnly).ok());
  EXPECT_EQ(ModeOf("f"), mode_t(0444));
  EXPECT_EQ(AttributesOf(Win("f")), kFileAttributeReadOnly);

  // The mask can be read only by setting it, so the second call puts the old value straight back.
  // It belongs to the whole process.
  const mode_t mask = ::umask(022);  // no other thread creates files in this test
  ::umask(mask);
  ASSERT_TRUE(ChangeFileAttributes(Win("f"), kFileAttributeNormal).ok());
  // The earlier 0666 is not remembered: owner write returns whatever the mask, group and other
  // write only where the mask lets them. With mask 022, 0222 & ~022 is 0200 and the mode becomes
  // 0644; with 002 it becomes 0664.
  EXPECT_EQ(ModeOf("f"), mode_t(0444 | S_IWUSR | (0222 & ~mask)));
  EXPECT_EQ(AttributesOf(Win("f")), kFileAttributeNormal);

  Chmod("f", 0640);  // already writable: clearing read-only changes nothing
  ASSERT_TRUE(ChangeFileAttributes(Win("f"), 0).ok());
  EXPECT_EQ(ModeOf("f"), mode_t(0640));

  EXPECT_EQ(ChangeFileAttributes(Win("f"), 0xFFFFFFFFu).osError(),
            kErrorInvalidParameter);  // INVALID_FILE_ATTRIBUTES
  EXPECT_FALSE(ChangeFileAttributes(Win("missing"), 0).ok());
}

TEST_F(PosixFileSystemTest, AcrossVolumes_MoveCopiesOnlyWhenAllowedAndReplaceNever) {
  struct stat here {
  }, shm{};
  // A rename cannot cross file systems, so differing st_dev values are what make a copy necessary;
  // on one device a plain rename would do.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(sandbox_.root().c_str(), &here) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/dev/shm/uqtest-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string other = pattern;
  const std::u16string target = UQ::Test::ToUtf16(other + "/moved");

  sandbox_.WriteFile("f", "payload");
  Chmod("f", 0640);
  // Leave to replace is not leave to copy: without kMoveCopyAllowed the move fails and the source
  // stays.
  EXPECT_FALSE(MoveFileWithFlags(Win("f"), target, kMoveReplaceExisting).ok());
  EXPECT_TRUE(sandbox_.Exists("f"));
  EXPECT_FALSE(RenameFile(Win("f"), Win("f")).ok());  // exists: refused before any copy

  EXPECT_TRUE(MoveFileWithFlags(Win("f"), target, kMoveCopyAllowed | kMoveWriteThrough).ok());
  EXPECT_FALSE(sandbox_.Exists("f"));
  struct stat st {};
  ASSERT_EQ(::stat((other + "/moved").c_str(), &st), 0);
  // The copy must carry over the 0640 set above, not take a mode from the umask.
  EXPECT_EQ(st.st_mode & 0777, mode_t(0640));
  EXPECT_EQ(st.st_size, 7);

  sandbox_.WriteFile("g", "second");
  EXPECT_FALSE(RenameFile(Win("g"), target).ok());  // the copy never replaces either
  EXPECT_TRUE(sandbox_.Exists("g"));
  // A replace is one rename or nothing: it never copies.
  EXPECT_EQ(ReplaceFileAtomic(Win("g"), target).osError(), 17u);  // not the same device
  EXPECT_TRUE(sandbox_.Exists("g"));
  // This folder lies outside the sandbox, so the test removes it itself.
  UQ::Test::RemoveTree(other);
}

TEST_F(PosixFileSystemTest, SyncDirectory_SucceedsForFolderAndFailsForMissing) {
  EXPECT_TRUE(SyncDirectory(Win("")).ok());
  EXPECT_FALSE(SyncDirectory(Win("missing")).ok());
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
