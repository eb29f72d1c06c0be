// The library cache over a case-sensitive loader: only the cache can match
// a name in another case.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/uqlibrarycache.h"

namespace UQ {
namespace {

TEST(UQLibraryCacheTest, SecondLookupInOtherCase_ReturnsCachedHandle) {
  UQLibraryCache* cache = UQLibraryCache::Instance();
  ASSERT_NE(cache, nullptr);
  Platform::ModuleHandle first = cache->GetLibrary(u"libm.so.6");
  ASSERT_NE(first, nullptr);
  // The system loader is case-sensitive here: only the cache can answer this.
  ASSERT_EQ(Platform::LoadModule(u"LIBM.SO.6"), nullptr);
  EXPECT_EQ(cache->GetLibrary(u"LIBM.SO.6"), first);
  EXPECT_EQ(cache->GetLibrary(u"libm.so.6"), first);
  EXPECT_NE(Platform::ModuleSymbol(cache->GetLibrary(u"LibM.So.6"), "cos"), nullptr);
}

TEST(UQLibraryCacheTest, ConcurrentThreads_AllGetTheSameHandle) {
  UQLibraryCache* cache = UQLibraryCache::Instance();
  ASSERT_NE(cache, nullptr);
  const std::u16string names[] = {u"libdl.so.2", u"LIBDL.SO.2", u"libDL.so.2"};
  std::vector<Platform::ModuleHandle> seen(8 * 50, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread's first lookup uses the loadable spelling; once it is
      // cached, the other spellings must hit.
      for (int i = 0; i < 50; ++i) seen[t * 50 + i] = cache->GetLibrary(names[i == 0 ? 0 : (t + i) % 3]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  for (Platform::ModuleHandle handle : seen) EXPECT_EQ(handle, seen[0]);
}

}  // namespace
}  // namespace UQ
