// Reading a cache file body: the checks that make a body safe to use as a
// table, and the building of the table, in one pass over the buckets.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/bits.h"
#include "cache/cachefile.h"
#include "cache/cachefile_codec.h"
#include "cache/cachefile_source.h"
#include "cache/cachefilecheck.h"
#include "cache/cachetable.h"
#include "platform/processor.h"

namespace UQ {
namespace {

using namespace CacheBody;

constexpr char16_t kNoMemoryForTable[] = u"hold its table";

// Notes `check` as the reason the body is refused, unless one is noted
// already: the first check that fails is the one named. False, for the
// caller to return.
bool Refuse(CacheFileCheck* why, const CacheFileCheck& check) {
  if (why->passed()) *why = check;
  return false;
}

// The refusal of a body for the check noted in `why`; one noted nowhere
// (a source that failed: it knows why) is kTableOther.
Status Refused(CacheFileCheck* why) {
  Refuse(why, CacheFileCheck::Failed(CacheFileCheckId::kTableOther));
  return why->ToStatus();
}

CacheFileCheck AtPlace(CacheFileCheck check, uint64_t at) {
  check.at = at;
  return check;
}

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

// The counts of a body (its first kTableCountsBytes bytes).
struct BodyCounts {
  uint32_t buckets = 0;
  uint32_t items = 0;
  uint64_t groups = 0;
};

// Checks the magic, a power-of-two bucket count that fits the items, and a
// body `length` in exact proportion to the counts for items of `stride`
// bytes. A failed check is noted in `why`.
bool ReadCounts(const uint8_t* bytes, size_t length, size_t stride, BodyCounts* counts, CacheFileCheck* why) {
  using Id = CacheFileCheckId;
  const uint32_t magic = GetU32BigEndian(bytes);
  const uint32_t buckets = GetU32BigEndian(bytes + 4);
  const uint32_t items = GetU32BigEndian(bytes + 8);
  if (magic != kTableMagic) return Refuse(why, CacheFileCheck::Failed(Id::kTableMagic, magic, kTableMagic));
  // Lookups mask the hash with the bucket count: it must be a power of two
  // (the escape to the 8-byte form is none).
  if (buckets == kEscape32 || buckets == 0 || (buckets & (buckets - 1)) != 0) {
    return Refuse(why, CacheFileCheck::Failed(Id::kBucketCount, buckets));
  }
  if (items == kEscape32 || !BucketCountFitsItems(buckets, items)) {
    return Refuse(why, CacheFileCheck::Failed(Id::kTableLoad, items, CacheTableLoad::MaxItems(buckets)));
  }
  const uint64_t groups = (uint64_t(buckets) - 1) / kGroupBuckets + 1;
  const uint64_t expected = kTableCountsBytes + groups * kGroupMetaBytes + uint64_t(items) * stride;
  if (expected != length) return Refuse(why, CacheFileCheck::Failed(Id::kTableLength, length, expected));
  counts->buckets = buckets;
  counts->items = items;
  counts->groups = groups;
  return true;
}

// Checks the metadata of group `g` at `p`: a count equal to its bitmap's
// population and no bit past the table's last bucket. Gives back the bitmap
// (bit i: bucket 48 g + i) and the count. A failed check is noted in `why`.
bool ReadGroupMeta(const uint8_t* p, uint64_t g, uint32_t buckets, uint64_t* word, uint32_t* count,
                   CacheFileCheck* why) {
  using Id = CacheFileCheckId;
  *count = uint32_t(p[0]) << 8 | p[1];
  uint64_t bits = 0;
  for (uint64_t byte = 0; byte < kGroupBitmapBytes; ++byte) bits |= uint64_t(p[2 + byte]) << (8 * byte);
  const uint64_t validBits = std::min<uint64_t>(kGroupBuckets, buckets - g * kGroupBuckets);
  if (validBits < 64 && (bits >> validBits) != 0) {  // a bucket past the table's end
    return Refuse(why, AtPlace(CacheFileCheck::Failed(Id::kBucketPastEnd, 0, buckets), g));
  }
  *word = bits;
  const uint32_t population = uint32_t(PopCount(bits));
  if (*count != population) {
    return Refuse(why, AtPlace(CacheFileCheck::Failed(Id::kGroupCount, *count, population), g));
  }
  return true;
}

// The items of one run of at most kMaxRun, noted as they are placed: those
// that must walk (ProbeCheck), as they do not lie in their home bucket, and
// whether a key is all zero. Noting takes no branch, so that the walks
// (about one item in four in a table the library built) are the only
// branches of the check whose outcome the processor cannot foresee.
struct RunNotes {
  static constexpr uint32_t kMaxRun = 512 + kGroupBuckets;

