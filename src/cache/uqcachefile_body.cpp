// Reading a cache file body: the checks that make a body safe to use as a
// table, and the building of the table, in one pass over the buckets.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "cache/uqcachefile.h"
#include "cache/uqcachefile_codec.h"
#include "cache/uqcachetable.h"

namespace UQ {
namespace {

using namespace CacheBody;

constexpr char16_t kBodyRefused[] = u"body fails the table checks";
constexpr char16_t kNoMemoryForTable[] = u"out of memory for its table";

// Inline bit counts: without a population-count instruction in the target's
// baseline, the library routine is a call per group and per probe.
int PopCount(uint64_t word) {
  word = word - ((word >> 1) & 0x5555555555555555u);
  word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return int((word * 0x0101010101010101u) >> 56);
}

// The index of the lowest set bit of `word`, which is not zero.
uint32_t LowestBit(uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
  return uint32_t(__builtin_ctzll(word));
#else
  return uint32_t(PopCount((word & (~word + 1)) - 1));
#endif
}

// Asks for the cache lines at [p, p + bytes) ahead of their use.
void Prefetch(const uint8_t* p, size_t bytes) {
#if defined(__GNUC__) || defined(__clang__)
  for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(p + at);
#else
  (void)p;
  (void)bytes;
#endif
}

// Whether a table of `buckets` buckets (a power of two) may hold `items` in
// a cache file. Above CacheTableLoad::MaxItems a table is never left: every
// absent key's lookup would probe ever longer runs of occupied buckets.
// Below, a table may be far larger than its items: a writer that keeps its
// bucket count through erases (the table library's own does) saves such
// tables, and they must load. No lower bound on the items is needed: the
// body holds a bitmap for every group of buckets, so its length, checked
// exactly in CheckLayout, already bounds what the bucket count makes the
// table allocate to a small multiple of the body's own size.
bool BucketCountFitsItems(uint32_t buckets, uint32_t items) {
  return items <= CacheTableLoad::MaxItems(buckets);
}

// One body in memory, checked group by group: first its counts, lengths and
// bitmaps (CheckLayout), then the keys of each group (CheckGroupKeys), in
// any order, each group once. Reads only within the body.
class BodyCheck {
 public:
  BodyCheck(const uint8_t* body, size_t length, size_t entrySize)
      : body_(body), length_(length), stride_(kKeyBytes + entrySize) {}
  BodyCheck(const BodyCheck&) = delete;
  BodyCheck& operator=(const BodyCheck&) = delete;

  // The magic, a power-of-two bucket count that fits the items, lengths in
  // exact proportion, each group's count equal to its bitmap's population
  // and no bit past the last bucket. Throws std::bad_alloc when there is no
  // memory for the groups' bitmaps.
  bool CheckLayout() {
    if (body_ == nullptr || length_ < kTableCountsBytes) return false;
    const uint32_t magic = GetU32BigEndian(body_);
    buckets_ = GetU32BigEndian(body_ + 4);
    const uint32_t items = GetU32BigEndian(body_ + 8);
    if (magic != kTableMagic || buckets_ == kEscape32 || items == kEscape32) return false;
    // Lookups mask the hash with the bucket count: it must be a power of two.
    if (buckets_ == 0 || (buckets_ & (buckets_ - 1)) != 0) return false;
    if (!BucketCountFitsItems(buckets_, items)) return false;

    const uint64_t groups = (uint64_t(buckets_) - 1) / kGroupBuckets + 1;
    const uint64_t expected = kTableCountsBytes + groups * kGroupMetaBytes + uint64_t(items) * stride_;
    if (expected != length_) return false;

    groups_.resize(static_cast<size_t>(groups));
    const uint8_t* p = body_ + kTableCountsBytes;
    uint32_t counted = 0;
    for (uint64_t g = 0; g < groups; ++g, p += kGroupMetaBytes) {
      const uint32_t count = uint32_t(p[0]) << 8 | p[1];
      uint64_t word = 0;
      for (uint64_t byte = 0; byte < kGroupBitmapBytes; ++byte) word |= uint64_t(p[2 + byte]) << (8 * byte);
      const uint64_t validBits = std::min<uint64_t>(kGroupBuckets, buckets_ - g * kGroupBuckets);
      if (validBits < 64 && (word >> validBits) != 0) return false;  // a bucket past the table's end
      if (count != uint32_t(PopCount(word))) return false;
      groups_[g] = GroupBits{word, counted, count};
      counted += count;  // at most 48 per group and buckets_ < 2^32: no overflow
    }
    if (counted != items) return false;
    items_ = p;
    itemCount_ = items;
    metadataLength_ = size_t(p - body_);
    stepsLeft_ = uint64_t(items) * kMaxProbeStepsPerKey;
    return true;
  }

