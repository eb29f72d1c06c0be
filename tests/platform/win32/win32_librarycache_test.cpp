// The library cache with the system libraries the Win32 backend looks up at run time.
#include <gtest/gtest.h>

#include "platform/module_answers.h"
#include "platform/uqlibrarycache.h"

namespace UQ {
namespace {

TEST(UQLibraryCacheTest, SystemLibraryInAnyCase_ReturnsOneHandleWithItsEntryPoints) {
  UQLibraryCache* cache = UQLibraryCache::Instance();
  ASSERT_NE(cache, nullptr);
  const Platform::ModuleHandle shell = Platform::Cached(cache, u"shell32.dll");
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(Platform::Cached(cache, u"SHELL32.DLL"), shell);
  EXPECT_NE(Platform::Symbol(shell, "SHGetPathFromIDListW"), nullptr);
  const Platform::ModuleHandle advapi = Platform::Cached(cache, u"advapi32.dll");
  ASSERT_NE(advapi, nullptr);
  EXPECT_NE(advapi, shell);
}

}  // namespace
}  // namespace UQ