  uint32_t walkers[kMaxRun];  // indices in the run
  uint32_t walking = 0;
  uint64_t zero = 0;  // not 0 once a key is all zero

  // Item `i` of the run, its key at `key`, in bucket `own` of a table whose
  // bucket count is `mask` + 1, with hash `hash`.
  UQ_ALWAYS_INLINE void Note(uint32_t i, const uint8_t* key, uint32_t own, uint32_t hash, uint32_t mask) {
    uint64_t halves[2];
    std::memcpy(halves, key, sizeof(halves));
    zero |= uint64_t((halves[0] | halves[1]) == 0);
    walkers[walking] = i;
    walking += uint32_t(((hash & mask) ^ own) != 0);
  }
  void Clear() {
    walking = 0;
    zero = 0;
  }
};

// Of each item, placed along with every item before it: true when the key
// is not zero and lies where a lookup finds it. A lookup starts at the key's
// home bucket, hash & (buckets - 1), and probes home + 1, + 2, + 3 ... (the
// library's quadratic probing) until it meets the key or an empty bucket; so
// every bucket before a key's own on that path must be occupied, and by
// another key: a key met earlier on its own path is the same key stored
// twice. A key a lookup cannot find would be stored again beside its twin,
// which the next save then writes twice.
//
// The walks of a table the library built average about one step per key
// and stay near the key's own bucket, in memory the pass has just written; a
// crafted body can make them long, so the steps of all walks together are
// bounded by kMaxProbeStepsPerKey per key on average, beyond which the body
// is refused. The bound also caps what a lookup of a stored key costs in the
// loaded table. A walk that reaches a bucket after the item's own (its path
// wraps around the table's end) waits for CheckDeferred.
//
// `Layout` tells where the placed items lie: ItemAt<Bits>(b), the key bytes
// of the item in bucket b, or null when the bucket is empty.
template <typename Layout>
class ProbeCheck {
 public:
  // A refused item is noted in `why`, which must outlive the check.
  ProbeCheck(const Layout* layout, uint32_t buckets, uint32_t items, CacheFileCheck* why)
      : layout_(layout),
        buckets_(buckets),
        stepsLeft_(uint64_t(items) * kMaxProbeStepsPerKey),
        stepBound_(stepsLeft_),
        why_(why) {}
  ProbeCheck(const ProbeCheck&) = delete;
  ProbeCheck& operator=(const ProbeCheck&) = delete;

  // Checks the items of one run, every one of them placed, that `notes`
  // noted: item i has its key at keys + i * stride, its bucket owns[i] and
  // its hash hashes[i]. Only the walkers are walked. Throws std::bad_alloc
  // when there is no memory to note a walk for later.
  //
  // The walks count the bits of occupancy words, which the processor's own
  // instruction does where it has one: the walks are then compiled for it.
  bool CheckRun(const uint8_t* keys, size_t stride, const uint32_t* owns, const uint32_t* hashes,
                const RunNotes& notes) {
    if (notes.zero != 0) return Refuse(why_, CacheFileCheck::Failed(CacheFileCheckId::kZeroKey));
#if defined(UQ_HAVE_POPCNT_TARGET)
    if (Platform::ProcessorHasPopCount()) return CheckRunCountingBits(keys, stride, owns, hashes, notes);
#endif
    return CheckRunWith<SoftwareBitCount>(keys, stride, owns, hashes, notes);
  }

