// One cache table: the digests of one cache mapped to their entries, in the
// sparsehash's sparse table, with the all-zero digest as deleted key.
//
// Sparsehash rehashes by moving bucket groups out of the old table into the
// new one; an allocation failure in the middle of that move loses entries.
// CacheTable therefore never lets sparsehash rehash by itself (it never
// shrinks, and grows only when completely full, which never happens) and
// rehashes itself by copy into a fresh table, swapped in only when complete.
// It applies sparsehash's default policy itself — grow past 0.8 of the
// buckets, counting deleted buckets as used; shrink below 0.32 on the insert
// after an erase; never below 32 buckets — and picks the same bucket counts
// sparsehash would for the same operations. One addition: Serialize first
// makes the shrink decision sparsehash makes on the insert after an erase
// (or on resize(0)), so that a written table is never out of proportion to
// its items and a reader can refuse bodies that are (see CacheTableLoad).
// A file is therefore not always the one a table rebuilt from the same
// entries would give: trimming erases in place, and the save squashes the
// deleted buckets into a table shrunk from the bucket count it had, which
// may be larger than that of a table built by inserting the survivors into
// an empty one (a body's bucket order follows its bucket count). Any reader
// of the format loads it: every bucket count is a power of two with at most
// 0.8 of the buckets occupied.
//
// The entries live inside the table's bucket groups, beside their keys: no
// heap block per entry. An entry's address holds only until the next change
// of the table (groups are reallocated as they fill, and moved when the
// table compacts). The groups' items live in the table's own TableArena: a
// rehash builds the new table in a fresh arena and drops the old one whole,
// and an insert first compacts the table when the blocks freed by growing
// groups, waiting for reuse, pass an eighth of the live bytes (and
// kMinCompactBytes), so that a table filled by many stores holds about the
// memory of one loaded from a file.
//
// Every change either happens whole or throws std::bad_alloc with the table
// unchanged (also for a table too large to address, which no memory could
// hold); erase, clear and swap never throw. Not thread-safe: changes need the cache lock exclusively; finds,
// iteration and Serialize (after PrepareToWrite) change nothing, so they may
// run on many threads under a shared hold.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <sparsehash/sparse_hash_map>
#include <utility>

#include "base/bits.h"
#include "base/threadslot.h"
#include "cache/cacheentry.h"
#include "cache/tableallocator.h"
#include "cache/tablearena.h"
#include "platform/processor.h"

namespace UQ {

// The load bounds of every table CacheTable holds or writes.
struct CacheTableLoad {
  static constexpr size_t kStartingBuckets = 32;
  static constexpr float kGrowFactor = 0.8f;
  static constexpr float kShrinkFactor = 0.32f;

  // `buckets` x `factor` truncated, in float as sparsehash computes its
  // thresholds.
  static size_t Scaled(size_t buckets, float factor) {
    return static_cast<size_t>(static_cast<float>(buckets) * factor);
  }
  // Most items a table of `buckets` buckets ever holds: an insert that would
  // pass this grows the table first.
  static size_t MaxItems(size_t buckets) { return Scaled(buckets, kGrowFactor); }
  // Fewest items a table of `buckets` buckets holds when Serialize writes it:
  // below this it shrinks first. Tables of kStartingBuckets or fewer never
  // shrink.
  static size_t MinItemsWritten(size_t buckets) {
    return buckets <= kStartingBuckets ? 0 : Scaled(buckets, kShrinkFactor);
  }
};

template <typename Entry>
class CacheTable {
 public:
  typedef std::pair<const Md5Key, Entry> value_type;

