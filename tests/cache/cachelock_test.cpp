// CacheLock: shared holds run side by side, an exclusive hold excludes
// everything, the exclusive owner may re-enter, a waiting writer is not
// starved by a stream of readers, and a downgraded hold lets readers in but
// no writer, nor a reader that asks to change entries in place. Waits that a broken lock would make endless
// are bounded by kPatience, so such a lock fails the test instead of hanging it.
#include "cache/cachelock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace UQ {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);

// Waits until `done()` holds; false when kPatience passed first.
template <typename Predicate>
bool Eventually(Predicate done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(CacheLockTest, SharedHolds_AllInsideAtOnce) {
  constexpr int kThreads = 8;
  CacheLock lock;
  std::atomic<int> inside{0};
  std::atomic<bool> allMet{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      SharedCacheHold hold(lock);
      ++inside;
      // Every reader stays until all are in: readers that excluded each
      // other would never all meet.
      if (!Eventually([&] { return inside.load() == kThreads; })) allMet = false;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(allMet.load());
}

TEST(CacheLockTest, ExclusiveHold_ExcludesReadersAndWriters) {
  // Writers change two plain fields together; readers must never see them
  // apart, and no increment may be lost. ThreadSanitizer also checks that the
  // plain fields are never touched by two threads unordered.
  CacheLock lock;
  uint64_t a = 0;
  uint64_t b = 0;
  std::atomic<int> torn{0};
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ExclusiveCacheHold hold(lock);
        ++a;
        ++b;
      }
    });
  }
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        SharedCacheHold hold(lock);
        if (a != b) ++torn;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, uint64_t(kWriters) * kRounds);
  EXPECT_EQ(b, a);
}

TEST(CacheLockTest, ExclusiveOwner_ReentersExclusiveAndShared_OthersWaitForTheLastRelease) {
  CacheLock lock;
  std::atomic<bool> otherIn{false};
  lock.LockExclusive();
  lock.LockExclusive();
  lock.LockShared();
  EXPECT_TRUE(lock.HeldExclusivelyByCaller());
  std::thread reader([&] {
    SharedCacheHold hold(lock);
    otherIn = true;
  });
  lock.UnlockShared();
  lock.UnlockExclusive();
  // Still held once: the reader cannot be in. (A lock that let it in would
  // usually show it within the pause; one that does not cannot fail here.)
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(otherIn.load());
  EXPECT_TRUE(lock.HeldExclusivelyByCaller());
  lock.UnlockExclusive();
  EXPECT_TRUE(Eventually([&] { return otherIn.load(); }));
  reader.join();
  EXPECT_FALSE(lock.HeldExclusivelyByCaller());
}

TEST(CacheLockTest, WriterAmidOverlappingReaders_GetsIn) {
  // Readers hold in turns that always overlap, so the lock is never free of
  // readers; a lock that lets new readers pass a waiting writer starves it.
  CacheLock lock;
  std::atomic<bool> stop{false};
  std::atomic<long> readerHolds{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        SharedCacheHold hold(lock);
        ++readerHolds;
        std::this_thread::yield();
      }
    });
  }
  ASSERT_TRUE(Eventually([&] { return readerHolds.load() > 1000; }));
  std::atomic<int> writes{0};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      ExclusiveCacheHold hold(lock);
      ++writes;
    }
  });
  EXPECT_TRUE(Eventually([&] { return writes.load() == 200; })) << writes.load() << " writes got in";
  stop = true;
  for (std::thread& t : readers) t.join();
  writer.join();
}

TEST(CacheLockTest, DowngradedHold_LetsReadersIn_AlsoWhileAWriterWaitsForItsRelease) {
  CacheLock lock;
  lock.LockExclusive();
  ASSERT_TRUE(lock.TryDowngradeToShared());
  EXPECT_FALSE(lock.HeldExclusivelyByCaller());

  std::atomic<bool> readerDone{false};
  std::thread reader([&] {
    SharedCacheHold hold(lock);
    readerDone = true;
  });
  EXPECT_TRUE(Eventually([&] { return readerDone.load(); }));
  reader.join();

  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    ExclusiveCacheHold hold(lock);
    writerIn = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writerIn.load());
  // The waiting writer does not hold readers up: the turned hold may last
  // long (a save writing its files), and lookups go on through it.
  std::atomic<bool> laterReaderDone{false};
  std::thread laterReader([&] {
    SharedCacheHold hold(lock);
    laterReaderDone = true;
  });
  EXPECT_TRUE(Eventually([&] { return laterReaderDone.load(); }));
  laterReader.join();
  EXPECT_FALSE(writerIn.load());
  lock.UnlockShared();
  EXPECT_TRUE(Eventually([&] { return writerIn.load(); }));
  writer.join();
}

TEST(CacheLockTest, InPlaceChangeHold_GrantedBesideReaders_RefusedWhileATurnedHoldLasts) {
  CacheLock lock;
  // Beside a reader that stays in, the right is granted at once.
  {
    SharedCacheHold reader(lock);
    bool granted = false;
    std::thread changer([&] {
      granted = lock.TryLockSharedForInPlaceChange();
      if (granted) lock.UnlockShared();
    });
    changer.join();
    EXPECT_TRUE(granted);
  }

  lock.LockExclusive();
  ASSERT_TRUE(lock.TryDowngradeToShared());
  bool refused = false;
  std::thread changer([&] {
    refused = !lock.TryLockSharedForInPlaceChange();
    if (!refused) lock.UnlockShared();
  });
  changer.join();
  EXPECT_TRUE(refused);
  // A refusal holds nothing: once the turned hold ends, a writer gets in.
  lock.UnlockShared();
  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    ExclusiveCacheHold hold(lock);
    writerIn = true;
  });
  EXPECT_TRUE(Eventually([&] { return writerIn.load(); }));
  writer.join();
  // And the right is granted again, to the thread that held the turned
  // hold as well.
  ASSERT_TRUE(lock.TryLockSharedForInPlaceChange());
  lock.UnlockShared();
}

TEST(CacheLockTest, ReenteredExclusiveHold_DoesNotDowngrade) {
  CacheLock lock;
  lock.LockExclusive();
  lock.LockExclusive();
  EXPECT_FALSE(lock.TryDowngradeToShared());
  EXPECT_TRUE(lock.HeldExclusivelyByCaller());
  lock.UnlockExclusive();
  lock.UnlockExclusive();
  EXPECT_FALSE(lock.HeldExclusivelyByCaller());
}

}  // namespace
}  // namespace UQ