  // The walks CheckRun left for later, once every item is placed.
  bool CheckDeferred() {
    for (const Deferred& d : deferred_) {
      const uint8_t* key = layout_->template ItemAt<SoftwareBitCount>(d.own);
      if (Walk<SoftwareBitCount>(d.own, key, d.hash, true) != WalkResult::kSound) return false;
    }
    return true;
  }

 private:
  static constexpr uint64_t kMaxProbeStepsPerKey = 32;

  enum class WalkResult { kSound, kRefused, kLater };
  struct Deferred {
    uint32_t own;
    uint32_t hash;
  };

  UQ_TARGET_POPCNT bool CheckRunCountingBits(const uint8_t* keys, size_t stride, const uint32_t* owns,
                                             const uint32_t* hashes, const RunNotes& notes) {
    return CheckRunWith<ProcessorBitCount>(keys, stride, owns, hashes, notes);
  }

  // CheckRun with `Bits` counting the bits; inlined into its callers, so
  // that it is compiled for the instruction set each of them is.
  template <typename Bits>
  UQ_ALWAYS_INLINE bool CheckRunWith(const uint8_t* keys, size_t stride, const uint32_t* owns,
                                     const uint32_t* hashes, const RunNotes& notes) {
    for (uint32_t w = 0; w < notes.walking; ++w) {
      const uint32_t i = notes.walkers[w];
      switch (Walk<Bits>(owns[i], keys + size_t(i) * stride, hashes[i], false)) {
        case WalkResult::kSound:
          break;
        case WalkResult::kRefused:
          return false;
        case WalkResult::kLater:
          deferred_.push_back(Deferred{owns[i], hashes[i]});
          break;
      }
    }
    return true;
  }

  // The walk from the key's home to `own`. Before every item is placed
  // (`allPlaced` false) it stops at the first bucket after `own` and gives
  // back the steps it took, which the walk in CheckDeferred takes again.
  template <typename Bits>
  UQ_ALWAYS_INLINE WalkResult Walk(uint32_t own, const uint8_t* key, uint32_t hash, bool allPlaced) {
    const uint32_t mask = buckets_ - 1;
    uint64_t steps = 0;
    uint32_t probes = 0;
    for (uint32_t b = hash & mask; b != own; b = (b + ++probes) & mask) {
      if (!allPlaced && b > own) {
        stepsLeft_ += steps;
        return WalkResult::kLater;
      }
      const uint8_t* other = layout_->template ItemAt<Bits>(b);
      if (other == nullptr) return RefuseWalk(CacheFileCheckId::kKeyUnreachable, own);
      if (std::memcmp(other, key, kKeyBytes) == 0) return RefuseWalk(CacheFileCheckId::kKeyTwice, own);
      if (stepsLeft_-- == 0) {
        Refuse(why_, CacheFileCheck::Failed(CacheFileCheckId::kProbeSteps, 0, stepBound_));
        return WalkResult::kRefused;
      }
      ++steps;
    }
    return WalkResult::kSound;
  }

  WalkResult RefuseWalk(CacheFileCheckId id, uint32_t own) {
    Refuse(why_, AtPlace(CacheFileCheck::Failed(id), own));
    return WalkResult::kRefused;
  }

  const Layout* layout_;
  uint32_t buckets_;
  std::vector<Deferred> deferred_;
  uint64_t stepsLeft_;
  uint64_t stepBound_;   // what stepsLeft_ starts at
  CacheFileCheck* why_;  // not owned
};

// A whole body in memory, checked where it lies: first its counts, lengths
// and bitmaps (ReadLayout), then each item (ProbeCheck). An item is placed
// when its key can be read at its group's base in the body.
class InPlaceCheck {
 public:
  InPlaceCheck(size_t length, size_t entrySize) : length_(length), stride_(kKeyBytes + entrySize) {}
  InPlaceCheck(const InPlaceCheck&) = delete;
  InPlaceCheck& operator=(const InPlaceCheck&) = delete;