 private:
  // The key extractor and setter sparsehash's hash map uses for its pairs;
  // the table is held directly so that a bucket can be asked whether it is a
  // deleted one, which keeps the count of used buckets exact.
  struct SelectKey {
    typedef const Md5Key& result_type;
    const Md5Key& operator()(const value_type& v) const { return v.first; }
  };
  struct SetKey {
    void operator()(value_type* v, const Md5Key& key) const {
      *const_cast<Md5Key*>(&v->first) = key;
      v->second = Entry();
    }
  };
  typedef google::sparse_hashtable<value_type, Md5Key, Md5KeyHash, SelectKey, SetKey, Md5KeyEqual,
                                   TableAllocator<value_type> >
      Rep;

 public:
  typedef typename Rep::iterator iterator;
  typedef typename Rep::const_iterator const_iterator;

  static constexpr size_t kStartingBuckets = CacheTableLoad::kStartingBuckets;
  // Freed bytes below which a table never compacts, whatever its size. A
  // compaction costs a fixed part besides the copy (mapping and filling in
  // a fresh run, unmapping the old arena, which interrupts every core the
  // process runs on) and it runs under the exclusive hold, with every
  // lookup waiting: a small floor made a table growing by stores compact
  // every few thousand of them. Up to this much is left for the tables of
  // less than eight times as many live bytes.
  static constexpr size_t kMinCompactBytes = 1024 * 1024;

  // An empty table of kStartingBuckets buckets. Throws std::bad_alloc.
  CacheTable() : CacheTable(kStartingBuckets) {}
  ~CacheTable() = default;  // rep_ gives its blocks back before arena_ goes
  CacheTable(const CacheTable&) = delete;
  CacheTable& operator=(const CacheTable&) = delete;

  iterator begin() { return rep_.begin(); }
  iterator end() { return rep_.end(); }
  const_iterator begin() const { return rep_.begin(); }
  const_iterator end() const { return rep_.end(); }
  iterator find(const Md5Key& key) { return rep_.find(key); }
  const_iterator find(const Md5Key& key) const { return rep_.find(key); }
  // find(key) with the key's hash (Md5KeyHash::Md5KeyHashValue) computed
  // beforehand, so that one hash serves the white and the black table. The
  // sparsehash's own probe sequence: home bucket, then +1, +2, +3 ... until the
  // key or an empty bucket; deleted buckets are passed over.
  iterator find(const Md5Key& key, uint32_t hash) { return FindHashed<iterator>(rep_, key, hash); }
  const_iterator find(const Md5Key& key, uint32_t hash) const {
    return FindHashed<const_iterator>(rep_, key, hash);
  }
  size_t count(const Md5Key& key) const { return rep_.count(key); }
  size_t size() const { return rep_.size(); }
  bool empty() const { return rep_.empty(); }
  size_t bucket_count() const { return rep_.bucket_count(); }
  // Bytes the table's arena took from the system for its groups' items
  // (the vector of groups itself lives on the C heap).
  size_t arenaBytes() const { return arena_->systemBytes(); }
  const TableArena& arenaForTesting() const { return *arena_; }

  // Inserts a copy of `entry` under `key` (not the zero key). False when the
  // key is present: nothing is inserted. Rehashes first when sparsehash's
  // policy says so, as sparsehash does on every insert, present key or not.
  // On an exception the table holds the same entries as before.
  bool insert(const Md5Key& key, const Entry& entry) {
    assert(!key.IsZero());
    PrepareInsert();
    // An insert takes the first deleted bucket on the key's probe path, if
    // any: the count of used buckets then stays as it is.
    const bool reusesDeleted = deleted_ > 0 && rep_.test_deleted(rep_.bucket(key));
    TableArena::Scope scope(arena_.get());
    if (!rep_.insert(value_type(key, entry)).second) return false;
    if (reusesDeleted) --deleted_;
    return true;
  }

  // Marks the bucket deleted. Never allocates.
  void erase(iterator it) noexcept {
    if (it == end()) return;
    rep_.erase(it);
    ++deleted_;
    considerShrink_ = true;
  }
  bool erase(const Md5Key& key) noexcept {
    iterator it = find(key);
    if (it == end()) return false;
    erase(it);
    return true;
  }

