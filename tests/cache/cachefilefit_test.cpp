// Which entries a save writes when a table is larger than one cache file may
// be: as many as fit, the best scored first, the order size trimming keeps.
#include "cache/cachefilefit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cache/cache_test_entries.h"
#include "cache/cacheconfig.h"
#include "cache/cachefile.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using Test::KeyOf;
using WhiteTable = UQAvCacheImpl::WhiteTable;
using BlackTable = UQAvCacheImpl::BlackTable;

constexpr size_t kWhiteBytes = 12;
constexpr size_t kBlackBytes = 84;

template <typename Table>
void Fill(Table* table, uint64_t count, uint64_t salt = 0x5eed) {
  for (uint64_t i = 1; i <= count; ++i) {
    typename Table::value_type::second_type entry{};
    entry.types.Store(2);
    entry.hitCount.Store(1);
    table->insert(KeyOf(i, salt), entry);
  }
}

template <typename Table>
uint64_t BodyOf(Table& table, size_t entryBytes) {
  table.PrepareToWrite();
  return CacheBodyLength(table.bucket_count(), table.size(), entryBytes);
}

// The count is the largest whose table, as inserts build it, stays within
// the limit: also where one entry more doubles the buckets and with them the
// body's group bitmaps.
TEST(CacheFileFitTest, MostEntriesWithin_IsTheLargestTableWithinTheLimit) {
  const struct {
    size_t entryBytes;
    uint64_t limit;
  } kCases[] = {
      {kWhiteBytes, 20},  // the empty table's body exactly
      {kWhiteBytes, 47},
      {kWhiteBytes, 5000},
      {kWhiteBytes, CacheBodyLength(1024, 819, kWhiteBytes)},  // full: the 820th entry doubles the table
      {kWhiteBytes, CacheBodyLength(2048, 820, kWhiteBytes) - 1},
      {kWhiteBytes, CacheBodyLength(2048, 820, kWhiteBytes)},
      {kWhiteBytes, 1000000},
      {kBlackBytes, 99},
      {kBlackBytes, CacheBodyLength(512, 409, kBlackBytes)},
      {kBlackBytes, CacheBodyLength(1024, 410, kBlackBytes) + 1},
      {kBlackBytes, 1000000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.entryBytes << " bytes, limit " << c.limit);
    const size_t most = MostEntriesWithin(c.limit, c.entryBytes);
    auto check = [&](auto table) {
      Fill(table.get(), most);
      EXPECT_LE(BodyOf(*table, c.entryBytes), c.limit);
      Fill(table.get(), 1, 0xbeef);
      EXPECT_GT(BodyOf(*table, c.entryBytes), c.limit);
    };
    if (c.entryBytes == kWhiteBytes) {
      check(std::make_unique<WhiteTable>());
    } else {
      check(std::make_unique<BlackTable>());
    }
  }
  EXPECT_EQ(MostEntriesWithin(19, kWhiteBytes), 0u);
  EXPECT_EQ(MostEntriesWithin(CacheBodyLength(2048, 820, kWhiteBytes) - 1, kWhiteBytes), 819u);
  EXPECT_EQ(MostEntriesWithin(CacheBodyLength(2048, 820, kWhiteBytes), kWhiteBytes), 820u);
}

// The length the save measures is the length it writes.
TEST(CacheFileFitTest, CacheBodyLength_IsTheLengthOfTheWrittenBody) {
  UQ::Test::Sandbox sb;
  sb.MakeDir("appdata/VexoAvScan");
  UQ::Test::OwnedCache cache;
  Fill(&cache.white(), 700);
  Fill(&cache.black(), 300);
  ASSERT_TRUE(WriteCacheFile(cache.white(), cache.impl.whiteCachePath(), CacheFileHeader{}).ok());
  ASSERT_TRUE(WriteCacheFile(cache.black(), cache.impl.blackCachePath(), CacheFileHeader{}).ok());
  EXPECT_EQ(sb.ReadFile("appdata/VexoAvScan/WScanCache").size() - kCacheFileHeaderSize,
            CacheBodyLength(cache.white().bucket_count(), 700, kWhiteBytes));
  EXPECT_EQ(sb.ReadFile("appdata/VexoAvScan/BScanCache").size() - kCacheFileHeaderSize,
            CacheBodyLength(cache.black().bucket_count(), 300, kBlackBytes));
}

