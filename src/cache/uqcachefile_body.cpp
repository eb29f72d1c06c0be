// Reading a cache file body: the checks that make a body safe to use as a
// table, and the building of the table, in one pass over the buckets.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "base/uqbits.h"
#include "cache/uqcachefile.h"
#include "cache/uqcachefile_codec.h"
#include "cache/uqcachefile_source.h"
#include "cache/uqcachetable.h"
#include "platform/uqprocessor.h"

namespace UQ {
namespace {

using namespace CacheBody;

constexpr char16_t kBodyRefused[] = u"body fails the table checks";
constexpr char16_t kNoMemoryForTable[] = u"out of memory for its table";

// Whether a table of `buckets` buckets (a power of two) may hold `items` in
// a cache file. Above CacheTableLoad::MaxItems a table is never left: every
// absent key's lookup would probe ever longer runs of occupied buckets.
// Below, a table may be far larger than its items: a writer that keeps its
// bucket count through erases (the table library's own does) saves such
// tables, and they must load. No lower bound on the items is needed: the
// body holds a bitmap for every group of buckets, so its length, checked
// exactly in ReadLayout, already bounds what the bucket count makes the
// table allocate to a small multiple of the body's own size.
bool BucketCountFitsItems(uint32_t buckets, uint32_t items) {
  return items <= CacheTableLoad::MaxItems(buckets);
}

// A body checked group by group as its items are placed: first its counts,
// lengths and bitmaps (ReadLayout), then each item once it lies where a
// lookup will look for it (CheckItem), then the items whose probe path runs
// past their own bucket (CheckDeferred). An item is placed when its key can
// be read at its group's base: in the table being built, or in the body
// itself when there is no table.
class BodyCheck {
 public:
  BodyCheck(size_t length, size_t entrySize) : length_(length), stride_(kKeyBytes + entrySize) {}
  BodyCheck(const BodyCheck&) = delete;
  BodyCheck& operator=(const BodyCheck&) = delete;

  // Reads the counts and the groups' metadata from `source` and checks the
  // magic, a power-of-two bucket count that fits the items, lengths in exact
  // proportion, each group's count equal to its bitmap's population and no
  // bit past the last bucket. Keeps a copy of the metadata (metadata()).
  // Throws std::bad_alloc when there is no memory for the groups.
  bool ReadLayout(Source* source) {
    const uint8_t* counts = source->Peek(kTableCountsBytes);
    if (counts == nullptr) return false;
    const uint32_t magic = GetU32BigEndian(counts);
    buckets_ = GetU32BigEndian(counts + 4);
    const uint32_t items = GetU32BigEndian(counts + 8);
    if (magic != kTableMagic || buckets_ == kEscape32 || items == kEscape32) return false;
    // Lookups mask the hash with the bucket count: it must be a power of two.
    if (buckets_ == 0 || (buckets_ & (buckets_ - 1)) != 0) return false;
    if (!BucketCountFitsItems(buckets_, items)) return false;
    const uint64_t groups = (uint64_t(buckets_) - 1) / kGroupBuckets + 1;
    const uint64_t expected = kTableCountsBytes + groups * kGroupMetaBytes + uint64_t(items) * stride_;
    if (expected != length_) return false;

    // The metadata is bounded by the body's length, checked just above.
    metadata_.resize(size_t(kTableCountsBytes + groups * kGroupMetaBytes));
    for (size_t at = 0; at < metadata_.size();) {
      const size_t take = std::min(metadata_.size() - at, Source::kMaxPeek);
      const uint8_t* bytes = source->Peek(take);
      if (bytes == nullptr) return false;
      std::memcpy(&metadata_[at], bytes, take);
      source->Consume(take);
      at += take;
    }
    groups_.resize(static_cast<size_t>(groups));
    const uint8_t* p = metadata_.data() + kTableCountsBytes;
    uint32_t counted = 0;
    for (uint64_t g = 0; g < groups; ++g, p += kGroupMetaBytes) {
      const uint32_t count = uint32_t(p[0]) << 8 | p[1];
      uint64_t word = 0;
      for (uint64_t byte = 0; byte < kGroupBitmapBytes; ++byte) word |= uint64_t(p[2 + byte]) << (8 * byte);
      const uint64_t validBits = std::min<uint64_t>(kGroupBuckets, buckets_ - g * kGroupBuckets);
      if (validBits < 64 && (word >> validBits) != 0) return false;  // a bucket past the table's end
      if (count != uint32_t(PopCount(word))) return false;
      groups_[g] = GroupBits{word, nullptr, counted, count};
      counted += count;  // at most 48 per group and buckets_ < 2^32: no overflow
    }
    if (counted != items) return false;
    itemCount_ = items;
    stepsLeft_ = uint64_t(items) * kMaxProbeStepsPerKey;
    return true;
  }