  // Drops every bucket and keeps the bucket count, as sparsehash's clear.
  void clear() noexcept {
    rep_.clear();
    arena_->ReleaseAll();  // every group gave its block back
    deleted_ = 0;
    considerShrink_ = false;
  }

  // As sparsehash's swap, this forgets on both sides that an erase happened.
  void swap(CacheTable& other) noexcept {
    rep_.swap(other.rep_);
    arena_.swap(other.arena_);  // each arena stays with the groups it holds
    std::swap(deleted_, other.deleted_);
    considerShrink_ = false;
    other.considerShrink_ = false;
  }

  // Makes the table ready to be written, by one copy when needed: it
  // shrinks when it holds fewer than CacheTableLoad::MinItemsWritten (the
  // sparsehash's own shrink rule, applied whether or not an erase was seen:
  // after erases, or a clear, the next insert would shrink it anyway) and
  // its deleted buckets are squashed. Throws std::bad_alloc with the table
  // unchanged.
  // Changes nothing on a table already ready, so a writer under a shared
  // hold may call it again.
  void PrepareToWrite() {
    const size_t target = ShrunkBucketCount();
    if (target != rep_.bucket_count() || deleted_ > 0) Rehash(target);
    if (considerShrink_) considerShrink_ = false;  // just considered, as sparsehash's resize(0)
  }

  // Writes the table, which PrepareToWrite made ready and nothing changed
  // since, in sparsehash's serialization: metadata, then each occupied
  // bucket through `serializer(out, const value_type&)`. Changes nothing, so
  // several readers may run beside it.
  template <typename Serializer, typename Output>
  bool Serialize(Serializer serializer, Output* out) {
    assert(deleted_ == 0 && size() <= CacheTableLoad::MaxItems(bucket_count()) &&
           size() >= CacheTableLoad::MinItemsWritten(bucket_count()));
    // With no deleted bucket sparsehash's serialize only reads.
    return rep_.serialize(serializer, out);
  }

  // The same bytes as Serialize, with the items handed over a group of
  // buckets at a time: `writeGroup(out, const value_type* items, size_t
  // count)` for every group in table order, groups without items included.
  // The items of the groups ahead are prefetched, since each group lies in
  // its own heap block. Changes nothing, as Serialize.
  template <typename GroupSerializer, typename Output>
  bool SerializeByGroup(GroupSerializer writeGroup, Output* out) {
    assert(deleted_ == 0 && size() <= CacheTableLoad::MaxItems(bucket_count()) &&
           size() >= CacheTableLoad::MinItemsWritten(bucket_count()));
    // With no deleted bucket sparsehash's metadata writer only reads.
    if (!rep_.write_metadata(out)) return false;
    const iterator first = rep_.begin();
    constexpr ptrdiff_t kPrefetchAhead = 2;
    const auto end = first.pos.row_end;
    for (auto group = first.pos.row_begin; group != end; ++group) {
      if (end - group > kPrefetchAhead) PrefetchItems(group[kPrefetchAhead]);
      if (!writeGroup(out, group->nonempty_begin(), size_t(group->num_nonempty()))) return false;
    }
    return true;
  }

  // Calls `visit(const value_type&)` for every item in table order, a group
  // at a time over the group's items: cheaper than the iterators, which
  // step bucket by bucket. Changes nothing.
  template <typename Visit>
  void VisitItems(Visit visit) const {
    const auto first = rep_.begin().pos;
    for (auto group = first.row_begin; group != first.row_end; ++group) {
      const size_t count = group->num_nonempty();
      if (count == 0) continue;
      const value_type* items = &*group->nonempty_begin();
      for (size_t i = 0; i < count; ++i) {
        if (!items[i].first.IsZero()) visit(items[i]);  // a zero key marks a deleted bucket
      }
    }
  }