// Scores spread by hit count, with runs of equal scores across the cut and
// stamps ahead of the clock that raise theirs: the file holds the first
// entries of the order size trimming sorts them in (a stable sort by score,
// so table order among equals), unchanged, in a body within the limit that
// the load accepts.
template <typename Table>
void ExpectBestScoredWritten(size_t entryBytes, const std::u16string& path) {
  using Entry = typename Table::value_type::second_type;
  constexpr uint32_t kNow = 1700000000;
  const WorthScale scale{1, 2, kNow};
  Table table;
  for (uint64_t i = 1; i <= 400; ++i) {
    Entry entry{};
    entry.types.Store(1 + uint32_t(i % 3));
    entry.hitCount.Store(1 + uint32_t(i % 5));
    entry.lastHitTime.Store(i % 11 == 0 ? kNow + uint32_t(i) * 600 : kNow - uint32_t(i));
    table.insert(KeyOf(i), entry);
  }
  table.PrepareToWrite();
  const uint64_t limit = CacheBodyLength(256, 150, entryBytes);
  ASSERT_FALSE(FitsOneFile(table, limit));
  ASSERT_TRUE(FitsOneFile(table, CacheBodyLength(table.bucket_count(), 400, entryBytes)));
  const size_t most = MostEntriesWithin(limit, entryBytes);
  ASSERT_EQ(most, 150u);

  std::vector<std::pair<double, const typename Table::value_type*>> order;
  for (const auto& item : table) {
    order.emplace_back(WorthScore(item.second.hitCount.Load(), item.second.lastHitTime.Load(), 1, 2, kNow),
                       &item);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  ASSERT_EQ(order[most - 1].first, order[most].first) << "the cut falls inside a run of equal scores";

  CacheFileSelection<Entry> selection(table, limit, scale);
  EXPECT_EQ(selection.size(), most);
  ASSERT_TRUE(WriteCacheFile(selection, path, CacheFileHeader{}).ok());
  Table loaded;
  std::optional<CacheFileHeader> header;
  ASSERT_TRUE(LoadCacheFileInto(path, &loaded, &header).ok());
  ASSERT_TRUE(header.has_value());
  EXPECT_LE(header->bodyLength, limit);
  ASSERT_EQ(loaded.size(), most);
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& item = *order[i].second;
    auto it = loaded.find(item.first);
    ASSERT_EQ(it != loaded.end(), i < most) << "rank " << i;
    if (i < most) {
      EXPECT_EQ(it->second.types.Load(), item.second.types.Load());
      EXPECT_EQ(it->second.hitCount.Load(), item.second.hitCount.Load());
      EXPECT_EQ(it->second.lastHitTime.Load(), item.second.lastHitTime.Load());
    }
  }
  EXPECT_EQ(table.size(), 400u);
}

TEST(CacheFileFitTest, Selection_WritesTheBestScoredInTrimmingsOrder) {
  UQ::Test::Sandbox sb;
  sb.MakeDir("appdata/VexoAvScan");
  UQ::Test::OwnedCache cache;  // names the files
  {
    SCOPED_TRACE("white");
    ExpectBestScoredWritten<WhiteTable>(kWhiteBytes, cache.impl.whiteCachePath());
  }
  {
    SCOPED_TRACE("black");
    ExpectBestScoredWritten<BlackTable>(kBlackBytes, cache.impl.blackCachePath());
  }
}

}  // namespace
}  // namespace UQ