  // Reads the counts and the groups' metadata from `source` and checks them
  // (ReadCounts, ReadGroupMeta, the counts adding up to the items). Throws
  // std::bad_alloc when there is no memory for the groups' records.
  bool ReadLayout(Source* source) {
    const uint8_t* bytes = source->Peek(kTableCountsBytes);
    if (bytes == nullptr) return Refuse(&why_, CacheFileCheck::Failed(CacheFileCheckId::kTableOther));
    if (!ReadCounts(bytes, length_, stride_, &counts_, &why_)) return false;
    source->Consume(kTableCountsBytes);
    groups_.resize(static_cast<size_t>(counts_.groups));
    uint32_t counted = 0;
    for (uint64_t g = 0; g < counts_.groups; ++g) {
      const uint8_t* p = source->Peek(kGroupMetaBytes);
      uint64_t word = 0;
      uint32_t count = 0;
      if (p == nullptr) return Refuse(&why_, CacheFileCheck::Failed(CacheFileCheckId::kTableOther));
      if (!ReadGroupMeta(p, g, counts_.buckets, &word, &count, &why_)) return false;
      source->Consume(kGroupMetaBytes);
      groups_[g] = GroupBits{word, nullptr, counted, count};
      counted += count;  // at most 48 per group and buckets < 2^32: no overflow
    }
    if (counted != counts_.items) {
      return Refuse(&why_, CacheFileCheck::Failed(CacheFileCheckId::kItemCount, counted, counts_.items));
    }
    probes_.reset(new ProbeCheck<InPlaceCheck>(this, counts_.buckets, counts_.items, &why_));
    return true;
  }

  // Checks every item of the body, read from `source` after the layout.
  bool CheckItems(Source* source) {
    for (size_t g = 0; g < groups_.size();) {
      const uint32_t count = RunFrom(g);
      const uint8_t* run = source->Peek(size_t(count) * stride_);
      if (run == nullptr) return Refuse(&why_, CacheFileCheck::Failed(CacheFileCheckId::kTableOther));
      Md5KeyHash::Md5KeyHashValues(run, stride_, count, hashes_);
      uint32_t done = 0;  // items of the run placed
      do {
        groups_[g].base = run + size_t(done) * stride_;
        for (uint64_t word = groups_[g].word; word != 0; word &= word - 1, ++done) {
          owns_[done] = uint32_t(g * kGroupBuckets) + LowestBit(word);
          notes_.Note(done, run + size_t(done) * stride_, owns_[done], hashes_[done], counts_.buckets - 1);
        }
        ++g;
      } while (g < groups_.size() && done + groups_[g].count <= count);
      if (!probes_->CheckRun(run, stride_, owns_, hashes_, notes_)) return false;
      notes_.Clear();
      source->Consume(size_t(count) * stride_);
    }
    return probes_->CheckDeferred();
  }

  // The first check that failed; passed while none did.
  const CacheFileCheck& refusal() const { return why_; }

  // The placed item in bucket `b`, or null when the bucket is empty; `Bits`
  // counts the bits of its group's occupancy below it.
  template <typename Bits>
  UQ_ALWAYS_INLINE const uint8_t* ItemAt(uint32_t b) const {
    const GroupBits& group = groups_[b / kGroupBuckets];
    const uint32_t bit = b % kGroupBuckets;
    if (((group.word >> bit) & 1) == 0) return nullptr;
    const uint64_t below = group.word & ((uint64_t(1) << bit) - 1);
    return group.base + size_t(Bits::Count(below)) * stride_;
  }

 private:
  static constexpr uint32_t kHashRun = 512;

