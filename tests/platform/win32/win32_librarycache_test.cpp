// The library cache with the system libraries the Win32 backend looks up at run time.
#include <gtest/gtest.h>

#include "platform/uqlibrarycache.h"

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

}  // namespace
}  // namespace UQ
