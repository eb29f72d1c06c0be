#include "cache/cachelock.h"

#include <chrono>

#include "base/threadslot.h"
#include "platform/processor.h"

namespace UQ {
namespace {

// A waiter first spins (a lookup or a store holds the lock for well under a
// microsecond, so most waits end here), then gives up its time slice a few
// times, then sleeps. Yielding at once would hand the processor away for a
// whole time slice on a busy machine.
constexpr int kSpins = 2048;
constexpr int kYields = 16;

// Step `i` of a wait: false once the waiter should sleep.
inline bool Backoff(int i) {
  if (i < kSpins) {
    Platform::SpinPause();
    return true;
  }
  if (i < kSpins + kYields) {
    std::this_thread::yield();
    return true;
  }
  return false;
}

}  // namespace

CacheLock::ReaderSlot& CacheLock::SlotOfCaller() { return slots_[ThreadSlotNumber() % kReaderSlots]; }

bool CacheLock::HeldExclusivelyByCaller() const {
  // Only the owner itself can find its own id here.
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// The flag and the slots form a Dekker pair: a reader raises its slot, then
// reads the flag; a writer raises the flag, then reads the slots (all
// sequentially consistent). At least one of them sees the other, so a reader
// never proceeds while a writer does.
void CacheLock::LockShared() {
  if (HeldExclusivelyByCaller()) {
    ++depth_;  // a shared hold inside an exclusive one
    return;
  }
  ReaderSlot& slot = SlotOfCaller();
  for (;;) {
    slot.readers.fetch_add(1, std::memory_order_seq_cst);
    if (!writer_.load(std::memory_order_seq_cst)) return;
    // A writer waits or works: step out so it can drain, and wait for it.
    slot.readers.fetch_sub(1, std::memory_order_seq_cst);
    WakeWriterIfWaiting();
    WaitWhileWriter();
  }
}

bool CacheLock::TryLockSharedForInPlaceChange() {
  LockShared();
  // Acquire: when the turned holder has just released, its reads of the
  // tables happen before the caller's changes.
  if (turnedHolder_.load(std::memory_order_acquire) == std::thread::id()) return true;
  UnlockShared();
  return false;
}

void CacheLock::UnlockShared() {
  if (HeldExclusivelyByCaller()) {
    UnlockExclusive();
    return;
  }
  // Only the turned holder finds its own id here; a thread holds one shared
  // hold at a time, so this release ends the turned one.
  // Sequentially consistent, as the slots: a writer waiting for the turned
  // hold to end raises writerSleeping_ and then reads this; the release
  // below stores this and then reads writerSleeping_.
  if (turnedHolder_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    turnedHolder_.store(std::thread::id(), std::memory_order_seq_cst);
  }
  SlotOfCaller().readers.fetch_sub(1, std::memory_order_seq_cst);
  WakeWriterIfWaiting();
}

void CacheLock::LockExclusive() {
  if (HeldExclusivelyByCaller()) {
    ++depth_;
    return;
  }
  LockWriters();
  // No hold can turn while we hold the writers' mutex (only an exclusive
  // holder turns its own), so once the turned hold is seen gone it stays so.
  WaitWhileTurnedHold();
  writer_.store(true, std::memory_order_seq_cst);
  WaitForReadersToDrain();
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  depth_ = 1;
}

void CacheLock::UnlockExclusive() {
  if (--depth_ > 0) return;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  writer_.store(false, std::memory_order_seq_cst);
  WakeReaders();
  writerMutex_.unlock();
}

bool CacheLock::TryDowngradeToShared() {
  if (depth_ != 1) return false;
  // Counted as a reader before the flag drops, so no writer can slip in.
  SlotOfCaller().readers.fetch_add(1, std::memory_order_seq_cst);
  turnedHolder_.store(std::this_thread::get_id(), std::memory_order_relaxed);  // published by the flag's drop
  depth_ = 0;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  writer_.store(false, std::memory_order_seq_cst);
  WakeReaders();
  writerMutex_.unlock();
  return true;
}

// The writer before holds the mutex about as long as a store: spinning
// catches its release at once, where sleeping in the mutex would cost a
// wake-up of the system's for every handoff between writers.
void CacheLock::LockWriters() {
  for (int i = 0; Backoff(i); ++i) {
    if (writerMutex_.try_lock()) return;
  }
  writerMutex_.lock();
}

void CacheLock::WaitWhileWriter() {
  for (int i = 0; Backoff(i); ++i) {
    if (!writer_.load(std::memory_order_relaxed)) return;
  }
  std::unique_lock<std::mutex> hold(waitMutex_);
  // Counted before the flag is read again: a writer that drops the flag
  // after this read sees the count and wakes us.
  sleepingReaders_.fetch_add(1, std::memory_order_seq_cst);
  writerGone_.wait(hold, [this] { return !writer_.load(std::memory_order_seq_cst); });
  sleepingReaders_.fetch_sub(1, std::memory_order_relaxed);
}

void CacheLock::WakeReaders() {
  if (sleepingReaders_.load(std::memory_order_seq_cst) == 0) return;
  { std::lock_guard<std::mutex> hold(waitMutex_); }
  writerGone_.notify_all();
}

// A slot seen empty after the flag went up stays done: a reader that
// entered before the flag was raised is counted in it by then (the flag and
// the slots form a Dekker pair), and one that comes later sees the flag and
// steps back out. So the scan resumes at the first slot not yet seen empty.
bool CacheLock::SlotsDrainedFrom(size_t* next) const {
  while (*next < kReaderSlots && slots_[*next].readers.load(std::memory_order_seq_cst) == 0) ++*next;
  return *next == kReaderSlots;
}

void CacheLock::WaitForReadersToDrain() {
  size_t next = 0;
  WaitAsWriterUntil([&] { return SlotsDrainedFrom(&next); });
}

// A turned hold is a save writing the cache files, which lasts long: the
// writer waits for it with the flag down, so lookups go on meanwhile. The
// turned holder's release wakes a sleeping writer, as a leaving reader does.
void CacheLock::WaitWhileTurnedHold() {
  WaitAsWriterUntil([this] { return turnedHolder_.load(std::memory_order_seq_cst) == std::thread::id(); });
}

// Spins, then sleeps when the wait is long (a save writing its files).
// Readers that leave and a turned holder that releases take waitMutex_
// before they wake the writer, so a wake-up between the check and the sleep
// is not lost; the timed wait is a second guard only.
template <typename Done>
void CacheLock::WaitAsWriterUntil(Done done) {
  for (int i = 0; Backoff(i); ++i) {
    if (done()) return;
  }
  std::unique_lock<std::mutex> hold(waitMutex_);
  writerSleeping_.store(true, std::memory_order_seq_cst);
  while (!done()) slotsDrained_.wait_for(hold, std::chrono::milliseconds(1));
  writerSleeping_.store(false, std::memory_order_relaxed);
}

void CacheLock::WakeWriterIfWaiting() {
  if (!writerSleeping_.load(std::memory_order_seq_cst)) return;
  { std::lock_guard<std::mutex> hold(waitMutex_); }
  slotsDrained_.notify_one();
}

}  // namespace UQ
