// Attributes as Windows keeps them, the folder sync that Windows does not
// need, and a replace that waits for a destination held open.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/attributes_of.h"
#include "platform/platform.h"
#include "support/sandbox.h"

namespace UQ {
namespace Platform {
namespace {

class Win32FileSystemTest : public ::testing::Test {
 protected:
  std::u16string Win(const std::string& rel) const { return sandbox_.WinPath(rel); }
  UQ::Test::Sandbox sandbox_;
};

TEST_F(Win32FileSystemTest, ChangeFileAttributes_RoundTripsReadOnlyOnFilesAndFolders) {
  sandbox_.WriteFile("plain", "12345");
  sandbox_.MakeDir("dir");
  EXPECT_EQ(AttributesOf(Win("plain")) & (kFileAttributeReadOnly | kFileAttributeDirectory), 0u);
  EXPECT_EQ(AttributesOf(Win("dir")) & kFileAttributeDirectory, kFileAttributeDirectory);
  EXPECT_EQ(AttributesOf(Win("missing")), kQueryFailed);

  ASSERT_TRUE(ChangeFileAttributes(Win("plain"), kFileAttributeReadOnly).ok());
  EXPECT_EQ(AttributesOf(Win("plain")) & kFileAttributeReadOnly, kFileAttributeReadOnly);
  uint32_t attributes = 0;
  uint64_t size = 0;
  ASSERT_TRUE(QueryFileAttributesEx(Win("plain"), &attributes, &size).ok());
  EXPECT_EQ(attributes & kFileAttributeReadOnly, kFileAttributeReadOnly);
  EXPECT_EQ(size, 5u);
  ASSERT_TRUE(ChangeFileAttributes(Win("plain"), kFileAttributeNormal).ok());
  EXPECT_EQ(AttributesOf(Win("plain")) & kFileAttributeReadOnly, 0u);

  EXPECT_FALSE(QueryFileAttributesEx(Win("missing"), &attributes, &size).ok());
  EXPECT_FALSE(ChangeFileAttributes(Win("missing"), 0).ok());
}

// MoveFileExW's write-through flag carries the durability on Windows; there
// is no folder to sync, so the call succeeds whatever it names.
TEST_F(Win32FileSystemTest, SyncDirectory_DoesNothingAndSucceeds) {
  EXPECT_TRUE(SyncDirectory(Win("")).ok());
  EXPECT_TRUE(SyncDirectory(Win("missing")).ok());
}

// A destination another process is reading (a load shares read and delete)
// refuses the replace until it is closed: the replace waits for a moment,
// and when the file stays open it fails with the old file and its read-only
// attribute as they were.
TEST_F(Win32FileSystemTest, ReplaceFileAtomic_DestinationHeldOpen_WaitsForAMomentThenFails) {
  for (bool closedSoon : {true, false}) {
    SCOPED_TRACE(closedSoon);
    sandbox_.WriteFile("new", "new");
    sandbox_.WriteFile("cache", "old");
    ASSERT_TRUE(ChangeFileAttributes(Win("cache"), kFileAttributeReadOnly).ok());
    File reader;
    ASSERT_TRUE(reader.Open(Win("cache"), kAccessRead, kShareRead | kShareDelete, kOpenExisting).ok());
    std::thread closer;
    if (closedSoon) {
      closer = std::thread([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reader.Close();
      });
    }
    const Status replace = ReplaceFileAtomic(Win("new"), Win("cache"));
    const bool replaced = replace.ok();
    const uint32_t error = replace.osError();
    if (closer.joinable()) closer.join();
    reader.Close();
    EXPECT_EQ(replaced, closedSoon);
    if (closedSoon) {
      EXPECT_EQ(sandbox_.ReadFile("cache"), "new");
    } else {
      EXPECT_TRUE(error == 5 || error == 32) << error;
      EXPECT_EQ(sandbox_.ReadFile("cache"), "old");
      EXPECT_EQ(sandbox_.ReadFile("new"), "new");
      EXPECT_NE(AttributesOf(Win("cache")) & kFileAttributeReadOnly, 0u);
      ASSERT_TRUE(ChangeFileAttributes(Win("cache"), kFileAttributeNormal).ok());
    }
  }
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