  // The items, from group `g` on, that make one run: whole groups, at most
  // kHashRun items unless group `g` alone has more (it has at most 48).
  uint32_t RunFrom(size_t g) const {
    uint32_t run = 0;
    for (size_t h = g; h < groups_.size() && run + groups_[h].count <= kHashRun; ++h) run += groups_[h].count;
    return std::max(run, groups_[g].count);
  }

  // One group's occupancy (bit i set when bucket 48 g + i holds an item),
  // where its items lie in the body (null until they are read), the index
  // of its first item among all items and its item count.
  struct GroupBits {
    uint64_t word;
    const uint8_t* base;
    uint32_t firstItem;
    uint32_t count;
  };

  size_t length_;
  size_t stride_;
  CacheFileCheck why_;  // the first check that failed
  BodyCounts counts_;
  std::vector<GroupBits> groups_;
  std::unique_ptr<ProbeCheck<InPlaceCheck>> probes_;
  uint32_t hashes_[kHashRun + kGroupBuckets];
  uint32_t owns_[kHashRun + kGroupBuckets];  // each item's bucket
  RunNotes notes_;
  static_assert(kHashRun + kGroupBuckets <= RunNotes::kMaxRun, "a run fits its notes");
};

// The INPUT of the table's deserialization: the body's counts and its
// groups' metadata straight from the source, each group checked
// (ReadGroupMeta, and no more items than the counts promise) before the
// table sees its bytes and allocates for them. Nothing is kept but the
// running count, so a body of many empty groups costs no more than the
// table it describes.
class CheckedMetadata {
 public:
  // `counts` are the body's first bytes, which ReadCounts found sound. A
  // failed check is noted in `why`, which must outlive this.
  CheckedMetadata(Source* source, const uint8_t* counts, const BodyCounts& checked, CacheFileCheck* why)
      : source_(source), counts_(checked), why_(why) {
    std::memcpy(countBytes_, counts, sizeof(countBytes_));
  }
  CheckedMetadata(const CheckedMetadata&) = delete;
  CheckedMetadata& operator=(const CheckedMetadata&) = delete;

  size_t Read(void* out, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i, ++pos_) {
      if (pos_ < kTableCountsBytes) {
        p[i] = countBytes_[pos_];
        continue;
      }
      const uint64_t g = (pos_ - kTableCountsBytes) / kGroupMetaBytes;
      const uint64_t at = (pos_ - kTableCountsBytes) % kGroupMetaBytes;
      if (at == 0 && !TakeGroup(g)) return i;
      p[i] = group_[at];
    }
    return n;
  }

  // Every group was read and their counts add up to the items.
  bool complete() const { return groupsRead_ == counts_.groups && itemsSeen_ == counts_.items; }
  // The check that fails when the metadata is not complete.
  CacheFileCheck Incomplete() const {
    return CacheFileCheck::Failed(CacheFileCheckId::kItemCount, itemsSeen_, counts_.items);
  }

 private:
  bool TakeGroup(uint64_t g) {
    if (failed_ || g >= counts_.groups) return false;
    const uint8_t* bytes = source_->Peek(kGroupMetaBytes);
    uint64_t word = 0;
    uint32_t count = 0;
    if (bytes == nullptr) {
      Refuse(why_, CacheFileCheck::Failed(CacheFileCheckId::kTableOther));
    } else if (!ReadGroupMeta(bytes, g, counts_.buckets, &word, &count, why_)) {
      // noted by ReadGroupMeta
    } else if (count > counts_.items - itemsSeen_) {
      Refuse(why_, CacheFileCheck::Failed(CacheFileCheckId::kItemCount, uint64_t(itemsSeen_) + count,
                                          counts_.items));
    } else {
      std::memcpy(group_, bytes, sizeof(group_));
      source_->Consume(kGroupMetaBytes);
      itemsSeen_ += count;
      ++groupsRead_;
      return true;
    }
    failed_ = true;
    return false;
  }