  // Asks for the cache line of the group that holds the home bucket of a key
  // of hash `hash`, ahead of a find(key, hash). Changes nothing.
  void PrefetchHome(uint32_t hash) const {
    if (rep_.size() == 0) return;
    const size_t bucket = hash & (rep_.bucket_count() - 1);
    Platform::Prefetch(&rep_.end().pos.row_begin[bucket / kGroupBuckets]);
  }

  // Asks for the cache line of the item in the home bucket of a key of hash
  // `hash`, once its group's line is there (PrefetchHome first, for a batch
  // of keys). Changes nothing.
  void PrefetchHomeItem(uint32_t hash) const {
    if (rep_.size() == 0) return;
    const size_t bucket = hash & (rep_.bucket_count() - 1);
    const auto& group = rep_.end().pos.row_begin[bucket / kGroupBuckets];
    const size_t at = bucket % kGroupBuckets;
    if (group.test(at)) Platform::Prefetch(&*group.nonempty_begin() + group.pos_to_offset(at));
  }

  // The bucket groups in table order (a random-access iterator to the
  // first), for the cache file readers that check a table's layout while
  // they build it: each group's items (nonempty_begin(), num_nonempty()) and
  // its occupancy (GroupWord). Valid until the table changes.
  auto groupsForReading() const { return rep_.end().pos.row_begin; }
  // Bit i set when bucket i of `group` holds an item, from sparsehash's own
  // metadata writer (the bitmap is private to the group).
  template <typename Group>
  static uint64_t GroupWord(const Group& group) {
    struct Output {
      uint8_t bytes[8];
      size_t at = 0;
      size_t Write(const void* data, size_t n) {
        if (n > sizeof(bytes) - at) return 0;
        std::memcpy(bytes + at, data, n);
        at += n;
        return n;
      }
    } out;
    group.write_metadata(&out);  // a 2-byte count, then the 6-byte bitmap
    uint64_t word = 0;
    for (size_t i = 0; i < 6; ++i) word |= uint64_t(out.bytes[2 + i]) << (8 * i);
    return word;
  }

  // Takes the memory for `items` items at once, ahead of an Unserialize of
  // that many: one run, mapped in together. Only a speed-up: without it (no
  // such run) the items get their memory as usual.
  void PrepareForItems(size_t items) noexcept {
    if (items > 0 && items <= std::numeric_limits<size_t>::max() / sizeof(value_type)) {
      // Only a speed-up: without the run the items get their memory as usual.
      arena_->Prepare(items * sizeof(value_type)).IgnoreError();
    }
  }

  // Reads a table written by Serialize into this table, which must be
  // empty. `reader(in, value_type*)` constructs each bucket in place. When it
  // returns false or throws, the table is unusable except for destruction:
  // buckets may be unconstructed, so the caller must not look at them.
  template <typename Reader, typename Input>
  bool Unserialize(Reader reader, Input* in) {
    assert(empty() && deleted_ == 0);
    TableArena::Scope scope(arena_.get());
    const bool read = rep_.unserialize(reader, in);
    deleted_ = 0;
    considerShrink_ = false;
    return read;
  }

  // Unserialize a group of buckets at a time: sparsehash reads every
  // group's metadata from `in`, then `fill(g, word, items, count)` is called
  // for each group g that holds items, in table order, with its occupancy
  // `word` (GroupWord) and its `count` unconstructed items at `items`; it
  // must construct all of them, also when it returns false. False when the
  // metadata could not be read (the groups read may hold unconstructed
  // buckets: the table may then only be destroyed) or when `fill` returned
  // false for a group (the groups after it are still filled).
  template <typename Filler, typename Input>
  bool UnserializeByGroup(Filler& fill, Input* in) {
    assert(empty() && deleted_ == 0);
    TableArena::Scope scope(arena_.get());
    deleted_ = 0;
    considerShrink_ = false;
    if (!rep_.read_metadata(in)) return false;
    bool filled = true;
    const auto first = rep_.end().pos;  // its row_begin is the first group, whatever the table holds
    for (auto group = first.row_begin; group != first.row_end; ++group) {
      const size_t count = group->num_nonempty();
      if (count == 0) continue;
      if (!fill(uint64_t(group - first.row_begin), GroupWord(*group), &*group->nonempty_begin(), count)) {
        filled = false;
      }
    }
    return filled;
  }

