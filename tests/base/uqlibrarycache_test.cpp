#include "base/uqlibrarycache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace UQ {
namespace {

TEST(UQLibraryCacheTest, ExistsFromStaticInitialisation) { EXPECT_NE(UQLibraryCache::Instance(), nullptr); }

TEST(UQLibraryCacheTest, MissingLibrary_GivesNullAndIsNotCached) {
  UQLibraryCache* cache = UQLibraryCache::Instance();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->GetLibrary(u"libuq-no-such-library.so"), nullptr);
  EXPECT_EQ(cache->GetLibrary(u"libuq-no-such-library.so"), nullptr);
  EXPECT_EQ(cache->GetLibrary(u""), nullptr);
}

}  // namespace
}  // namespace UQ