  Source* source_;
  BodyCounts counts_;
  CacheFileCheck* why_;  // not owned
  uint8_t countBytes_[kTableCountsBytes];
  uint8_t group_[kGroupMetaBytes] = {};
  uint64_t pos_ = 0;
  uint64_t groupsRead_ = 0;
  uint32_t itemsSeen_ = 0;
  bool failed_ = false;
};

// Where the items of the table being built lie: in its own groups. The
// occupancy of the groups the build entered last is kept at hand, since the
// walks of the probe check look there; older ones are asked of the table.
template <typename Table>
class TableLayout {
 public:
  explicit TableLayout(const Table* table) : table_(table) {
    for (Recent& r : recent_) r.group = ~uint64_t(0);
  }
  // Once the table has read the metadata (its groups are all there).
  void Start() { groups_ = table_->groupsForReading(); }
  decltype(std::declval<const Table&>().groupsForReading()) groups() const { return groups_; }
  // Group `g` has occupancy `word` and its items at `items`.
  void Enter(uint64_t g, uint64_t word, const uint8_t* items) {
    recent_[g % kRecent] = Recent{g, word, items};
  }

  template <typename Bits>
  UQ_ALWAYS_INLINE const uint8_t* ItemAt(uint32_t b) const {
    const uint64_t g = b / kGroupBuckets;
    const Recent& r = recent_[g % kRecent];
    const bool recent = r.group == g;
    const uint64_t word = recent ? r.word : Table::GroupWord(groups_[g]);
    const uint32_t bit = b % kGroupBuckets;
    if (((word >> bit) & 1) == 0) return nullptr;
    const uint64_t below = word & ((uint64_t(1) << bit) - 1);
    const uint8_t* items = recent ? r.items : reinterpret_cast<const uint8_t*>(&*groups_[g].nonempty_begin());
    return items + size_t(Bits::Count(below)) * kItemBytes;
  }

 private:
  static constexpr size_t kRecent = 1024;
  static constexpr size_t kItemBytes = sizeof(typename Table::value_type);
  struct Recent {
    uint64_t group;
    uint64_t word;
    const uint8_t* items;
  };
  const Table* table_;
  decltype(std::declval<const Table&>().groupsForReading()) groups_{};
  Recent recent_[kRecent];
};

// Fills the groups of the table being built as the table hands them over,
// one group at a time in table order, from the body's items: they are
// taken from the source in runs of up to kHashRun items, hashed a run at a
// time, decoded straight into the group's buckets, and checked (ProbeCheck)
// a run at a time once every item of the run is placed, before their bytes
// are passed over. Every bucket handed over is constructed, also once the
// body failed (with zero keys: the caller then discards the table).
template <typename Table, typename Entry>
class GroupFiller {
 public:
  typedef typename Table::value_type Item;
  static_assert(sizeof(Item) == kKeyBytes + EntryCodec<Entry>::kSize,
                "an item is as long in memory as on disk");

  // A failed check is noted in `why`, which must outlive this.
  GroupFiller(Source* source, const CheckedMetadata* metadata, TableLayout<Table>* layout,
              ProbeCheck<TableLayout<Table>>* check, const BodyCounts& counts, CacheFileCheck* why)
      : source_(source), metadata_(metadata), layout_(layout), check_(check), counts_(counts), why_(why) {}
  GroupFiller(const GroupFiller&) = delete;
  GroupFiller& operator=(const GroupFiller&) = delete;

  // Group `g` with occupancy `word` and `count` unconstructed items at
  // `items` (CacheTable::UnserializeByGroup). False once the body failed.
  bool operator()(uint64_t g, uint64_t word, Item* items, size_t count) {
    size_t done = failed_ ? 0 : Fill(g, word, items, count);
    for (; done < count; ++done) new (items + done) Item(Md5Key::Zero(), Entry{});
    return !failed_;
  }