 private:
  template <typename It, typename R>
  static It FindHashed(R& rep, const Md5Key& key, uint32_t hash) {
    const It last = rep.end();
    if (rep.size() == 0) return last;
    const size_t mask = rep.bucket_count() - 1;
    size_t bucket = hash & mask;
    for (size_t probes = 1;; ++probes) {
      // A deleted bucket must be asked first: sparsehash's per-bucket
      // iterator skips forward past deleted buckets to the next item.
      if (!rep.test_deleted(bucket)) {
        It it = rep.begin(bucket);  // end() when the bucket is empty
        if (it == last) return last;
        if (Md5KeyEqual()(it->first, key)) return it;
      }
      bucket = (bucket + probes) & mask;
    }
  }

  // Asks for the cache lines of one group's items ahead of their use.
  template <typename Group>
  static void PrefetchItems(const Group& group) {
    const char* p = reinterpret_cast<const char*>(group.nonempty_begin());
    const size_t bytes = size_t(group.num_nonempty()) * sizeof(value_type);
    for (size_t at = 0; at < bytes; at += kCacheLineBytes) Platform::Prefetch(p + at);
  }

  // Sparsehash's default load factors.
  static constexpr float kGrowFactor = CacheTableLoad::kGrowFactor;
  static constexpr float kShrinkFactor = CacheTableLoad::kShrinkFactor;
  static constexpr size_t kMinBuckets = 4;
  // An empty table of exactly `buckets` buckets, a power of two >= 4. The
  // sparsehash's own rehash is kept out of reach: no shrink threshold, and a
  // grow threshold of every bucket, which PrepareInsert never lets it reach.
  explicit CacheTable(size_t buckets)
      : arena_(new TableArena(sizeof(value_type))), rep_(ItemsNeeding(buckets)) {
    rep_.set_resizing_parameters(0.0f, 1.0f);
    rep_.set_deleted_key(Md5Key::Zero());
    assert(rep_.bucket_count() == buckets);
  }

  // Sparsehash sizes a new table for n items as the smallest power of two
  // from 4 whose grow threshold exceeds n; the threshold of half the wanted
  // size is an n that leads it to exactly `buckets`.
  static size_t ItemsNeeding(size_t buckets) {
    return buckets == kStartingBuckets ? 0 : Scaled(buckets / 2, kGrowFactor);
  }

  static size_t Scaled(size_t buckets, float factor) { return CacheTableLoad::Scaled(buckets, factor); }

  // The smallest power of two from 4, at least `wanted`, whose grow
  // threshold exceeds `items`.
  static size_t MinBuckets(size_t items, size_t wanted) {
    size_t n = kMinBuckets;
    while (n < wanted || items >= Scaled(n, kGrowFactor)) {
      // Past the largest addressable size: as no memory could hold it, the
      // callers refuse it as they refuse a failed allocation.
      if (n * 2 < n) throw std::bad_alloc();
      n *= 2;
    }
    return n;
  }

  // Sparsehash's resize decision for one more item, made before each insert.
  void PrepareInsert() {
    if (arena_->freeBytes() > std::max(kMinCompactBytes, arena_->liveBytes() / 8)) Compact();
    const size_t buckets = rep_.bucket_count();
    const size_t items = rep_.size();
    if (considerShrink_) {
      // Shrinking is looked at once after erases, on the next insert.
      const size_t target = ShrunkBucketCount();
      if (target != buckets) Rehash(target);
      considerShrink_ = false;
    }
    const size_t current = rep_.bucket_count();
    const size_t used = items + deleted_;  // deleted buckets still count
    if (current >= kMinBuckets && used + 1 <= Scaled(current, kGrowFactor)) return;
    const size_t needed = MinBuckets(used + 1, 0);
    if (needed <= current) return;
    size_t target = MinBuckets(items + 1, current);
    if (target < needed && target < std::numeric_limits<size_t>::max() / 2 &&
        items + 1 >= Scaled(target * 2, kShrinkFactor)) {
      target *= 2;  // the doubled size would not be due for a shrink at once
    }
    Rehash(target);
  }