  // Of group `g`: true when no key is zero and every key lies where a
  // lookup finds it. A lookup starts at the key's home bucket, hash &
  // (buckets - 1), and probes home + 1, + 2, + 3 ... (the library's
  // quadratic probing) until it meets the key or an empty bucket; so every
  // bucket before a key's own on that path must be occupied, and by another
  // key: a key met earlier on its own path is the same key stored twice. A
  // key a lookup cannot find would be stored again beside its twin, which
  // the next save then writes twice.
  //
  // One hash per key, the group's keys side by side. The walks of a table
  // the library built average about one step per key and stay near the key's
  // own bucket, in memory the pass has just read; a crafted body can make
  // them long, so the steps of all groups together are bounded by
  // kMaxProbeStepsPerKey per key on average, beyond which the body is
  // refused. The bound also caps what a lookup of a stored key costs in the
  // loaded table.
  bool CheckGroupKeys(size_t g) {
    static const uint8_t kZeroKey[kKeyBytes] = {};
    const GroupBits& group = groups_[g];
    if (group.count == 0) return true;
    const uint8_t* groupItems = GroupItems(g);
    const uint32_t mask = buckets_ - 1;
    const uint32_t* homes = HashesOf(group.firstItem, group.count);
    size_t n = 0;
    for (uint64_t word = group.word; word != 0; word &= word - 1, ++n) {
      const uint32_t own = uint32_t(g * kGroupBuckets) + LowestBit(word);
      const uint8_t* key = groupItems + n * stride_;
      if (std::memcmp(key, kZeroKey, kKeyBytes) == 0) return false;
      uint32_t probes = 0;
      for (uint32_t b = homes[n] & mask; b != own; b = (b + ++probes) & mask) {
        const uint8_t* other = ItemAt(b);
        if (other == nullptr || std::memcmp(other, key, kKeyBytes) == 0) return false;
        if (stepsLeft_-- == 0) return false;
      }
    }
    return true;
  }

  size_t groupCount() const { return groups_.size(); }
  uint32_t GroupItemCount(size_t g) const { return groups_[g].count; }
  // The first of the group's items, which lie side by side.
  const uint8_t* GroupItems(size_t g) const { return items_ + size_t(groups_[g].firstItem) * stride_; }
  size_t stride() const { return stride_; }
  // The counts and the groups' bitmaps, which the items follow.
  size_t metadataLength() const { return metadataLength_; }

 private:
  static constexpr uint64_t kMaxProbeStepsPerKey = 32;

  // One group's occupancy: bit i set when bucket 48 g + i holds an item;
  // the index of the group's first item among all items; its item count.
  struct GroupBits {
    uint64_t word;
    uint32_t firstItem;
    uint32_t count;
  };

  // The hashes of the `count` items from item `first` on. Hashes are
  // computed for a run of items at once, across groups, so that nearly all
  // of them go through the eight-key routine; groups are asked for in
  // order, so each run is computed once.
  const uint32_t* HashesOf(uint32_t first, uint32_t count) {
    if (first < hashedFrom_ || first + count > hashedFrom_ + hashedCount_) {
      const uint32_t itemsLeft = itemCount_ - first;
      hashedFrom_ = first;
      hashedCount_ = std::max(count, std::min(uint32_t(kHashRun), itemsLeft));
      Md5KeyHash::Md5KeyHashValues(items_ + size_t(first) * stride_, stride_, hashedCount_, hashes_);
    }
    return hashes_ + (first - hashedFrom_);
  }

  // The item in bucket `b`, or null when the bucket is empty.
  const uint8_t* ItemAt(uint32_t b) const {
    const GroupBits& group = groups_[b / kGroupBuckets];
    const uint32_t bit = b % kGroupBuckets;
    if (((group.word >> bit) & 1) == 0) return nullptr;
    const uint64_t below = group.word & ((uint64_t(1) << bit) - 1);
    return items_ + (size_t(group.firstItem) + size_t(PopCount(below))) * stride_;
  }