  // Group `g`'s first item lies at `base`, the others after it, stride()
  // bytes apart, each key in its item's first 16 bytes.
  void PlaceGroup(size_t g, const uint8_t* base) { groups_[g].base = base; }

  // Of the item in bucket `own`, with `key` and `hash`, placed along with
  // every item before it: true when the key is not zero and lies where a
  // lookup finds it. A lookup starts at the key's home bucket, hash &
  // (buckets - 1), and probes home + 1, + 2, + 3 ... (the library's
  // quadratic probing) until it meets the key or an empty bucket; so every
  // bucket before a key's own on that path must be occupied, and by another
  // key: a key met earlier on its own path is the same key stored twice. A
  // key a lookup cannot find would be stored again beside its twin, which
  // the next save then writes twice.
  //
  // The walks of a table the library built average about one step per key
  // and stay near the key's own bucket, in memory the pass has just
  // written; a crafted body can make them long, so the steps of all walks
  // together are bounded by kMaxProbeStepsPerKey per key on average, beyond
  // which the body is refused. The bound also caps what a lookup of a stored
  // key costs in the loaded table. A walk that reaches a bucket after `own`
  // (its path wraps around the table's end) waits for CheckDeferred.
  // Throws std::bad_alloc when there is no memory to note such a walk.
  bool CheckItem(uint32_t own, const uint8_t* key, uint32_t hash) {
    static const uint8_t kZeroKey[kKeyBytes] = {};
    if (std::memcmp(key, kZeroKey, kKeyBytes) == 0) return false;
    switch (Walk(own, key, hash, false)) {
      case WalkResult::kSound:
        return true;
      case WalkResult::kRefused:
        return false;
      case WalkResult::kLater:
        deferred_.push_back(Deferred{own, hash});
        return true;
    }
    return false;
  }

  // The walks CheckItem left for later, once every item is placed.
  bool CheckDeferred() {
    for (const Deferred& d : deferred_) {
      if (Walk(d.own, ItemAt(d.own), d.hash, true) != WalkResult::kSound) return false;
    }
    return true;
  }

  // Hashes the `count` items from item `first` on, whose bytes lie at
  // `bytes`, stride() apart: a run of whole groups (RunFrom) at once, so
  // that nearly every key goes through the eight-key routine.
  void HashRun(uint32_t first, const uint8_t* bytes, uint32_t count) {
    hashedFrom_ = first;
    Md5KeyHash::Md5KeyHashValues(bytes, stride_, count, hashes_);
  }
  // The hash of item `first` and those after it in the last run hashed.
  const uint32_t* HashesOf(uint32_t first) const { return hashes_ + (first - hashedFrom_); }
  // The items, from group `g` on, that make one run: whole groups, at most
  // kHashRun items unless group `g` alone has more.
  uint32_t RunFrom(size_t g) const {
    uint32_t run = 0;
    for (size_t h = g; h < groups_.size() && run + groups_[h].count <= kHashRun; ++h) run += groups_[h].count;
    return std::max(run, groups_[g].count);
  }

  size_t groupCount() const { return groups_.size(); }
  uint32_t GroupItemCount(size_t g) const { return groups_[g].count; }
  uint32_t GroupFirstItem(size_t g) const { return groups_[g].firstItem; }
  uint64_t GroupWord(size_t g) const { return groups_[g].word; }
  uint32_t itemCount() const { return itemCount_; }
  size_t stride() const { return stride_; }
  const std::vector<uint8_t>& metadata() const { return metadata_; }

  static constexpr uint32_t kHashRun = 512;

 private:
  static constexpr uint64_t kMaxProbeStepsPerKey = 32;

  enum class WalkResult { kSound, kRefused, kLater };

  // One group's occupancy: bit i set when bucket 48 g + i holds an item;
  // where its items are placed (null until then); the index of its first
  // item among all items; its item count.
  struct GroupBits {
    uint64_t word;
    const uint8_t* base;
    uint32_t firstItem;
    uint32_t count;
  };
  struct Deferred {
    uint32_t own;
    uint32_t hash;
  };