  // The bucket count sparsehash's shrink rule picks for the current items:
  // below 0.32 of the buckets, halve until the items reach 0.32 of the
  // next smaller size, never below kStartingBuckets. The current count when
  // no shrink is due.
  size_t ShrunkBucketCount() const {
    const size_t buckets = rep_.bucket_count();
    const size_t items = rep_.size();
    const size_t threshold = Scaled(buckets, kShrinkFactor);
    if (threshold == 0 || items >= threshold || buckets <= kStartingBuckets) return buckets;
    size_t target = buckets / 2;
    while (target > kStartingBuckets && items < Scaled(target, kShrinkFactor)) target /= 2;
    return target;
  }

  // Builds a table of `buckets` buckets holding every live bucket and swaps
  // it in: the layout sparsehash's move makes (each item, in table order,
  // in the first empty bucket of its probe path), each group allocated once
  // at its final size from a fresh arena rather than grown an item at a
  // time. First each item's bucket is found on an occupancy bitmap; then
  // the new groups are read in from that layout (Unserialize) and each item
  // is copied to its place. Keys are unique (insert refuses a present key,
  // loaded bodies are checked for twins and for keys off their probe path),
  // so every copy is placed.
  void Rehash(size_t buckets) {
    const size_t items = rep_.size();
    const size_t groups = (buckets - 1) / kGroupBuckets + 1;
    assert(buckets - 1 <= std::numeric_limits<uint32_t>::max());
    TableArena::Scratch scratch(groups * sizeof(uint64_t) + items * sizeof(uint32_t));
    uint64_t* words = static_cast<uint64_t*>(scratch.data());        // bit i of word g: bucket 48 g + i
    uint32_t* placed = reinterpret_cast<uint32_t*>(words + groups);  // each item's new bucket
    const size_t mask = buckets - 1;
    size_t n = 0;
    ForEachItem([&](const value_type& item, uint32_t hash) {
      size_t b = hash & mask;
      for (size_t probes = 1; (words[b / kGroupBuckets] >> (b % kGroupBuckets)) & 1; ++probes) {
        b = (b + probes) & mask;
      }
      words[b / kGroupBuckets] |= uint64_t(1) << (b % kGroupBuckets);
      placed[n++] = uint32_t(b);
      (void)item;
    });
    assert(n == items);

    CacheTable fresh(buckets);
    fresh.PrepareForItems(items);
    LayoutReader layout(words, groups, buckets, items);
    const bool laidOut = fresh.Unserialize([](LayoutReader*, value_type*) { return true; }, &layout);
    assert(laidOut);  // the layout holds every byte sparsehash asks for
    (void)laidOut;
    const auto freshGroups = fresh.rep_.begin().pos.row_begin;
    n = 0;
    ForEachItem([&](const value_type& item, uint32_t) {
      const size_t b = placed[n++];
      const uint64_t below = words[b / kGroupBuckets] & ((uint64_t(1) << (b % kGroupBuckets)) - 1);
      new (&*freshGroups[b / kGroupBuckets].nonempty_begin() + PopCount(below)) value_type(item);
    });
    swap(fresh);
  }

