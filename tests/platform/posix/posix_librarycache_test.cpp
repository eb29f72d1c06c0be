// The library cache over a case-sensitive loader: only the cache can match
// a name in another case.
#include <gtest/gtest.h>

#include "platform/module_answers.h"
#include "platform/uqlibrarycache.h"

namespace UQ {
namespace {

TEST(UQLibraryCacheTest, SecondLookupInOtherCase_ReturnsCachedHandle) {
  UQLibraryCache* cache = UQLibraryCache::Instance();
  ASSERT_NE(cache, nullptr);
  Platform::ModuleHandle first = Platform::Cached(cache, u"libm.so.6");
  ASSERT_NE(first, nullptr);
  // The system loader is case-sensitive here: only the cache can answer this.
  ASSERT_EQ(Platform::Loaded(u"LIBM.SO.6"), nullptr);
  EXPECT_EQ(Platform::Cached(cache, u"LIBM.SO.6"), first);
  EXPECT_EQ(Platform::Cached(cache, u"libm.so.6"), first);
  EXPECT_NE(Platform::Symbol(Platform::Cached(cache, u"LibM.So.6"), "cos"), nullptr);
}

}  // namespace
}  // namespace UQ
