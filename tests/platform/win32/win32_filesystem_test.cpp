// Attributes as Windows keeps them, and the folder sync that Windows does not need.
#include <gtest/gtest.h>

#include "platform/uqplatform.h"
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
  EXPECT_EQ(QueryFileAttributes(Win("plain")) & (kFileAttributeReadOnly | kFileAttributeDirectory), 0u);
  EXPECT_EQ(QueryFileAttributes(Win("dir")) & kFileAttributeDirectory, kFileAttributeDirectory);
  EXPECT_EQ(QueryFileAttributes(Win("missing")), kInvalidFileAttributes);

  ASSERT_TRUE(ChangeFileAttributes(Win("plain"), kFileAttributeReadOnly));
  EXPECT_EQ(QueryFileAttributes(Win("plain")) & kFileAttributeReadOnly, kFileAttributeReadOnly);
  uint32_t attributes = 0;
  uint64_t size = 0;
  ASSERT_TRUE(QueryFileAttributesEx(Win("plain"), &attributes, &size));
  EXPECT_EQ(attributes & kFileAttributeReadOnly, kFileAttributeReadOnly);
  EXPECT_EQ(size, 5u);
  ASSERT_TRUE(ChangeFileAttributes(Win("plain"), kFileAttributeNormal));
  EXPECT_EQ(QueryFileAttributes(Win("plain")) & kFileAttributeReadOnly, 0u);

  EXPECT_FALSE(QueryFileAttributesEx(Win("missing"), &attributes, &size));
  EXPECT_FALSE(ChangeFileAttributes(Win("missing"), 0));
}

// MoveFileExW's write-through flag carries the durability on Windows; there
// is no folder to sync, so the call succeeds whatever it names.
TEST_F(Win32FileSystemTest, SyncDirectory_DoesNothingAndSucceeds) {
  EXPECT_TRUE(SyncDirectory(Win("")));
  EXPECT_TRUE(SyncDirectory(Win("missing")));
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
