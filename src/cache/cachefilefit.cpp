#include "cache/cachefilefit.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "cache/cacheconfig.h"

namespace UQ {
namespace {

using namespace CacheBody;

// The bucket count of a table after `items` inserts into an empty one: it
// starts at kStartingBuckets and doubles on the insert that would pass its
// grow threshold; a table so grown is never due for a shrink when written.
uint64_t BucketsAfterInserts(uint64_t items) {
  uint64_t buckets = CacheTableLoad::kStartingBuckets;
  while (items > CacheTableLoad::MaxItems(size_t(buckets))) buckets *= 2;
  return buckets;
}

struct RankedEntry {
  double score;
  size_t index;  // in table order
};

// Higher score first; among equal scores the earlier in table order, which
// is the order size trimming's stable sort leaves them in.
bool RanksBefore(const RankedEntry& a, const RankedEntry& b) {
  return a.score > b.score || (a.score == b.score && a.index < b.index);
}

// One bit per entry of `table`, in table order: set for the `count` it ranks
// first.
template <typename Table>
std::vector<bool> ChooseBest(const Table& table, size_t count, const WorthScale& scale) {
  std::vector<bool> chosen(table.size(), false);
  std::vector<RankedEntry> ranked;
  ranked.reserve(table.size());
  size_t index = 0;
  for (const auto& item : table) {
    const auto& entry = item.second;
    ranked.push_back(RankedEntry{WorthScore(entry.hitCount.Load(), entry.lastHitTime.Load(),
                                            scale.validDuration, scale.baseValue, scale.now32),
                                 index++});
  }
  std::nth_element(ranked.begin(), ranked.begin() + ptrdiff_t(count), ranked.end(), RanksBefore);
  for (size_t i = 0; i < count; ++i) chosen[ranked[i].index] = true;
  return chosen;
}

}  // namespace

uint64_t CacheBodyLength(uint64_t buckets, uint64_t items, size_t entrySize) {
  const uint64_t groups = (buckets + kGroupBuckets - 1) / kGroupBuckets;
  return kTableCountsBytes + groups * kGroupMetaBytes + items * (kKeyBytes + entrySize);
}

size_t MostEntriesWithin(uint64_t limit, size_t entrySize) {
  // The body grows with the count (and with the bucket count it brings):
  // the largest count within the limit is found by bisection.
  auto fits = [&](uint64_t items) {
    return CacheBodyLength(BucketsAfterInserts(items), items, entrySize) <= limit;
  };
  uint64_t low = 0;                                     // fits, or the limit is below an empty table's body
  uint64_t high = limit / (kKeyBytes + entrySize) + 1;  // does not fit
  while (high - low > 1) {
    const uint64_t middle = low + (high - low) / 2;
    (fits(middle) ? low : high) = middle;
  }
  return size_t(low);
}

template <typename Entry>
CacheFileSelection<Entry>::CacheFileSelection(const CacheTable<Entry>& table, uint64_t limit,
                                              const WorthScale& scale) {
  const size_t count = std::min(MostEntriesWithin(limit, EntryCodec<Entry>::kSize), table.size());
  const std::vector<bool> chosen = ChooseBest(table, count, scale);
  // Each chosen entry where the table's insert would put it: its home
  // bucket, else the first empty one of home + 1, + 2, + 3 ... (the probe
  // path a lookup follows). Placed in table order; any order gives a layout
  // in which every lookup finds its key.
  slots_.assign(size_t(BucketsAfterInserts(count)), nullptr);
  const size_t mask = slots_.size() - 1;
  // The keys are hashed a batch at a time, side by side.
  constexpr size_t kBatch = 64;
  const value_type* batch[kBatch];
  uint8_t keys[kBatch * kKeyBytes];
  uint32_t hashes[kBatch];
  size_t batched = 0;
  auto place = [&] {
    Md5KeyHash::Md5KeyHashValues(keys, kKeyBytes, batched, hashes);
    for (size_t i = 0; i < batched; ++i) {
      size_t bucket = hashes[i] & mask;
      for (size_t probes = 1; slots_[bucket] != nullptr; ++probes) bucket = (bucket + probes) & mask;
      slots_[bucket] = batch[i];
    }
    size_ += batched;
    batched = 0;
  };
  size_t index = 0;
  for (const auto& item : table) {
    if (!chosen[index++]) continue;
    batch[batched] = &item;
    std::memcpy(keys + batched * kKeyBytes, item.first.bytes, kKeyBytes);
    if (++batched == kBatch) place();
  }
  place();
}

template class CacheFileSelection<WhiteCacheEntry>;
template class CacheFileSelection<BlackCacheEntry>;

}  // namespace UQ