  // Calls `visit(item, hash)` for every live bucket in table order, the
  // hashes computed a group at a time.
  template <typename Visit>
  void ForEachItem(Visit visit) const {
    uint32_t hashes[kGroupBuckets];
    const auto first = rep_.begin().pos;
    for (auto group = first.row_begin; group != first.row_end; ++group) {
      const size_t count = group->num_nonempty();
      if (count == 0) continue;
      const value_type* items = &*group->nonempty_begin();
      Md5KeyHash::Md5KeyHashValues(reinterpret_cast<const uint8_t*>(items), sizeof(value_type), count,
                                   hashes);
      for (size_t i = 0; i < count; ++i) {
        if (!items[i].first.IsZero()) visit(items[i], hashes[i]);  // a zero key marks a deleted bucket
      }
    }
  }

  // The INPUT of Unserialize that Rehash builds from: sparsehash's
  // metadata for an occupancy bitmap, one word per group, made as it is read.
  class LayoutReader {
   public:
    LayoutReader(const uint64_t* words, size_t groups, size_t buckets, size_t items)
        : words_(words), groups_(groups), buckets_(buckets), items_(items) {}
    size_t Read(void* out, size_t n) {
      uint8_t* p = static_cast<uint8_t*>(out);
      for (size_t i = 0; i < n; ++i, ++pos_) {
        if (pos_ >= kCountsBytes + groups_ * kGroupMetaBytes) return i;
        p[i] = ByteAt(pos_);
      }
      return n;
    }

   private:
    static constexpr size_t kCountsBytes = 12;    // magic, buckets, items: 4 bytes each, big-endian
    static constexpr size_t kGroupMetaBytes = 8;  // count (2 bytes, big-endian), bitmap (6 bytes)
    static constexpr uint32_t kTableMagic = 0x24687531;
    static uint8_t BigEndianByte(uint64_t value, size_t width, size_t at) {
      return uint8_t(value >> (8 * (width - 1 - at)));
    }
    uint8_t ByteAt(size_t pos) const {
      if (pos < 4) return BigEndianByte(kTableMagic, 4, pos);
      if (pos < 8) return BigEndianByte(buckets_, 4, pos - 4);
      if (pos < kCountsBytes) return BigEndianByte(items_, 4, pos - 8);
      const uint64_t word = words_[(pos - kCountsBytes) / kGroupMetaBytes];
      const size_t at = (pos - kCountsBytes) % kGroupMetaBytes;
      return at < 2 ? BigEndianByte(uint64_t(PopCount(word)), 2, at) : uint8_t(word >> (8 * (at - 2)));
    }
    const uint64_t* words_;
    size_t groups_;
    size_t buckets_;
    size_t items_;
    size_t pos_ = 0;
  };

  static constexpr size_t kGroupBuckets = 48;

  // Copies every group's items into one run of a fresh arena, in table
  // order, and drops the old arena with the blocks its free lists held. The
  // layout of the table does not change. When there is no memory for the
  // run, nothing happens: the table stays as it was, only larger.
  void Compact() noexcept {
    std::unique_ptr<TableArena> fresh(new (std::nothrow) TableArena(sizeof(value_type)));
    if (!fresh || !fresh->Reserve(arena_->liveBytes()).ok()) return;
    {
      TableArena::Scope scope(fresh.get());
      TableAllocator<value_type> allocator;
      const auto end = rep_.begin().pos.row_end;
      for (auto group = rep_.begin().pos.row_begin; group != end; ++group) {
        if (group->num_nonempty() == 0) continue;
        typename std::iterator_traits<decltype(group)>::value_type moved(allocator);
        moved = *group;      // from the reserved run: cannot fail
        group->swap(moved);  // `moved` frees the old block as it goes
      }
    }
    fresh->EndReservation();
    arena_.swap(fresh);  // the old arena, holding no block now, goes with `fresh`
  }

  std::unique_ptr<TableArena> arena_;  // the groups' items; outlives rep_, declared before it
  Rep rep_;
  size_t deleted_ = 0;           // deleted buckets in rep_; they count toward the load
  bool considerShrink_ = false;  // an erase happened since the last resize decision
};

}  // namespace UQ
