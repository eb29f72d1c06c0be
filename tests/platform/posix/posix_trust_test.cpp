// The POSIX side of the trust checks: owners and permission bits of held
// folders, FIFOs and devices, and the modes of what the checks create.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32errors.h"
#include "support/sandbox.h"

namespace UQ {
namespace Platform {
namespace {

class PosixTrustTest : public ::testing::Test {
 protected:
  std::u16string Win(const std::string& rel) const { return sandbox_.WinPath(rel); }
  mode_t ModeOf(const std::string& rel) const {
    struct stat st;
    return ::lstat(sandbox_.Path(rel).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  UQ::Test::Sandbox sandbox_;
};

TEST_F(PosixTrustTest, TrustedFolder_OwnerAndModeBits) {
  const bool root = ::geteuid() == 0;
  const struct {
    mode_t mode;
    bool otherOwner;
    bool trusted;
  } cases[] = {
      {0755, false, true},  {0700, false, true},  {01755, false, true},  {0775, false, false},
      {0757, false, false}, {0777, false, false}, {01777, false, false}, {0755, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string rel = "f" + std::to_string(n++);
    sandbox_.MakeDir(rel);
    ASSERT_EQ(::chmod(sandbox_.Path(rel).c_str(), c.mode), 0);
    if (c.otherOwner) {
      if (!root) continue;  // only root can give a folder away
      ASSERT_EQ(::chown(sandbox_.Path(rel).c_str(), 65534, 65534), 0);
    }
    TrustedFolder folder;
    const Status opened = folder.Open(Win(rel));
    EXPECT_EQ(opened.ok(), c.trusted) << std::oct << c.mode << " other owner " << c.otherOwner;
    if (!c.trusted) {
      EXPECT_EQ(opened.osError(), kErrorAccessDenied);
    }
  }
}

TEST_F(PosixTrustTest, CreatedFolderAndFile_AreForTheOwnerOnly) {
  sandbox_.MakeDir("tree");
  TrustedFolder root;
  ASSERT_TRUE(root.Open(Win("tree")).ok());
  TrustedFolder child;
  ASSERT_TRUE(child.OpenChild(root, u"made", true).ok());
  EXPECT_EQ(ModeOf("tree/made") & 077, 0u);
  File file;
  ASSERT_TRUE(
      file.OpenIn(child, u"x.log", kAccessAppend, kShareRead, kOpenAlways, kOpenSafe | kOpenPrivate).ok());
  EXPECT_EQ(ModeOf("tree/made/x.log") & 077, 0u);
}

// A FIFO with nobody at its other end would block an ordinary open for
// ever; a regular-only open refuses it at once, and a device too.
TEST_F(PosixTrustTest, RegularOnly_FifoAndDeviceAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(sandbox_.Path("fifo").c_str(), 0600), 0);
  const struct {
    std::u16string path;
    uint32_t access;
    uint32_t creation;
  } cases[] = {
      {Win("fifo"), kAccessRead, kOpenExisting},
      {Win("fifo"), kAccessAppend, kOpenAlways},
      {Win("fifo"), kAccessWrite, kCreateAlways},
      {u"\\dev\\null", kAccessRead, kOpenExisting},
  };
  for (const auto& c : cases) {
    File file;
    EXPECT_FALSE(file.Open(c.path, c.access, kShareRead, c.creation, kOpenSafe).ok());
    EXPECT_FALSE(file.IsOpen());
  }
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
