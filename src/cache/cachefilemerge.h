// The three-way merge of a save: the cache file another process wrote since
// this process last synced with it, against this process's table and the
// digests it changed since (ChangedKeys).
//
// For a digest this process changed, its own state wins: its entry, or its
// delete unless the file's entry was hit after that delete. For any other
// digest the file's state wins (another process stored, changed or deleted
// it), keeping the larger hit count and the later last-hit stamp of the two
// entries; an entry this process holds unchanged that the file no longer
// has was deleted or trimmed elsewhere and goes.
//
// Twins: a digest in the white and the black table for one scan type is a
// state the verdict operations never leave (storing one verdict removes the
// other), yet a save cut between its two files brings it about. The entry
// with the later last-hit stamp keeps those scan types (on a tie the black
// one); the other loses them, and goes when it holds none.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "cache/cacheentry.h"
#include "cache/cachetable.h"
#include "cache/changedkeys.h"
#include "platform/status.h"
#include "uqavcache.h"

namespace UQ {

// Puts this process's state of `key` into `theirs`: its entry, or, when it
// holds none, no entry unless the file's was hit after `deletedAt`.
template <typename Entry>
Status TakeOurState(const CacheTable<Entry>& ours, const Md5Key& key, uint32_t deletedAt,
                    CacheTable<Entry>* theirs) noexcept {
  const auto mine = ours.find(key);
  const auto held = theirs->find(key);
  if (mine == ours.end()) {
    if (held != theirs->end() && held->second.lastHitTime.Load() <= deletedAt) theirs->erase(held);
    return Status::Ok();
  }
  if (held != theirs->end()) {
    held->second = mine->second;
    return Status::Ok();
  }
  try {
    theirs->insert(key, mine->second);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"merge the other process's cache file");
  }
  return Status::Ok();
}

// Walks `walked` and finds each item that `keep(item)` accepts in `other`,
// a batch at a time: the keys' hashes side by side, then each home group
// and home item asked for before the finds. Calls `visit(item, found)` for
// each one found, `found` being `other`'s iterator (mutable when `other`
// is). Only `visit` may change `other`'s entries, never its structure.
template <typename Walked, typename Other, typename Keep, typename Visit>
void ForEachFoundIn(const Walked& walked, Other& other, Keep keep, Visit visit) {
  typedef typename Walked::value_type Item;
  constexpr size_t kBatch = 32;
  const Item* items[kBatch];
  Md5Key keys[kBatch];
  uint32_t hashes[kBatch];
  size_t count = 0;
  auto findBatch = [&] {
    Md5KeyHash::Md5KeyHashValues(keys[0].bytes, sizeof(Md5Key), count, hashes);
    for (size_t i = 0; i < count; ++i) other.PrefetchHome(hashes[i]);
    for (size_t i = 0; i < count; ++i) other.PrefetchHomeItem(hashes[i]);
    for (size_t i = 0; i < count; ++i) {
      const auto found = other.find(keys[i], hashes[i]);
      if (found != other.end()) visit(*items[i], found);
    }
    count = 0;
  };
  walked.VisitItems([&](const Item& item) {
    if (!keep(item)) return;
    items[count] = &item;
    keys[count] = item.first;
    if (++count == kBatch) findBatch();
  });
  if (count > 0) findBatch();
}

