// CacheTable: the same bucket counts and file bytes as the hash library's
// own policy, and every change whole or not at all when memory runs out.
#include "cache/cachetable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <sparsehash/sparse_hash_map>
#include <string>
#include <vector>

#include "cache/cache_test_entries.h"
#include "cache/cachefile.h"

namespace UQ {
namespace {

using Test::ForEachAllocationFailure;
using Test::KeyOf;
using Table = CacheTable<WhiteCacheEntry>;
using StockMap = google::sparse_hash_map<Md5Key, WhiteCacheEntry, Md5KeyHash, Md5KeyEqual>;

// The library's serialization into memory, each bucket as its key.
struct StringOutput {
  std::string bytes;
  size_t Write(const void* data, size_t n) {
    bytes.append(static_cast<const char*>(data), n);
    return n;
  }
};
struct KeyWriter {
  template <typename Output>
  bool operator()(Output* out, const std::pair<const Md5Key, WhiteCacheEntry>& bucket) const {
    return out->Write(bucket.first.bytes, 16) == 16;
  }
};

// The keys in table order: equal sequences mean equal layouts.
template <typename Map>
std::vector<std::string> KeysInOrder(const Map& map) {
  std::vector<std::string> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(Test::HexKey(it->first));
  return keys;
}
template <typename Map>
std::vector<std::string> SortedKeys(const Map& map) {
  std::vector<std::string> keys = KeysInOrder(map);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(CacheTableTest, RandomInsertsAndErases_BucketCountsAndBytesMatchTheLibrarysPolicy) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  constexpr int kKeys = 3000;
  std::vector<WhiteCacheEntry> entries(kKeys);
  Table ours;
  StockMap stock;
  stock.set_deleted_key(Md5Key::Zero());

  // Phases that grow, churn, shrink to almost nothing and grow again, so that
  // growth, shrinking, deleted buckets and their reuse all occur.
  const double kInsertShare[] = {0.9, 0.5, 0.1, 0.03, 0.9, 0.6, 0.2};
  int step = 0;
  for (double insertShare : kInsertShare) {
    for (int i = 0; i < 4000; ++i, ++step) {
      const int n = int(random() % kKeys);
      const Md5Key key = KeyOf(uint64_t(n) + 1);
      const uint32_t roll = random() % 10000;
      if (roll == 0) {
        ours.clear();
        stock.clear();
      } else if (roll < 40) {
        // Writing first makes the shrink decision, as the library's resize(0).
        StringOutput a, b;
        ours.PrepareToWrite();
        ASSERT_TRUE(ours.Serialize(KeyWriter(), &a));
        stock.resize(0);
        ASSERT_TRUE(stock.serialize(KeyWriter(), &b));
        ASSERT_EQ(a.bytes, b.bytes) << "step " << step;
        // What was written is in proportion to its items, and a reader takes it.
        ASSERT_LE(ours.size(), CacheTableLoad::MaxItems(ours.bucket_count()));
        ASSERT_GE(ours.size(), CacheTableLoad::MinItemsWritten(ours.bucket_count()));
        ASSERT_TRUE(
            ValidateCacheBody(reinterpret_cast<const uint8_t*>(a.bytes.data()), a.bytes.size(), 0).ok())
            << "step " << step;
      } else if (roll < insertShare * 10000) {
        ASSERT_EQ(ours.insert(key, entries[n]), stock.insert(std::make_pair(key, entries[n])).second);
      } else {
        ASSERT_EQ(ours.erase(key), stock.erase(key) == 1);
      }
      // A find with the hash computed beforehand lands where the library's
      // own find does, deleted buckets on the way or not.
      ASSERT_TRUE(ours.find(key, Md5KeyHash::Md5KeyHashValue(key)) == ours.find(key)) << "step " << step;
      ASSERT_EQ(ours.bucket_count(), stock.bucket_count()) << "step " << step;
      ASSERT_EQ(ours.size(), stock.size());
    }
  }
  EXPECT_EQ(KeysInOrder(ours), KeysInOrder(stock));
}

// Stores one at a time, as a cache filled by SetCacheItem gets them: the
// blocks that growing groups leave behind never pass kMinCompactBytes or an
// eighth of the live bytes, whichever is more, for long (the table
// compacts), and the table still has the library's layout and every
// entry's value.
TEST(CacheTableTest, ManyStores_FreedBlocksStayBoundedAndLayoutAndValuesKept) {
  constexpr int kKeys = 60000;
  Table ours;
  StockMap stock;
  stock.set_deleted_key(Md5Key::Zero());
  const size_t blockSlack = TableArena::kMaxBlockItems * sizeof(Table::value_type);
  bool compacted = false;
  for (int i = 0; i < kKeys; ++i) {
    WhiteCacheEntry entry{};
    entry.types.Store(1 + i % 3);
    entry.hitCount.Store(uint32_t(i));
    entry.lastHitTime.Store(uint32_t(i * 7));
    const size_t freeBefore = ours.arenaForTesting().freeBytes();
    ASSERT_TRUE(ours.insert(KeyOf(uint64_t(i) + 1), entry));
    stock.insert(std::make_pair(KeyOf(uint64_t(i) + 1), entry));
    const TableArena& arena = ours.arenaForTesting();
    if (arena.freeBytes() + blockSlack < freeBefore) compacted = true;
    ASSERT_LE(arena.freeBytes(), std::max(Table::kMinCompactBytes, arena.liveBytes() / 8) + blockSlack) << i;
  }
  EXPECT_TRUE(compacted);
  EXPECT_EQ(KeysInOrder(ours), KeysInOrder(stock));
  for (const auto& bucket : stock) {
    const auto it = ours.find(bucket.first);
    ASSERT_NE(it, ours.end());
    EXPECT_EQ(it->second.hitCount.Load(), bucket.second.hitCount.Load());
    EXPECT_EQ(it->second.lastHitTime.Load(), bucket.second.lastHitTime.Load());
    EXPECT_EQ(it->second.types.Load(), bucket.second.types.Load());
  }
}

// A table state and the pool its entries are copied from.
struct TableState {
  std::vector<WhiteCacheEntry> entries = std::vector<WhiteCacheEntry>(2000);
  Table table;
  void Fill(int from, int to) {
    for (int i = from; i < to; ++i) table.insert(KeyOf(uint64_t(i) + 1), entries[i]);
  }
  void Erase(int from, int to) {
    for (int i = from; i < to; ++i) table.erase(KeyOf(uint64_t(i) + 1));
  }
};

TEST(CacheTableTest, InsertWhenMemoryRunsOut_TableKeepsItsEntriesAndWorks) {
  const struct {
    const char* name;
    std::function<void(TableState&)> setup;
    int key;  // the pool index inserted
    bool allocates;
  } cases[] = {
      {"into an empty table", [](TableState&) {}, 0, true},
      {"into a loaded table", [](TableState& s) { s.Fill(0, 20); }, 1500, true},
      {"that grows the table", [](TableState& s) { s.Fill(0, 25); }, 1500, true},  // 26 > 0.8 x 32
      {"after many erases (shrinks the table)",
       [](TableState& s) {
         s.Fill(0, 900);
         s.Erase(0, 880);
       },
       1500, true},
      {"into a deleted bucket of the same key",
       [](TableState& s) {
         s.Fill(0, 20);
         s.Erase(5, 6);
       },
       5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Md5Key key = KeyOf(uint64_t(c.key) + 1);
    std::vector<std::string> before;
    const int failures = ForEachAllocationFailure<TableState>(
        [&](TableState& s) {
          c.setup(s);
          before = SortedKeys(s.table);
        },
        [&](TableState& s) {
          try {
            return s.table.insert(key, s.entries[c.key]);
          } catch (const std::bad_alloc&) {
            return false;
          }
        },
        [&](TableState& s, bool failed, bool inserted) {
          EXPECT_NE(inserted, failed);
          EXPECT_EQ(s.table.count(key), failed ? 0u : 1u);
          if (failed) {
            EXPECT_EQ(SortedKeys(s.table), before);
            EXPECT_TRUE(s.table.insert(key, s.entries[c.key]));  // works once memory is back
          }
          EXPECT_EQ(s.table.size(), before.size() + 1);
          for (const auto& bucket : s.table) EXPECT_EQ(&s.table.find(bucket.first)->second, &bucket.second);
        });
    EXPECT_EQ(failures > 0, c.allocates) << failures;
  }
}

TEST(CacheTableTest, SquashWhenMemoryRunsOut_TableUnchangedAndNothingWritten) {
  std::vector<std::string> before;
  std::string expected;
  {
    TableState s;
    StockMap stock;
    stock.set_deleted_key(Md5Key::Zero());
    for (int i = 0; i < 300; ++i) stock.insert(std::make_pair(KeyOf(uint64_t(i) + 1), s.entries[i]));
    for (int i = 0; i < 300; i += 3) stock.erase(KeyOf(uint64_t(i) + 1));
    StringOutput out;
    ASSERT_TRUE(stock.serialize(KeyWriter(), &out));
    expected = out.bytes;
  }
  StringOutput out;
  const int failures = ForEachAllocationFailure<TableState>(
      [&](TableState& s) {
        s.Fill(0, 300);
        for (int i = 0; i < 300; i += 3) s.table.erase(KeyOf(uint64_t(i) + 1));
        before = KeysInOrder(s.table);
        out = StringOutput();
      },
      [&](TableState& s) {
        try {
          s.table.PrepareToWrite();
          return s.table.Serialize(KeyWriter(), &out);
        } catch (const std::bad_alloc&) {
          return false;
        }
      },
      [&](TableState& s, bool failed, bool written) {
        EXPECT_NE(written, failed);
        if (failed) {
          EXPECT_EQ(KeysInOrder(s.table), before);
          EXPECT_TRUE(out.bytes.empty());
        } else {
          EXPECT_EQ(out.bytes, expected);
        }
      });
  EXPECT_GT(failures, 0);
}

TEST(CacheTableTest, EraseClearAndSwap_NeverAllocate) {
  TableState s;
  s.Fill(0, 500);
  Table other;
  AllocationFault::FailNth(1);
  s.Erase(0, 400);
  EXPECT_FALSE(s.table.erase(KeyOf(1)));
  s.table.swap(other);
  other.clear();
  EXPECT_FALSE(AllocationFault::Disarm());
  EXPECT_EQ(s.table.size(), 0u);
  EXPECT_EQ(other.size(), 0u);
  EXPECT_EQ(other.bucket_count(), 1024u);  // clear keeps the buckets, as the library's
}

}  // namespace
}  // namespace UQ
