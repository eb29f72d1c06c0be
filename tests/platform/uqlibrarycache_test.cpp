/*
 * Looks up libraries through the one UQLibraryCache instance: a missing or empty name must give
 * null each time, and a library must give one handle to all threads, however its name is cased.
 */
#include "platform/uqlibrarycache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/module_answers.h"
#include "system_library.h"

namespace UQ {
namespace {

TEST(UQLibraryCacheTest, ExistsFromStaticInitialisation) { EXPECT_NE(UQLibraryCache::Instance(), nullptr); }

TEST(UQLibraryCacheTest, MissingLibrary_GivesNullAndIsNotCached) {
  UQLibraryCache* cache = UQLibraryCache::Instance();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(Platform::Cached(cache, u"libuq-no-such-library.so"), nullptr);
  EXPECT_EQ(Platform::Cached(cache, u"libuq-no-such-library.so"), nullptr);
  EXPECT_EQ(Platform::Cached(cache, u""), nullptr);
}

TEST(UQLibraryCacheTest, ConcurrentThreads_AllGetTheSameHandle) {
  UQLibraryCache* cache = UQLibraryCache::Instance();
  ASSERT_NE(cache, nullptr);
  const std::array<std::u16string, 3> names = UQ::Test::SystemLibraryInThreeCases();
  // One slot per lookup, sized before the threads start: thread t writes only slots t * 50 to t *
  // 50 + 49, so the vector needs no lock.
  std::vector<Platform::ModuleHandle> seen(8 * 50, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread's first lookup uses the loadable spelling; once it is
      // cached, the other spellings must hit.
      for (int i = 0; i < 50; ++i)
        seen[t * 50 + i] = Platform::Cached(cache, names[i == 0 ? 0 : (t + i) % 3]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Without this check, a run in which all lookups failed would pass, null being equal to null.
  ASSERT_NE(seen[0], nullptr);
  for (Platform::ModuleHandle handle : seen) EXPECT_EQ(handle, seen[0]);
}

}  // namespace
}  // namespace UQ