// Merges `ours` into `theirs`, the table read from the file, which becomes
// the merged table. `ours` is only read (its hit fields atomically, so
// lookups may count hits beside it); `changes` must not be "everything"
// (this process's table then wins as it is). Hits are merged for the
// entries of `ours` stamped at `hitSince` (seconds, low 32 bits) or later:
// the moment the process last synced with the file, before which none of
// its entries was hit here (a clock set back since then hides the hits it
// stamped earlier; their counts are then the file's). kOutOfMemory when an
// entry could not be added: `theirs` is then partly merged and must be
// dropped. Never throws.
template <typename Entry>
Status MergeIntoFileTable(const CacheTable<Entry>& ours, const ChangedKeys::Reader& changes,
                          uint32_t hitSince, CacheTable<Entry>* theirs) noexcept {
  typedef typename CacheTable<Entry>::value_type Item;
  // A changed digest is merged here too and then overwritten below with
  // this process's entry. An entry the file no longer has was deleted or
  // trimmed elsewhere: it goes.
  ForEachFoundIn(
      ours, *theirs, [hitSince](const Item& item) { return item.second.lastHitTime.Load() >= hitSince; },
      [](const Item& mine, typename CacheTable<Entry>::iterator held) {
        Entry& entry = held->second;
        entry.hitCount.Store(std::max<uint32_t>(entry.hitCount.Load(), mine.second.hitCount.Load()));
        entry.lastHitTime.Store(std::max<uint32_t>(entry.lastHitTime.Load(), mine.second.lastHitTime.Load()));
      });
  Status status;
  changes.ForEach([&](const Md5Key& key, const ChangedKeys::Change& noted) {
    if (!status.ok()) return;
    status = TakeOurState(ours, key, noted.deletedAt, theirs);
  });
  return status;
}

// One twin: the digest and the scan types both tables hold for it, and
// which table keeps them.
struct CacheTwin {
  Md5Key key;
  uint32_t types;
  bool blackKeeps;
};

// Appends the twin that the white entry `w` and the black entry `b` of
// `key` make, if they share a scan type. Throws std::bad_alloc.
inline void NoteTwin(const Md5Key& key, const CacheEntry& w, const CacheEntry& b,
                     std::vector<CacheTwin>* twins) {
  const uint32_t types = w.types.Load() & b.types.Load() & (ScanType1 | ScanType2);
  if (types != 0) twins->push_back(CacheTwin{key, types, b.lastHitTime.Load() >= w.lastHitTime.Load()});
}

// The twins of the two tables, found by walking the smaller one and looking
// its digests up in the other (ForEachFoundIn). Only reads (the stamps
// atomically). kOutOfMemory when the list could not grow. Never throws.
template <typename White, typename Black>
Status FindTwins(const CacheTable<White>& white, const CacheTable<Black>& black,
                 std::vector<CacheTwin>* twins) noexcept {
  auto all = [](const auto&) { return true; };
  try {
    if (black.size() <= white.size()) {
      ForEachFoundIn(black, white, all,
                     [twins](const auto& b, auto w) { NoteTwin(b.first, w->second, b.second, twins); });
    } else {
      ForEachFoundIn(white, black, all,
                     [twins](const auto& w, auto b) { NoteTwin(w.first, w.second, b->second, twins); });
    }
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"list the digests held white and black");
  }
  return Status::Ok();
}

// The twins among the digests `keys` only, each named once: after a merge
// of two files of one whole save, a twin can only be a digest this process
// changed.
template <typename White, typename Black, typename Keys>
Status FindTwinsAmong(const CacheTable<White>& white, const CacheTable<Black>& black, const Keys& keys,
                      std::vector<CacheTwin>* twins) noexcept {
  try {
    for (const Md5Key& key : keys) {
      const auto w = white.find(key);
      if (w == white.end()) continue;
      const auto b = black.find(key);
      if (b != black.end()) NoteTwin(key, w->second, b->second, twins);
    }
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"list the digests held white and black");
  }
  return Status::Ok();
}

// Takes the scan types `types` from the entry of `key`, which goes when it
// is left with none. Never allocates.
template <typename Entry>
void DropTypes(CacheTable<Entry>* table, const Md5Key& key, uint32_t types) noexcept {
  const auto it = table->find(key);
  if (it == table->end()) return;
  const uint32_t left = it->second.types.Load() & ~types;
  if ((left & (ScanType1 | ScanType2)) == 0) {
    table->erase(it);
  } else {
    it->second.types.Store(left);
  }
}

// Settles every twin of the two tables, which the caller may change.
template <typename White, typename Black>
Status SettleTwins(CacheTable<White>* white, CacheTable<Black>* black) noexcept {
  std::vector<CacheTwin> twins;
  const Status found = FindTwins(*white, *black, &twins);
  for (const CacheTwin& twin : twins) {
    if (twin.blackKeeps) {
      DropTypes(white, twin.key, twin.types);
    } else {
      DropTypes(black, twin.key, twin.types);
    }
  }
  return found;
}

}  // namespace UQ