  // The walk from the key's home to `own`. Before every item is placed
  // (`allPlaced` false) it stops at the first bucket after `own` and gives
  // back the steps it took, which the walk in CheckDeferred takes again.
  WalkResult Walk(uint32_t own, const uint8_t* key, uint32_t hash, bool allPlaced) {
    const uint32_t mask = buckets_ - 1;
    uint64_t steps = 0;
    uint32_t probes = 0;
    for (uint32_t b = hash & mask; b != own; b = (b + ++probes) & mask) {
      if (!allPlaced && b > own) {
        stepsLeft_ += steps;
        return WalkResult::kLater;
      }
      const uint8_t* other = ItemAt(b);
      if (other == nullptr || std::memcmp(other, key, kKeyBytes) == 0) return WalkResult::kRefused;
      if (stepsLeft_-- == 0) return WalkResult::kRefused;
      ++steps;
    }
    return WalkResult::kSound;
  }

  // The placed item in bucket `b`, or null when the bucket is empty.
  const uint8_t* ItemAt(uint32_t b) const {
    const GroupBits& group = groups_[b / kGroupBuckets];
    const uint32_t bit = b % kGroupBuckets;
    if (((group.word >> bit) & 1) == 0) return nullptr;
    const uint64_t below = group.word & ((uint64_t(1) << bit) - 1);
    return group.base + size_t(PopCount(below)) * stride_;
  }

  size_t length_;
  size_t stride_;
  uint32_t buckets_ = 0;
  uint32_t itemCount_ = 0;
  std::vector<uint8_t> metadata_;
  std::vector<GroupBits> groups_;
  std::vector<Deferred> deferred_;
  uint64_t stepsLeft_ = 0;
  // Hashes of the last run, whose first item is item hashedFrom_.
  uint32_t hashes_[kHashRun + kGroupBuckets];
  uint32_t hashedFrom_ = 0;
};

// The INPUT of the table's deserialization: the body's metadata, which
// ReadLayout has found sound.
class MetadataReader {
 public:
  explicit MetadataReader(const std::vector<uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()) {}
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

// Where the deserialization of one body stands. The table asks for its
// items in table order, group by group; they are taken from the source in
// runs of whole groups, hashed a run at a time.
struct BuildCursor {
  BodyCheck* check;
  Source* source;
  size_t group = 0;              // the group being filled
  size_t nextGroup = 0;          // the first group not entered yet
  uint64_t word = 0;             // its buckets still to fill
  uint32_t left = 0;             // its items still to fill
  uint32_t item = 0;             // the index of the next item among all items
  const uint8_t* run = nullptr;  // the bytes of the current run's first item
  uint32_t runFirst = 0;         // the index of that item
  uint32_t runCount = 0;
  bool failed = false;

  // Moves to the next group that has items, taking a new run from the
  // source when its items are not in the current one.
  void EnterGroup() {
    while (nextGroup < check->groupCount() && check->GroupItemCount(nextGroup) == 0) ++nextGroup;
    if (nextGroup == check->groupCount()) {
      failed = true;
      return;
    }
    group = nextGroup++;
    left = check->GroupItemCount(group);
    word = check->GroupWord(group);
    if (item + left > runFirst + runCount) {
      source->Consume(size_t(runCount) * check->stride());
      const uint32_t count = check->RunFrom(group);
      run = source->Peek(size_t(count) * check->stride());
      if (run == nullptr) {
        failed = true;
        return;
      }
      runFirst = item;
      runCount = count;
      check->HashRun(runFirst, run, runCount);
    }
  }
  // The bytes of the next item, taken.
  const uint8_t* NextBytes() { return run + size_t(item - runFirst) * check->stride(); }
  // Passes over the rest of the last run once every item is filled.
  void Finish() { source->Consume(size_t(runCount) * check->stride()); }
};

// Deserializer of one bucket into the table's raw storage: key and entry
// are decoded straight into the bucket, nothing is allocated; then the item
// is checked where it lies. It always constructs the bucket and succeeds,
// so that every bucket the table holds afterwards is initialised; once the
// body failed a check, the buckets get zero keys and the caller discards the
// table.
template <typename Entry>
struct EntryReader {
  static constexpr size_t kWriteAhead = 2048;  // bytes: a few groups ahead
  typedef std::pair<const Md5Key, Entry> Item;
  static_assert(sizeof(Item) == kKeyBytes + EntryCodec<Entry>::kSize,
                "an item is as long in memory as on disk");

