// What a save writes when a table holds more entries than one cache file's
// body may carry: the most valuable entries that fit, ranked as size
// trimming ranks them. The table in memory stays as it is: trimming by the
// configuration is what bounds it, the file limit only bounds what one save
// keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/uqnoncopyable.h"
#include "cache/cachefile_codec.h"
#include "cache/cachetable.h"

namespace UQ {

// The parameters of the worth score (WorthScore): the configuration's
// validDuration and baseValue, and the low 32 bits of the clock.
struct WorthScale {
  uint32_t validDuration;
  uint32_t baseValue;
  uint32_t now32;
};

// Bytes of the body of a table of `buckets` buckets holding `items` entries
// of `entrySize` bytes each.
uint64_t CacheBodyLength(uint64_t buckets, uint64_t items, size_t entrySize);

// The most entries of `entrySize` bytes that a table built by inserts into
// an empty table can hold with a body of at most `limit` bytes.
size_t MostEntriesWithin(uint64_t limit, size_t entrySize);

// Whether the body of `table`, made ready by PrepareToWrite (so that its
// bucket count is the one written), is at most `limit` bytes long.
template <typename Entry>
bool FitsOneFile(const CacheTable<Entry>& table, uint64_t limit) {
  return CacheBodyLength(table.bucket_count(), table.size(), CacheBody::EntryCodec<Entry>::kSize) <= limit;
}

// The MostEntriesWithin(limit) most valuable entries of a table (all of
// them when it holds fewer): highest worth score first, table order among
// equal scores, as size trimming keeps them. They are laid out where a
// table of MostEntriesWithin's bucket count built by inserting them would
// hold them, and written as such a table is (the interface of CacheTable
// that WriteCacheFile uses), without copying a table: a bucket refers to
// its entry in the table it was chosen from. That table must not change
// while the selection lives; it is only read (its hit fields atomically),
// so a save under a shared hold of the cache lock may choose and write.
template <typename Entry>
class CacheFileSelection : private UQNonCopyable {
 public:
  typedef typename CacheTable<Entry>::value_type value_type;

  // Throws std::bad_alloc.
  CacheFileSelection(const CacheTable<Entry>& table, uint64_t limit, const WorthScale& scale);

  size_t size() const { return size_; }
  size_t bucket_count() const { return slots_.size(); }
  void PrepareToWrite() {}  // laid out ready
  // The bytes of CacheTable::SerializeByGroup for a table of these buckets:
  // the metadata, then `writeGroup(out, const value_type* items, size_t
  // count)` for every group of buckets in order. Throws std::bad_alloc.
  template <typename GroupSerializer, typename Output>
  bool SerializeByGroup(GroupSerializer writeGroup, Output* out) const;

 private:
  std::vector<const value_type*> slots_;  // per bucket, the entry it holds; null when empty
  size_t size_ = 0;
};

namespace CacheBody {

inline void PutU16BigEndian(uint8_t* out, uint16_t v) {
  out[0] = uint8_t(v >> 8);
  out[1] = uint8_t(v);
}
inline void PutU32BigEndian(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace CacheBody

template <typename Entry>
template <typename GroupSerializer, typename Output>
bool CacheFileSelection<Entry>::SerializeByGroup(GroupSerializer writeGroup, Output* out) const {
  using namespace CacheBody;
  const size_t buckets = slots_.size();
  const size_t groups = size_t((buckets + kGroupBuckets - 1) / kGroupBuckets);
  uint8_t counts[kTableCountsBytes];
  PutU32BigEndian(counts, kTableMagic);
  PutU32BigEndian(counts + 4, uint32_t(buckets));  // both far below the 8-byte escape
  PutU32BigEndian(counts + 8, uint32_t(size_));
  if (out->Write(counts, sizeof(counts)) != sizeof(counts)) return false;
  for (size_t g = 0; g < groups; ++g) {
    uint8_t meta[kGroupMetaBytes] = {};
    uint16_t count = 0;
    for (size_t i = 0; i < kGroupBuckets && g * kGroupBuckets + i < buckets; ++i) {
      if (slots_[g * kGroupBuckets + i] == nullptr) continue;
      meta[2 + i / 8] = uint8_t(meta[2 + i / 8] | 1u << (i % 8));
      ++count;
    }
    PutU16BigEndian(meta, count);
    if (out->Write(meta, sizeof(meta)) != sizeof(meta)) return false;
  }
  // A group's items handed over side by side, as the table holds them.
  std::vector<value_type> items;
  items.reserve(kGroupBuckets);
  for (size_t g = 0; g < groups; ++g) {
    items.clear();
    for (size_t b = g * kGroupBuckets; b < buckets && b < (g + 1) * kGroupBuckets; ++b) {
      if (slots_[b] != nullptr) items.push_back(*slots_[b]);
    }
    if (!writeGroup(out, items.data(), items.size())) return false;
  }
  return true;
}

}  // namespace UQ