  // Once every group is filled: checks the last run and passes over it.
  // True when the body held every item and all were sound.
  bool Finish() {
    if (failed_ || !CheckRun()) return false;
    source_->Consume(size_t(runCount_) * kStride);
    if (item_ != counts_.items) {
      return Refuse(why_, CacheFileCheck::Failed(CacheFileCheckId::kItemCount, item_, counts_.items));
    }
    return true;
  }

 private:
  static constexpr uint32_t kHashRun = 512;
  static constexpr size_t kStride = kKeyBytes + EntryCodec<Entry>::kSize;
  static constexpr size_t kWriteAhead = 2048;  // bytes: a few groups ahead

  // Fills the group as far as the body lets it; the items constructed.
  size_t Fill(uint64_t g, uint64_t word, Item* items, size_t count) {
    if (!started_) {
      started_ = true;
      // The table read every group's metadata before it hands over a group.
      if (!metadata_->complete()) {
        Refuse(why_, metadata_->Incomplete());
        failed_ = true;
        return 0;
      }
      layout_->Start();
    }
    layout_->Enter(g, word, reinterpret_cast<const uint8_t*>(items));
    const uint32_t mask = counts_.buckets - 1;
    const uint32_t base = uint32_t(g * kGroupBuckets);
    size_t done = 0;
    while (done < count) {
      if (runAt_ == runCount_ && !NextRun()) {
        failed_ = true;
        return done;
      }
      const uint32_t take = uint32_t(std::min<size_t>(count - done, runCount_ - runAt_));
      const uint8_t* bytes = run_ + size_t(runAt_) * kStride;
      for (uint32_t k = 0; k < take; ++k, bytes += kStride, word &= word - 1) {
        const uint32_t at = runAt_ + k;
        const uint32_t own = base + LowestBit(word);
        owns_[at] = own;
        notes_.Note(at, bytes, own, hashes_[at], mask);
        Item* slot = items + done + k;
        Md5Key key;
        std::memcpy(key.bytes, bytes, kKeyBytes);
        // The entry is decoded where it lies: its fields are atomic, and a
        // copy of one decoded elsewhere would read each back from memory.
        Item* item = new (slot) Item(key, Entry{});
        EntryCodec<Entry>::Decode(bytes + kKeyBytes, &item->second);
        // The groups' blocks are taken one after another from the table's
        // arena: the memory after this item is where the next groups' items
        // go, so it is asked for ahead of the writes.
        Platform::Prefetch(reinterpret_cast<const uint8_t*>(slot) + kWriteAhead, /*forWrite=*/true);
      }
      runAt_ += take;
      item_ += take;
      done += take;
    }
    return done;
  }

  // Checks the run just placed, passes over it and takes the next one.
  bool NextRun() {
    if (!CheckRun()) return false;
    source_->Consume(size_t(runCount_) * kStride);
    const uint32_t count = std::min(kHashRun, counts_.items - item_);
    run_ = count == 0 ? nullptr : source_->Peek(size_t(count) * kStride);
    runCount_ = 0;
    runAt_ = 0;
    if (run_ == nullptr) return Refuse(why_, CacheFileCheck::Failed(CacheFileCheckId::kTableOther));
    Md5KeyHash::Md5KeyHashValues(run_, kStride, count, hashes_);
    runCount_ = count;
    return true;
  }

  bool CheckRun() {
    const bool sound = check_->CheckRun(run_, kStride, owns_, hashes_, notes_);
    notes_.Clear();
    return sound;
  }

