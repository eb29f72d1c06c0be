// The POSIX named lock: a private file in a private folder, and the
// fallback when the runtime folder could be entered by others.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/named_mutex_fixture.h"
#include "platform/platform.h"

namespace UQ {
namespace Platform {
namespace {

// A folder that cannot be opened gives the same empty list as an empty folder, so an empty result
// does not prove that the folder exists.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    ::closedir(dir);
  }
  return names;
}

// lstat does not follow a link, so a link shows its own type. A missing path gives 0, which
// matches none of the expected modes.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(NamedMutexTest, Create_MakesPrivateFileInPrivateFolder) {
  NamedMutex mutex;
  // Starts as true, so the check below passes only if Create wrote false.
  bool existed = true;
  ASSERT_TRUE(mutex.Create(u"host.exe{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", &existed).ok());
  EXPECT_FALSE(existed);
  EXPECT_EQ(ModeOf(lockFolder()), mode_t(S_IFDIR | 0700));
  const std::vector<std::string> files = FilesIn(lockFolder());
  ASSERT_EQ(files.size(), 1u);
  // Searching from position 0 makes this a prefix test: both braces have become "_", and what
  // follows the "-" is left open.
  EXPECT_EQ(files[0].rfind("host.exe_0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0_-", 0), 0u) << files[0];
  EXPECT_EQ(ModeOf(lockFolder() + "/" + files[0]), mode_t(S_IFREG | 0600));

  NamedMutex again;
  ASSERT_TRUE(again.Create(u"host.exe{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", &existed).ok());
  EXPECT_TRUE(existed);
  // Names that sanitise alike ("/" and "\" both become "_") stay distinct.
  NamedMutex slash, backslash;
  ASSERT_TRUE(slash.Create(u"a/b", nullptr).ok());
  ASSERT_TRUE(backslash.Create(u"a\\b", &existed).ok());
  EXPECT_FALSE(existed);
  // One file serves both mutexes with the host.exe name, and "a/b" and "a\b" add one each: 3.
  EXPECT_EQ(FilesIn(lockFolder()).size(), 3u);
}

TEST_F(NamedMutexTest, Create_RefusesFolderOthersCouldEnter) {
  const std::string elsewhere = sandbox_->Path("elsewhere");
  sandbox_->MakeDir("elsewhere");
  ::chmod(elsewhere.c_str(), 0700);
  // The target itself has mode 0700, so only the link can be the reason to refuse.
  ASSERT_EQ(::symlink(elsewhere.c_str(), lockFolder().c_str()), 0);  // a planted link
  {
    NamedMutex mutex;
    EXPECT_TRUE(mutex.Create(u"uq-link-test", nullptr).ok());  // falls back to /tmp/uqavcache-<uid>
  }
  EXPECT_TRUE(FilesIn(elsewhere).empty());
  // The link must go first, because a real folder takes its path next.
  ASSERT_EQ(::unlink(lockFolder().c_str()), 0);

  sandbox_->MakeDir("run/uqavcache");
  ::chmod(lockFolder().c_str(), 0755);  // readable by others
  {
    NamedMutex mutex;
    EXPECT_TRUE(mutex.Create(u"uq-open-test", nullptr).ok());
  }
  EXPECT_TRUE(FilesIn(lockFolder()).empty());
  const std::string fallback = "/tmp/uqavcache-" + std::to_string(::geteuid());
  EXPECT_EQ(ModeOf(fallback), mode_t(S_IFDIR | 0700));
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
