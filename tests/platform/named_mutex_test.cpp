#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/named_mutex_fixture.h"
#include "platform/platform.h"
#include "support/child_process.h"

namespace UQ {
namespace Platform {
namespace {

TEST_F(NamedMutexTest, Wait_NotOpenOrHeldBySameThread_Fails) {
  NamedMutex mutex;
  EXPECT_EQ(WaitOn(mutex), Waited::kFailed);
  ASSERT_TRUE(mutex.Create(u"uq-reentry", nullptr).ok());
  EXPECT_EQ(WaitOn(mutex), Waited::kAcquired);
  EXPECT_EQ(WaitOn(mutex), Waited::kFailed);  // not re-entrant, and no deadlock
  mutex.Release();
  EXPECT_EQ(WaitOn(mutex), Waited::kAcquired);
  mutex.Close();  // closing releases
  EXPECT_FALSE(mutex.IsOpen());
  NamedMutex other;
  ASSERT_TRUE(other.Create(u"uq-reentry", nullptr).ok());
  EXPECT_EQ(WaitOn(other), Waited::kAcquired);
  other.Release();
}

// Threads that take the lock must never be inside together, whether they
// share one object or hold one each; an unnamed lock works within its object.
TEST_F(NamedMutexTest, TwoThreads_NeverHoldTogether) {
  for (const char16_t* name : {u"uq-threads", u""}) {
    for (bool shared : {true, false}) {
      if (name[0] == 0 && !shared) continue;  // unnamed locks are private to their object
      NamedMutex common;
      ASSERT_TRUE(common.Create(name, nullptr).ok());
      std::atomic<int> inside{0};
      std::atomic<int> overlaps{0};
      int counter = 0;
      auto worker = [&] {
        NamedMutex own;
        NamedMutex* mutex = &common;
        if (!shared) {
          ASSERT_TRUE(own.Create(name, nullptr).ok());
          mutex = &own;
        }
        for (int i = 0; i < 2000; ++i) {
          ASSERT_NE(WaitOn(*mutex), Waited::kFailed);
          if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
          ++counter;  // unsynchronised but for the lock: a sanitizer build sees any race
          inside.fetch_sub(1);
          mutex->Release();
        }
      };
      std::thread a(worker), b(worker);
      a.join();
      b.join();
      EXPECT_EQ(overlaps.load(), 0);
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
    ASSERT_TRUE(mutex.Create(u"uq-processes", nullptr).ok());
    for (int i = 0; i < 300; ++i) {
      ASSERT_NE(WaitOn(mutex), Waited::kFailed);
      FILE* f = std::fopen(journal, "a");
      ASSERT_NE(f, nullptr);
      std::fputc('<', f);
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
  ASSERT_TRUE(second.Start("NamedMutexTest.TwoProcesses_NeverHoldTogether", env));
  const UQ::Test::ChildResult r1 = first.Wait(), r2 = second.Wait();
  EXPECT_EQ(r1.exitCode, 0) << r1.output;
  EXPECT_EQ(r2.exitCode, 0) << r2.output;
  const std::string text = sandbox_->ReadFile("journal");
  EXPECT_EQ(text.size(), 1200u);
  std::string expected;
  for (int i = 0; i < 600; ++i) expected += "<>";
  EXPECT_EQ(text, expected);
}

TEST_F(NamedMutexTest, KilledHolder_DoesNotBlockAndIsReportedAbandoned) {
  if (UQ::Test::InChild()) {
    NamedMutex mutex;
    ASSERT_TRUE(mutex.Create(u"uq-abandoned", nullptr).ok());
    ASSERT_EQ(WaitOn(mutex), Waited::kAcquired);
    std::printf("HOLDING\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  UQ::Test::ChildProcess holder;
  ASSERT_TRUE(holder.Start("NamedMutexTest.KilledHolder_DoesNotBlockAndIsReportedAbandoned",
                           {{"XDG_RUNTIME_DIR", runtime()}}));
  ASSERT_TRUE(holder.WaitForOutput("HOLDING"));
  // Opened while the holder lives: a Windows mutex whose last handle closes
  // is gone, and so would be the news that its holder died.
  NamedMutex mutex;
  bool existed = false;
  ASSERT_TRUE(mutex.Create(u"uq-abandoned", &existed).ok());
  EXPECT_TRUE(existed);
  holder.Kill();
  const UQ::Test::ChildResult r = holder.Wait();
  EXPECT_TRUE(r.killed);

  EXPECT_EQ(WaitOn(mutex), Waited::kAbandoned);
  mutex.Release();
  EXPECT_EQ(WaitOn(mutex), Waited::kAcquired);  // released properly this time
  mutex.Release();
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