  BuildCursor* cursor;
  template <typename INPUT>
  bool operator()(INPUT*, Item* slot) const {
    BuildCursor& c = *cursor;
    if (!c.failed && c.left == 0) c.EnterGroup();
    if (c.failed) {
      new (slot) Item(Md5Key::Zero(), Entry{});
      return true;
    }
    const uint8_t* bytes = c.NextBytes();
    Md5Key key;
    std::memcpy(key.bytes, bytes, kKeyBytes);
    Entry entry{};
    EntryCodec<Entry>::Decode(bytes + kKeyBytes, &entry);
    new (slot) Item(key, entry);
    const auto* placed = reinterpret_cast<const uint8_t*>(slot);
    if (c.left == c.check->GroupItemCount(c.group)) c.check->PlaceGroup(c.group, placed);
    // The groups' blocks were taken one after another just before: the
    // memory after this item is most likely where the next groups' items
    // go, so it is asked for ahead of the writes.
    Platform::Prefetch(placed + kWriteAhead, /*forWrite=*/true);
    const uint32_t own = uint32_t(c.group * kGroupBuckets) + LowestBit(c.word);
    const uint32_t hash = c.check->HashesOf(c.item)[0];
    // The key is read from the source's bytes, already in the processor's
    // cache, rather than back from the bucket just written.
    if (!c.check->CheckItem(own, bytes, hash)) c.failed = true;
    c.word &= c.word - 1;
    --c.left;
    ++c.item;
    return true;
  }
};

// The items of a body in memory, placed where they lie: the check without a
// table.
bool CheckInPlace(BodyCheck* check, Source* source) {
  const size_t stride = check->stride();
  for (size_t g = 0; g < check->groupCount();) {
    const uint32_t runFirst = check->GroupFirstItem(g);
    const uint32_t count = check->RunFrom(g);
    const uint8_t* run = source->Peek(size_t(count) * stride);
    if (run == nullptr) return false;
    check->HashRun(runFirst, run, count);
    const uint32_t* hashes = check->HashesOf(runFirst);
    uint32_t done = 0;  // items of the run checked
    do {
      check->PlaceGroup(g, run + size_t(done) * stride);
      for (uint64_t word = check->GroupWord(g); word != 0; word &= word - 1, ++done) {
        const uint32_t own = uint32_t(g * kGroupBuckets) + LowestBit(word);
        if (!check->CheckItem(own, run + size_t(done) * stride, hashes[done])) return false;
      }
      ++g;
    } while (g < check->groupCount() && done + check->GroupItemCount(g) <= count);
    source->Consume(size_t(count) * stride);
  }
  return check->CheckDeferred();
}

// A body in memory as a source.
class MemorySource : public Source {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* Peek(size_t n) override {
    return data_ != nullptr && n <= size_ - pos_ ? data_ + pos_ : nullptr;
  }
  void Consume(size_t n) override { pos_ += n; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

template <typename Table, typename Entry>
Status Build(Source* source, size_t length, Table* table) {
  try {
    BodyCheck check(length, EntryCodec<Entry>::kSize);
    if (!check.ReadLayout(source)) return Status::Error(kBodyRefused);
    BuildCursor cursor{&check, source};
    MetadataReader metadata(check.metadata());
    if (!table->Unserialize(EntryReader<Entry>{&cursor}, &metadata) || cursor.failed ||
        cursor.item != check.itemCount()) {
      return Status::Error(kBodyRefused);
    }
    cursor.Finish();
    if (!check.CheckDeferred()) return Status::Error(kBodyRefused);
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(kNoMemoryForTable);
  }
}

template <typename Table, typename Entry>
Status ReadTable(const uint8_t* body, size_t length, Table* table) {
  try {
    Table fresh;
    MemorySource source(body, length);
    const Status status = Build<Table, Entry>(&source, length, &fresh);
    if (status) table->swap(fresh);  // what the table held before goes with `fresh`
    return status;
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(kNoMemoryForTable);
  }
}

}  // namespace

Status ValidateCacheBody(const uint8_t* body, size_t length, size_t entrySize) {
  try {
    BodyCheck check(length, entrySize);
    MemorySource source(body, length);
    if (!check.ReadLayout(&source) || !CheckInPlace(&check, &source)) return Status::Error(kBodyRefused);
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

namespace CacheBody {

Status BuildTable(Source* source, size_t length, UQAvCacheImpl::WhiteTable* table) {
  return Build<UQAvCacheImpl::WhiteTable, WhiteCacheEntry>(source, length, table);
}

Status BuildTable(Source* source, size_t length, UQAvCacheImpl::BlackTable* table) {
  return Build<UQAvCacheImpl::BlackTable, BlackCacheEntry>(source, length, table);
}

}  // namespace CacheBody
}  // namespace UQ
