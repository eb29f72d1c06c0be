// The digests one cache table changed since the process last synced with
// its cache file (loaded it, or wrote it in a successful save): what a save
// must not let another process's file undo. A store or change records the
// digest; a delete records it with the time of the delete, so that a hit
// another process saw later can still bring the entry back.
//
// Locking: its own mutex, a leaf lock taken last: changes are noted under
// the exclusive cache hold and, for in-place stores, under shared holds on
// several threads at once. The save reads it while no change can run (its
// turned hold, see CacheLock) and clears it after a successful write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sparsehash/sparse_hash_map>
#include <vector>

#include "base/uqnoncopyable.h"
#include "cache/cacheentry.h"
#include "platform/platform.h"
#include "platform/threadannotations.h"

namespace UQ {

class ChangedKeys : private UQNonCopyable {
 public:
  // What is known of one changed digest.
  struct Change {
    // Seconds since 1970 (low 32 bits) of the last delete, or 0 when the
    // last change was a store.
    uint32_t deletedAt = 0;
  };

  // Past `limit` digests (one cache file's most entries) the set gives up
  // on the digests and keeps only the fact that everything changed.
  explicit ChangedKeys(size_t limit);

  // Never throw: when memory runs out the set turns into "everything
  // changed", which loses nothing but the merge.
  void NoteStored(const Md5Key& key) noexcept;
  void NoteDeleted(const Md5Key& key, uint32_t when) noexcept;

  // Gives up on the digests: everything counts as changed.
  void NoteEverything() noexcept;

  // Forgets every digest (a successful save wrote them all), also the fact
  // that everything changed.
  void Clear() noexcept;

  // While a watch lasts, the digests noted are also kept in order of
  // arrival, so that a save that built a merged table aside can apply the
  // changes that came in meanwhile. TakeWatched ends the watch. When the
  // watch's list ran out of memory, the set turns into "everything changed".
  void BeginWatch() noexcept;
  std::vector<Md5Key> TakeWatched() noexcept;

  // True when the digests were given up on: this process's state wins
  // everywhere, and nothing needs to be merged.
  bool everything() const;

  // The set as a merge reads it: holds the set's mutex while it lives, so
  // the reader must run where no change is noted (the save's turned hold).
  class UQ_SCOPED_CAPABILITY Reader : private UQNonCopyable {
   public:
    explicit Reader(const ChangedKeys& set) UQ_ACQUIRE(set.mutex_) : set_(set) { set_.mutex_.Enter(); }
    ~Reader() UQ_RELEASE() { set_.mutex_.Leave(); }
    // True when the digests were given up on: this process's state wins
    // everywhere.
    // The analysis cannot see the reader's hold from inside its members.
    bool everything() const UQ_NO_THREAD_SAFETY_ANALYSIS { return set_.everything_; }
    size_t size() const UQ_NO_THREAD_SAFETY_ANALYSIS { return set_.changes_.size(); }
    // The change noted for `key`; false when it did not change.
    bool Find(const Md5Key& key, Change* change) const UQ_NO_THREAD_SAFETY_ANALYSIS {
      const auto it = set_.changes_.find(key);
      if (it == set_.changes_.end()) return false;
      *change = it->second;
      return true;
    }
    template <typename Visit>
    void ForEach(Visit visit) const UQ_NO_THREAD_SAFETY_ANALYSIS {
      for (const auto& item : set_.changes_) visit(item.first, item.second);
    }

   private:
    const ChangedKeys& set_;
  };

 private:
  void Note(const Md5Key& key, uint32_t deletedAt) noexcept UQ_REQUIRES(mutex_);
  void GiveUp() noexcept UQ_REQUIRES(mutex_);

  const size_t limit_;
  mutable Platform::CriticalSection mutex_;
  google::sparse_hash_map<Md5Key, Change, Md5KeyHash, Md5KeyEqual> changes_ UQ_GUARDED_BY(mutex_);
  bool everything_ UQ_GUARDED_BY(mutex_) = false;
  bool watching_ UQ_GUARDED_BY(mutex_) = false;
  std::vector<Md5Key> watched_ UQ_GUARDED_BY(mutex_);
};

}  // namespace UQ