  Source* source_;
  const CheckedMetadata* metadata_;
  TableLayout<Table>* layout_;
  ProbeCheck<TableLayout<Table>>* check_;
  BodyCounts counts_;
  CacheFileCheck* why_;  // not owned
  bool started_ = false;
  bool failed_ = false;
  uint32_t item_ = 0;             // items placed
  const uint8_t* run_ = nullptr;  // the bytes of the current run's first item
  uint32_t runCount_ = 0;         // items in the current run
  uint32_t runAt_ = 0;            // items of it placed
  uint32_t hashes_[kHashRun];
  uint32_t owns_[kHashRun];  // each item's bucket
  RunNotes notes_;
  static_assert(kHashRun <= RunNotes::kMaxRun, "a run fits its notes");
};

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

// The body's items checked in place, in memory: the check without a table.
bool CheckInPlace(InPlaceCheck* check, Source* source) {
  return check->ReadLayout(source) && check->CheckItems(source);
}

// Builds `table` from the body `source` reads. The check that failed, if
// one did, goes to `*why` (passed when the table was built or memory ran
// out); the refusal is built from it.
template <typename Table, typename Entry>
Status Build(Source* source, size_t length, Table* table, CacheFileCheck* why) {
  *why = CacheFileCheck();
  try {
    const size_t stride = kKeyBytes + EntryCodec<Entry>::kSize;
    const uint8_t* countBytes = source->Peek(kTableCountsBytes);
    BodyCounts counts;
    if (countBytes == nullptr || !ReadCounts(countBytes, length, stride, &counts, why)) return Refused(why);
    table->PrepareForItems(counts.items);  // the body's length vouches for them
    CheckedMetadata metadata(source, countBytes, counts, why);
    source->Consume(kTableCountsBytes);
    TableLayout<Table> layout(table);
    ProbeCheck<TableLayout<Table>> check(&layout, counts.buckets, counts.items, why);
    std::unique_ptr<GroupFiller<Table, Entry>> filler(
        new GroupFiller<Table, Entry>(source, &metadata, &layout, &check, counts, why));
    if (!table->UnserializeByGroup(*filler, &metadata) || !metadata.complete() || !filler->Finish() ||
        !check.CheckDeferred()) {
      if (!metadata.complete()) Refuse(why, metadata.Incomplete());
      return Refused(why);
    }
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    *why = CacheFileCheck();
    return Status::OutOfMemory(kNoMemoryForTable);
  }
}

template <typename Table, typename Entry>
Status ReadTable(const uint8_t* body, size_t length, Table* table, CacheFileCheck* refused) {
  CacheFileCheck why;
  Status status;
  try {
    Table fresh;
    MemorySource source(body, length);
    status = Build<Table, Entry>(&source, length, &fresh, &why);
    if (status.ok()) table->swap(fresh);  // what the table held before goes with `fresh`
  } catch (const std::bad_alloc&) {
    why = CacheFileCheck();
    status = Status::OutOfMemory(kNoMemoryForTable);
  }
  if (refused != nullptr) *refused = why;
  return status;
}

}  // namespace

Status ValidateCacheBody(const uint8_t* body, size_t length, size_t entrySize) {
  try {
    InPlaceCheck check(length, entrySize);
    MemorySource source(body, length);
    if (!CheckInPlace(&check, &source)) {
      CacheFileCheck why = check.refusal();
      return Refused(&why);
    }
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(kNoMemoryForTable);
  }
}

Status ReadWhiteTable(const uint8_t* body, size_t length, UQAvCacheImpl::WhiteTable* table,
                      CacheFileCheck* refused) {
  return ReadTable<UQAvCacheImpl::WhiteTable, WhiteCacheEntry>(body, length, table, refused);
}

Status ReadBlackTable(const uint8_t* body, size_t length, UQAvCacheImpl::BlackTable* table,
                      CacheFileCheck* refused) {
  return ReadTable<UQAvCacheImpl::BlackTable, BlackCacheEntry>(body, length, table, refused);
}

namespace CacheBody {

Status BuildTable(Source* source, size_t length, UQAvCacheImpl::WhiteTable* table) {
  CacheFileCheck why;
  return Build<UQAvCacheImpl::WhiteTable, WhiteCacheEntry>(source, length, table, &why);
}

Status BuildTable(Source* source, size_t length, UQAvCacheImpl::BlackTable* table) {
  CacheFileCheck why;
  return Build<UQAvCacheImpl::BlackTable, BlackCacheEntry>(source, length, table, &why);
}

}  // namespace CacheBody
}  // namespace UQ
