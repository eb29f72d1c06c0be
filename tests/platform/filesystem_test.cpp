/*
 * Checks the calls that delete, create, rename, move and replace files and folders by path. Each
 * test sets up the sandbox, makes the call on Windows paths and then looks at both source and
 * destination, since a refused call must leave both as they were. The three ways of moving a file
 * differ in what they do to an existing destination: a rename refuses it, a move with the replace
 * flag takes it unless it is read-only or a folder, and the atomic replacement takes read-only
 * files too.
 */
#include <gtest/gtest.h>

#include "platform/attributes_of.h"
#include "platform/platform.h"
#include "support/environment.h"
#include "support/sandbox.h"

namespace UQ {
namespace Platform {
namespace {

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorAlreadyExists = 183;

class FileSystemTest : public ::testing::Test {
 protected:
  std::u16string Win(const std::string& rel) const { return sandbox_.WinPath(rel); }
  // A failed assertion here returns from this helper only; the calling test is marked as failed
  // but carries on.
  void MakeReadOnly(const std::string& rel) const {
    ASSERT_TRUE(ChangeFileAttributes(Win(rel), kFileAttributeReadOnly).ok());
  }
  UQ::Test::Sandbox sandbox_;
};

TEST_F(FileSystemTest, RemoveFile_RefusesReadOnlyFilesAndFolders) {
  sandbox_.WriteFile("ro", "x");
  MakeReadOnly("ro");
  sandbox_.MakeDir("dir");
  EXPECT_EQ(RemoveFile(Win("ro")).osError(), kErrorAccessDenied);
  EXPECT_TRUE(sandbox_.Exists("ro"));
  // For a folder only the failure counts, not its code, unlike the read-only file above.
  EXPECT_FALSE(RemoveFile(Win("dir")).ok());
  EXPECT_TRUE(sandbox_.Exists("dir"));
  EXPECT_FALSE(RemoveFile(Win("missing")).ok());

  // Writing 0 drops the read-only attribute, and the same call that was refused before now
  // succeeds.
  ASSERT_TRUE(ChangeFileAttributes(Win("ro"), 0).ok());
  EXPECT_TRUE(RemoveFile(Win("ro")).ok());
  EXPECT_FALSE(sandbox_.Exists("ro"));
}

TEST_F(FileSystemTest, MakeDirectory_CreatesOneLevelOnly) {
  EXPECT_TRUE(MakeDirectory(Win("a")).ok());
  EXPECT_EQ(MakeDirectory(Win("a")).osError(), kErrorAlreadyExists);  // exists
  EXPECT_FALSE(MakeDirectory(Win("x\\y")).ok());                      // parent missing
  // Compares the whole attribute word, so the new folder may carry no other attribute.
  EXPECT_EQ(AttributesOf(Win("a")), kFileAttributeDirectory);
}

TEST_F(FileSystemTest, RenameFile_NeverReplacesDestination) {
  sandbox_.WriteFile("from", "new");
  sandbox_.WriteFile("to", "old");
  // Without a replace option an existing destination ends the rename, and both files keep their
  // content.
  EXPECT_EQ(RenameFile(Win("from"), Win("to")).osError(), kErrorAlreadyExists);
  EXPECT_EQ(sandbox_.ReadFile("to"), "old");
  EXPECT_EQ(sandbox_.ReadFile("from"), "new");

  EXPECT_TRUE(RenameFile(Win("from"), Win("fresh")).ok());
  EXPECT_EQ(sandbox_.ReadFile("fresh"), "new");
  EXPECT_FALSE(sandbox_.Exists("from"));

  sandbox_.WriteFile("ro", "r");
  MakeReadOnly("ro");
  // Read-only protects against deletion and writing but not against a new name.
  EXPECT_TRUE(RenameFile(Win("ro"), Win("ro2")).ok());  // a read-only file can be renamed
  sandbox_.MakeDir("d1");
  EXPECT_TRUE(RenameFile(Win("d1"), Win("d2")).ok());  // and so can a folder
  EXPECT_FALSE(RenameFile(Win("missing"), Win("other")).ok());
}

TEST_F(FileSystemTest, MoveFileWithFlags_HonoursReplaceFlagAndReadOnlyDestination) {
  // Replacing needs its own flag: permission to copy alone does not overwrite a file, and no flags
  // at all are enough when the destination is free.
  const struct {
    const char* name;
    uint32_t flags;
    const char* destination;  // "file", "readonly", "dir" or "none"
    bool moves;
  } cases[] = {
      {"replace onto file", kMoveReplaceExisting, "file", true},
      {"replace onto nothing", kMoveReplaceExisting, "none", true},
      {"replace onto read-only", kMoveReplaceExisting | kMoveCopyAllowed | kMoveWriteThrough, "readonly",
       false},
      {"replace onto folder", kMoveReplaceExisting, "dir", false},
      {"no replace onto file", kMoveCopyAllowed, "file", false},
      {"no replace onto nothing", 0, "none", true},
      {"all flags", kMoveReplaceExisting | kMoveCopyAllowed | kMoveWriteThrough, "file", true},
  };
  int n = 0;
  for (const auto& tc : cases) {
    // Both names get the same number, as the increment happens only after "to" is built: src0 goes
    // with dst0, src1 with dst1.
    const std::string from = "src" + std::to_string(n), to = "dst" + std::to_string(n++);
    sandbox_.WriteFile(from, "new");
    const std::string kind = tc.destination;
    if (kind == "file" || kind == "readonly") sandbox_.WriteFile(to, "old");
    if (kind == "readonly") MakeReadOnly(to);
    if (kind == "dir") sandbox_.MakeDir(to);
    // The number has already moved on, so skipping the row leaves the later names unaffected.
    if (kind == "readonly" && UQ::Test::RunningUnderWine()) {
      continue;  // Wine's read-only bit is a permission bit, which does not stop root (as CI runs)
    }

    EXPECT_EQ(MoveFileWithFlags(Win(from), Win(to), tc.flags).ok(), tc.moves) << tc.name;
    if (tc.moves) {
      EXPECT_EQ(sandbox_.ReadFile(to), "new") << tc.name;
      EXPECT_FALSE(sandbox_.Exists(from)) << tc.name;
    } else {
      EXPECT_EQ(sandbox_.ReadFile(from), "new") << tc.name;
      // A folder has no text of its own to compare; for it the intact source is the evidence.
      if (kind != "dir") {
        EXPECT_EQ(sandbox_.ReadFile(to), "old") << tc.name;
      }
    }
  }
}

TEST_F(FileSystemTest, ReplaceFileAtomic_ReplacesFilesReadOnlyTooAndRefusesFolders) {
  const struct {
    const char* name;
    const char* source;       // "file" or "dir"
    const char* destination;  // "file", "readonly", "dir" or "none"
    bool replaces;
  } cases[] = {
      {"onto a file", "file", "file", true},           {"onto a read-only file", "file", "readonly", true},
      {"onto nothing", "file", "none", true},          {"onto a folder", "file", "dir", false},
      {"a folder onto nothing", "dir", "none", false},
  };
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string from = "src" + std::to_string(n), to = "dst" + std::to_string(n++);
    const std::string source = tc.source, destination = tc.destination;
    if (source == "file") sandbox_.WriteFile(from, "new");
    // Writing a file inside is what creates the folder, and it leaves something to look for after
    // a refusal.
    if (source == "dir") sandbox_.WriteFile(from + "/inside", "new");
    if (destination == "file" || destination == "readonly") sandbox_.WriteFile(to, "old");
    if (destination == "readonly") MakeReadOnly(to);
    if (destination == "dir") sandbox_.WriteFile(to + "/inside", "old");

    // In contrast to MoveFileWithFlags, a read-only destination is no obstacle here.
    const Status replaced = ReplaceFileAtomic(Win(from), Win(to));
    EXPECT_EQ(replaced.ok(), tc.replaces);
    if (tc.replaces) {
      EXPECT_EQ(sandbox_.ReadFile(to), "new");
      EXPECT_FALSE(sandbox_.Exists(from));
      // The old file's read-only attribute must not pass to the file that took its place.
      EXPECT_EQ(AttributesOf(Win(to)) & kFileAttributeReadOnly, 0u);
    } else {
      // The refused rows are those with a folder on either side, and both report access denied.
      EXPECT_EQ(replaced.osError(), kErrorAccessDenied);
      // For a folder the content to check is in the file inside it, which must still be under the
      // old name.
      EXPECT_EQ(sandbox_.ReadFile(source == "dir" ? from + "/inside" : from), "new");
      if (destination == "dir") {
        EXPECT_EQ(sandbox_.ReadFile(to + "/inside"), "old");
      }
    }
  }
  // dst0 holds "new" from the first row. A missing source must fail without removing the
  // destination first.
  EXPECT_FALSE(ReplaceFileAtomic(Win("missing"), Win("dst0")).ok());
  EXPECT_EQ(sandbox_.ReadFile("dst0"), "new");
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
