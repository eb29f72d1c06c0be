/*
 * Exercises the named lock through its files, its threads and its processes. The fixture points
 * XDG_RUNTIME_DIR at a private folder before a test creates a lock, so the lock files land where
 * the tests can list them. Exclusion is then shown from the outside: threads share an unguarded
 * counter, and processes share a journal file. The tests that need a second process start
 * themselves again as a child, which takes the InChild() branch and inherits the parent's folder
 * so that both sides meet on the same lock.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/uqplatform.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace UQ {
namespace Platform {
namespace {

using WaitResult = NamedMutex::WaitResult;

// A missing or unreadable folder gives an empty list, just as an empty one does.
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

// Uses lstat so that a link is reported as a link and not as its target. A failure gives 0, which
// equals none of the modes expected below.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Every test keeps its lock files in its own runtime folder; a child process
// uses the folder of the parent that started it.
class NamedMutexTest : public ::testing::Test {
 protected:
  // Both conditions matter: a parent run may also find XDG_RUNTIME_DIR set by the desktop session,
  // and must not put its test locks there.
  NamedMutexTest() {
    const char* inherited = std::getenv("XDG_RUNTIME_DIR");
    if (UQ::Test::InChild() && inherited != nullptr) {
      runtime_ = inherited;  // no sandbox of its own: a killed child could not remove it
    } else {
      sandbox_ = std::make_unique<UQ::Test::Sandbox>();
      sandbox_->MakeDir("run");
      runtime_ = sandbox_->Path("run");
      ::chmod(runtime_.c_str(), 0700);
    }
    runtimeEnv_ = std::make_unique<UQ::Test::ScopedEnv>("XDG_RUNTIME_DIR", runtime_.c_str());
  }
  const std::string& runtime() const { return runtime_; }
  std::string lockFolder() const { return runtime_ + "/uqavcache"; }
  // Null in a child, so only the parent's branch may use it. Members are destroyed in reverse
  // order, so the environment is restored before the sandbox goes.
  std::unique_ptr<UQ::Test::Sandbox> sandbox_;
  std::string runtime_;
  std::unique_ptr<UQ::Test::ScopedEnv> runtimeEnv_;
};

TEST_F(NamedMutexTest, Create_MakesPrivateFileInPrivateFolder) {
  NamedMutex mutex;
  // Set to the opposite of the expected answer, so that a Create that leaves it alone is noticed.
  bool existed = true;
  ASSERT_TRUE(mutex.Create(u"host.exe{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", &existed));
  EXPECT_FALSE(existed);
  EXPECT_EQ(ModeOf(lockFolder()), mode_t(S_IFDIR | 0700));
  const std::vector<std::string> files = FilesIn(lockFolder());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("host.exe_0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0_-", 0), 0u) << files[0];
  EXPECT_EQ(ModeOf(lockFolder() + "/" + files[0]), mode_t(S_IFREG | 0600));

  NamedMutex again;
  ASSERT_TRUE(again.Create(u"host.exe{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", &existed));
  EXPECT_TRUE(existed);
  // Names that sanitise alike ("/" and "\" both become "_") stay distinct.
  NamedMutex slash, backslash;
  ASSERT_TRUE(slash.Create(u"a/b", nullptr));
  ASSERT_TRUE(backslash.Create(u"a\\b", &existed));
  EXPECT_FALSE(existed);
  // The two host.exe mutexes share one file; "a/b" and "a\b" have their own, which makes 3.
  EXPECT_EQ(FilesIn(lockFolder()).size(), 3u);
}

TEST_F(NamedMutexTest, Create_RefusesFolderOthersCouldEnter) {
  const std::string elsewhere = sandbox_->Path("elsewhere");
  sandbox_->MakeDir("elsewhere");
  ::chmod(elsewhere.c_str(), 0700);
  // The folder behind the link is private, with mode 0700, so the link alone must cause the
  // refusal.
  ASSERT_EQ(::symlink(elsewhere.c_str(), lockFolder().c_str()), 0);  // a planted link
  {
    NamedMutex mutex;
    EXPECT_TRUE(mutex.Create(u"uq-link-test", nullptr));  // falls back to /tmp/uqavcache-<uid>
  }
  // Create succeeds either way, so this check is what shows that the link was not followed.
  EXPECT_TRUE(FilesIn(elsewhere).empty());
  ASSERT_EQ(::unlink(lockFolder().c_str()), 0);

  sandbox_->MakeDir("run/uqavcache");
  ::chmod(lockFolder().c_str(), 0755);  // readable by others
  {
    NamedMutex mutex;
    EXPECT_TRUE(mutex.Create(u"uq-open-test", nullptr));
  }
  EXPECT_TRUE(FilesIn(lockFolder()).empty());
  const std::string fallback = "/tmp/uqavcache-" + std::to_string(::geteuid());
  EXPECT_EQ(ModeOf(fallback), mode_t(S_IFDIR | 0700));
}

TEST_F(NamedMutexTest, Wait_NotOpenOrHeldBySameThread_Fails) {
  NamedMutex mutex;
  EXPECT_EQ(mutex.Wait(), WaitResult::kFailed);
  ASSERT_TRUE(mutex.Create(u"uq-reentry", nullptr));
  EXPECT_EQ(mutex.Wait(), WaitResult::kAcquired);
  EXPECT_EQ(mutex.Wait(), WaitResult::kFailed);  // not re-entrant, and no deadlock
  mutex.Release();
  EXPECT_EQ(mutex.Wait(), WaitResult::kAcquired);
  // Closed while still held: the second object below could not acquire the same name if the lock
  // stayed taken.
  mutex.Close();  // closing releases
  EXPECT_FALSE(mutex.IsOpen());
  NamedMutex other;
  ASSERT_TRUE(other.Create(u"uq-reentry", nullptr));
  EXPECT_EQ(other.Wait(), WaitResult::kAcquired);
  other.Release();
}

// Threads that take the lock must never be inside together, whether they
// share one object or hold one each; an unnamed lock works within its object.
TEST_F(NamedMutexTest, TwoThreads_NeverHoldTogether) {
  for (const char16_t* name : {u"uq-threads", u""}) {
    for (bool shared : {true, false}) {
      if (name[0] == 0 && !shared) continue;  // unnamed locks are private to their object
      NamedMutex common;
      ASSERT_TRUE(common.Create(name, nullptr));
      std::atomic<int> inside{0};
      std::atomic<int> overlaps{0};
      int counter = 0;
      auto worker = [&] {
        NamedMutex own;
        NamedMutex* mutex = &common;
        if (!shared) {
          // A failed ASSERT inside the lambda leaves only the worker, not the test; the counter
          // check after the joins then fails as well.
          ASSERT_TRUE(own.Create(name, nullptr));
          mutex = &own;
        }
        for (int i = 0; i < 2000; ++i) {
          ASSERT_NE(mutex->Wait(), WaitResult::kFailed);
          // fetch_add returns the value before the addition, so anything but 0 means that the
          // other thread is inside at this moment.
          if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
          ++counter;  // unsynchronised but for the lock: a sanitizer build sees any race
          inside.fetch_sub(1);
          mutex->Release();
        }
      };
      std::thread a(worker), b(worker);
      // Both joins must come before the checks: the workers use these locals by reference, and
      // counter may be read without the lock only once they have ended.
      a.join();
      b.join();
      EXPECT_EQ(overlaps.load(), 0);
      // Two workers with 2000 rounds each; a lost update would leave less.
      EXPECT_EQ(counter, 4000);
    }
  }
}

// Each process appends "<" then ">" under the lock; interleaving would show
// as two "<" in a row.
TEST_F(NamedMutexTest, TwoProcesses_NeverHoldTogether) {
  const char* journal = std::getenv("UQ_MUTEX_JOURNAL");
  if (UQ::Test::InChild()) {
    ASSERT_NE(journal, nullptr);
    NamedMutex mutex;
    ASSERT_TRUE(mutex.Create(u"uq-processes", nullptr));
    for (int i = 0; i < 300; ++i) {
      ASSERT_NE(mutex.Wait(), WaitResult::kFailed);
      FILE* f = std::fopen(journal, "a");
      ASSERT_NE(f, nullptr);
      std::fputc('<', f);
      // Flushing here sends "<" to the file on its own. Without it both characters would leave in
      // one write and an overlap could go unseen.
      std::fflush(f);
      std::fputc('>', f);
      std::fclose(f);
      mutex.Release();
    }
    return;
  }
  const std::string path = sandbox_->Path("journal");
  const UQ::Test::ChildEnv env = {{"UQ_MUTEX_JOURNAL", path}, {"XDG_RUNTIME_DIR", runtime()}};
  UQ::Test::ChildProcess first, second;
  ASSERT_TRUE(first.Start("NamedMutexTest.TwoProcesses_NeverHoldTogether", env));
  // Both children are started before either is waited for, otherwise they would run one after the
  // other and never compete.
  ASSERT_TRUE(second.Start("NamedMutexTest.TwoProcesses_NeverHoldTogether", env));
  const UQ::Test::ChildResult r1 = first.Wait(), r2 = second.Wait();
  EXPECT_EQ(r1.exitCode, 0) << r1.output;
  EXPECT_EQ(r2.exitCode, 0) << r2.output;
  const std::string text = sandbox_->ReadFile("journal");
  // 2 processes x 300 rounds x 2 characters = 1200, or 600 pairs.
  EXPECT_EQ(text.size(), 1200u);
  std::string expected;
  for (int i = 0; i < 600; ++i) expected += "<>";
  EXPECT_EQ(text, expected);
}

TEST_F(NamedMutexTest, KilledHolder_DoesNotBlockAndIsReportedAbandoned) {
  if (UQ::Test::InChild()) {
    NamedMutex mutex;
    ASSERT_TRUE(mutex.Create(u"uq-abandoned", nullptr));
    ASSERT_EQ(mutex.Wait(), WaitResult::kAcquired);
    // Printed only once the lock is held, and flushed because output to a pipe is buffered; the
    // parent waits for this word before it kills.
    std::printf("HOLDING\n");
    std::fflush(stdout);
    // Never returns, so the lock is still held when the kill comes and no destructor can release
    // it.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  UQ::Test::ChildProcess holder;
  ASSERT_TRUE(holder.Start("NamedMutexTest.KilledHolder_DoesNotBlockAndIsReportedAbandoned",
                           {{"XDG_RUNTIME_DIR", runtime()}}));
  ASSERT_TRUE(holder.WaitForOutput("HOLDING"));
  holder.Kill();
  const UQ::Test::ChildResult r = holder.Wait();
  EXPECT_TRUE(r.killed);

  NamedMutex mutex;
  ASSERT_TRUE(mutex.Create(u"uq-abandoned", nullptr));
  // The lock is obtained at once, but the result tells the caller that the last holder died
  // without releasing it.
  EXPECT_EQ(mutex.Wait(), WaitResult::kAbandoned);
  mutex.Release();
  EXPECT_EQ(mutex.Wait(), WaitResult::kAcquired);  // released properly this time
  mutex.Release();
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
