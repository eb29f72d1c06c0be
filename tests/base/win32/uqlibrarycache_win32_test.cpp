// The library cache with the system libraries the Win32 backend looks up at run time.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/uqlibrarycache.h"

namespace UQ {
namespace {

TEST(UQLibraryCacheTest, SystemLibraryInAnyCase_ReturnsOneHandleWithItsEntryPoints) {
  UQLibraryCache* cache = UQLibraryCache::Instance();
  ASSERT_NE(cache, nullptr);
  const Platform::ModuleHandle shell = cache->GetLibrary(u"shell32.dll");
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(cache->GetLibrary(u"SHELL32.DLL"), shell);
  EXPECT_NE(Platform::ModuleSymbol(shell, "SHGetPathFromIDListW"), nullptr);
  const Platform::ModuleHandle advapi = cache->GetLibrary(u"advapi32.dll");
  ASSERT_NE(advapi, nullptr);
  EXPECT_NE(advapi, shell);
}

TEST(UQLibraryCacheTest, ConcurrentThreads_AllGetTheSameHandle) {
  UQLibraryCache* cache = UQLibraryCache::Instance();
  ASSERT_NE(cache, nullptr);
  const std::u16string names[] = {u"shell32.dll", u"SHELL32.DLL", u"Shell32.Dll"};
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
