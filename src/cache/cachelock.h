// The scan-result cache's lock: many shared holders (lookups, writing the
// cache files) or one exclusive holder (stores, deletes, trimming, merging,
// loading, clearing).
//
// Readers announce themselves in one of kReaderSlots counters, each on its
// own cache line, picked per thread: a lookup touches only its own line, so
// lookups on different threads do not contend. A writer first takes the
// writers' mutex, raises the writer flag, then waits for every slot to
// drain; a reader that finds the flag raised steps back out of its slot and
// waits until the flag drops. So once a writer waits, no new reader gets in:
// writers do not starve, however many lookups run.
//
// In-place changes: a shared holder that asked for the right with
// TryLockSharedForInPlaceChange may also change entry fields that readers
// read without the exclusive hold, each with one atomic write (the readers
// beside it see the field before or after, never between). A hold turned
// shared by TryDowngradeToShared refuses that right while it lasts: its
// holder reads what it left as the exclusive holder (a save writing the
// tables) and must see no change. A writer that comes while a turned hold
// lasts waits for it to end before it raises the flag, so lookups are
// answered all through a save, however many stores wait for it.
//
// Re-entrancy: the owner of an exclusive hold may take the lock again,
// exclusive or shared; each hold is released once. A shared holder must not
// take the lock again, shared or exclusive: a writer waiting between the two
// would wait for that holder forever.
//
// Waiting is a spin, a few yields, then a sleep on a condition variable;
// only the threads that wait pay for it. Built on std:: atomics and threads
// alone (and the processor's pause hint while spinning).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/threadslot.h"
#include "base/uqnoncopyable.h"
#include "platform/threadannotations.h"

namespace UQ {

class UQ_CAPABILITY("mutex") CacheLock : private UQNonCopyable {
 public:
  static constexpr size_t kReaderSlots = 64;

  CacheLock() = default;

  void LockShared() UQ_ACQUIRE_SHARED();
  void UnlockShared() UQ_RELEASE_SHARED();
  // A shared hold that also grants in-place changes (see above); waits as
  // LockShared. False, holding nothing, while a turned hold is live: the
  // caller then makes its change under the exclusive hold, which waits for
  // the turned hold to end. Release with UnlockShared.
  bool TryLockSharedForInPlaceChange() UQ_TRY_ACQUIRE_SHARED(true);
  void LockExclusive() UQ_ACQUIRE();
  void UnlockExclusive() UQ_RELEASE();
  // Turns the caller's exclusive hold into a shared one without letting
  // another writer in between: what the writer did stays as it left it
  // while the caller goes on reading; the caller then releases with
  // UnlockShared. Only a hold taken once can turn: inside a re-entered
  // hold this does nothing and returns false (release with UnlockExclusive).
  // The analysis cannot follow a conditional turn: for it the caller keeps
  // the exclusive hold (see CacheWriteHold).
  bool TryDowngradeToShared() UQ_REQUIRES(this);

  // True when the calling thread holds the lock exclusively.
  bool HeldExclusivelyByCaller() const;

  // BasicLockable (exclusive), so std::lock_guard and std::unique_lock work.
  void lock() UQ_ACQUIRE() { LockExclusive(); }
  void unlock() UQ_RELEASE() { UnlockExclusive(); }

 private:
  struct alignas(kCacheLineBytes) ReaderSlot {
    std::atomic<uint32_t> readers{0};
  };

  ReaderSlot& SlotOfCaller();
  void LockWriters();
  void WaitWhileTurnedHold();
  // The writer's wait for `done()` to hold: spin, then sleep on slotsDrained_.
  template <typename Done>
  void WaitAsWriterUntil(Done done);
  bool SlotsDrainedFrom(size_t* next) const;
  void WaitWhileWriter();
  void WaitForReadersToDrain();
  void WakeReaders();
  void WakeWriterIfWaiting();

  ReaderSlot slots_[kReaderSlots];
  // Raised by the writer holding writerMutex_ from before it waits for the
  // slots to drain until it releases; readers do not enter while it is up.
  alignas(kCacheLineBytes) std::atomic<bool> writer_{false};
  // Threads asleep in WaitWhileWriter; the writer wakes them only when there
  // are any.
  std::atomic<uint32_t> sleepingReaders_{0};
  // Set while the writer sleeps in WaitForReadersToDrain or
  // WaitWhileTurnedHold; a leaving reader then wakes it.
  std::atomic<bool> writerSleeping_{false};
  std::mutex writerMutex_;                // one writer at a time
  std::atomic<std::thread::id> owner_{};  // the exclusive holder, or no thread
  // The holder of the hold TryDowngradeToShared turned, until it releases
  // it, or no thread. Set before the writer flag drops, so a reader that
  // enters after the turn sees it.
  std::atomic<std::thread::id> turnedHolder_{};
  // The exclusive owner's holds (re-entries and shared holds inside it);
  // touched by the owner only, inside its hold.
  uint32_t depth_ UQ_GUARDED_BY(this) = 0;
  std::mutex waitMutex_;                // guards the two sleeps below
  std::condition_variable writerGone_;  // readers wait here for the flag to drop
  std::condition_variable
      slotsDrained_;  // the writer waits here for the readers to leave, or the turned hold
};

// Scoped holds.
class UQ_SCOPED_CAPABILITY SharedCacheHold : private UQNonCopyable {
 public:
  explicit SharedCacheHold(CacheLock& lock) UQ_ACQUIRE_SHARED(lock) : lock_(lock) { lock_.LockShared(); }
  ~SharedCacheHold() UQ_RELEASE() { lock_.UnlockShared(); }

 private:
  CacheLock& lock_;
};

class UQ_SCOPED_CAPABILITY ExclusiveCacheHold : private UQNonCopyable {
 public:
  explicit ExclusiveCacheHold(CacheLock& lock) UQ_ACQUIRE(lock) : lock_(lock) { lock_.LockExclusive(); }
  ~ExclusiveCacheHold() UQ_RELEASE() { lock_.UnlockExclusive(); }

 private:
  CacheLock& lock_;
};

// An exclusive hold that may turn shared once (TryDowngradeToShared);
// released either way. For the thread-safety analysis it stays exclusive to
// the end: the turn depends on the lock's state at run time, which the
// analysis cannot follow.
class UQ_SCOPED_CAPABILITY CacheWriteHold : private UQNonCopyable {
 public:
  explicit CacheWriteHold(CacheLock& lock) UQ_ACQUIRE(lock) : lock_(lock) { lock_.LockExclusive(); }
  ~CacheWriteHold() UQ_RELEASE() UQ_NO_THREAD_SAFETY_ANALYSIS {
    shared_ ? lock_.UnlockShared() : lock_.UnlockExclusive();
  }
  // The hold is exclusive here, which the analysis cannot see from inside it.
  void Downgrade() UQ_NO_THREAD_SAFETY_ANALYSIS { shared_ = lock_.TryDowngradeToShared(); }

 private:
  CacheLock& lock_;
  bool shared_ = false;
};

}  // namespace UQ