  const uint8_t* body_;
  size_t length_;
  size_t stride_;
  uint32_t buckets_ = 0;
  std::vector<GroupBits> groups_;
  const uint8_t* items_ = nullptr;
  size_t metadataLength_ = 0;
  uint64_t stepsLeft_ = 0;
  uint32_t itemCount_ = 0;
  // Hashes of items [hashedFrom_, hashedFrom_ + hashedCount_).
  static constexpr uint32_t kHashRun = 512;
  uint32_t hashes_[kHashRun + kGroupBuckets];
  uint32_t hashedFrom_ = 0;
  uint32_t hashedCount_ = 0;
};

// The INPUT of the table's deserialization: the body's metadata, which
// CheckLayout has found sound.
class MetadataReader {
 public:
  MetadataReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Read(void* out, size_t n) {
    if (n > size_ - pos_) return 0;
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Where the deserialization of one body stands: the group being filled and
// its items still to come. The items are taken from the body, not from the
// INPUT: the deserialization asks for them in table order, group by group.
struct BuildCursor {
  BodyCheck* check;
  size_t nextGroup = 0;
  uint32_t left = 0;              // items of the current group still to fill
  const uint8_t* next = nullptr;  // the next item's bytes
  bool failed = false;

  // Moves to the next group that has items and checks its keys, before any
  // of them is decoded.
  void EnterGroup() {
    while (nextGroup < check->groupCount() && check->GroupItemCount(nextGroup) == 0) ++nextGroup;
    if (nextGroup == check->groupCount() || !check->CheckGroupKeys(nextGroup)) {
      failed = true;
      return;
    }
    left = check->GroupItemCount(nextGroup);
    next = check->GroupItems(nextGroup);
    ++nextGroup;
    // The next group's keys are hashed as soon as this one is filled.
    if (nextGroup < check->groupCount()) {
      Prefetch(check->GroupItems(nextGroup), size_t(check->GroupItemCount(nextGroup)) * check->stride());
    }
  }
};

// Deserializer of one bucket into the table's raw storage: key and entry
// are decoded straight into the bucket, nothing is allocated. It always
// constructs the bucket and succeeds, so that every bucket the table holds
// afterwards is initialised; once the body failed a check, the buckets get
// zero keys and the caller discards the table.
template <typename Entry>
struct EntryReader {
  BuildCursor* cursor;
  template <typename INPUT>
  bool operator()(INPUT*, std::pair<const Md5Key, Entry>* slot) const {
    Md5Key key = Md5Key::Zero();
    Entry entry{};
    if (!cursor->failed && cursor->left == 0) cursor->EnterGroup();
    if (!cursor->failed) {
      std::memcpy(key.bytes, cursor->next, kKeyBytes);
      EntryCodec<Entry>::Decode(cursor->next + kKeyBytes, &entry);
      cursor->next += kKeyBytes + EntryCodec<Entry>::kSize;
      --cursor->left;
    }
    new (slot) std::pair<const Md5Key, Entry>(key, entry);
    return true;
  }
};

template <typename Table, typename Entry>
Status ReadTable(const uint8_t* body, size_t length, Table* table) {
  try {
    BodyCheck check(body, length, EntryCodec<Entry>::kSize);
    if (!check.CheckLayout()) return Status::Error(kBodyRefused);
    Table fresh;
    BuildCursor cursor{&check};
    MetadataReader metadata(body, check.metadataLength());
    if (!fresh.Unserialize(EntryReader<Entry>{&cursor}, &metadata) || cursor.failed || cursor.left != 0) {
      return Status::Error(kBodyRefused);
    }
    table->swap(fresh);  // what the table held before goes with `fresh`
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(kNoMemoryForTable);
  }
}

}  // namespace

Status ValidateCacheBody(const uint8_t* body, size_t length, size_t entrySize) {
  try {
    BodyCheck check(body, length, entrySize);
    if (!check.CheckLayout()) return Status::Error(kBodyRefused);
    for (size_t g = 0; g < check.groupCount(); ++g) {
      if (!check.CheckGroupKeys(g)) return Status::Error(kBodyRefused);
    }
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(kNoMemoryForTable);
  }
}

Status ReadWhiteTable(const uint8_t* body, size_t length, UQAvCacheImpl::WhiteTable* table) {
  return ReadTable<UQAvCacheImpl::WhiteTable, WhiteCacheEntry>(body, length, table);
}

Status ReadBlackTable(const uint8_t* body, size_t length, UQAvCacheImpl::BlackTable* table) {
  return ReadTable<UQAvCacheImpl::BlackTable, BlackCacheEntry>(body, length, table);
}

}  // namespace UQ
