// Version numbers that let lookups copy a black entry's verdicts while a
// store rewrites them in place, both under shared holds of the cache lock: a
// sequence lock per stripe of keys. A rewrite makes its stripe's number odd,
// writes, and makes it even again; a reader notes the even number, copies,
// and keeps the copy only when the number is still the same, so every field
// of the copy comes from one version of the entry.
//
// Every access to a field that a rewrite may change at the same time goes
// through LoadAcquire and StoreRelease (plain loads and stores on x86): a
// copy that read any byte of a newer version then also sees the odd number
// that rewrite made, and retries. Under the exclusive hold, or a hold that
// refuses in-place changes, the fields are read and written plainly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/processor.h"

namespace UQ {

// One field (an integer or a char) read or written beside a rewrite, with
// the compiler's atomic built-ins: the entries keep their plain layout.
template <typename T>
inline T LoadAcquire(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}
template <typename T>
inline void StoreRelease(T& field, T value) {
  __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

class EntryVersions {
 public:
  static constexpr size_t kStripes = 1024;

  // Begins a read of an entry whose key hashes to `hash`: waits while a
  // rewrite of its stripe is under way. Pass the result to ReadStillValid.
  uint32_t BeginRead(uint32_t hash) const {
    const std::atomic<uint32_t>& number = Of(hash);
    for (int spins = 0;; ++spins) {
      const uint32_t begun = number.load(std::memory_order_acquire);
      if ((begun & 1) == 0) return begun;
      Pause(spins);
    }
  }
  // True when no rewrite of the stripe began since BeginRead returned
  // `begun`: the fields read between (with LoadAcquire) are one version.
  bool ReadStillValid(uint32_t hash, uint32_t begun) const {
    return Of(hash).load(std::memory_order_relaxed) == begun;
  }

  // Rewrites of one stripe take turns; readers of it retry meanwhile. The
  // rewrite's stores between the two calls go through StoreRelease.
  void BeginWrite(uint32_t hash) {
    std::atomic<uint32_t>& number = Of(hash);
    uint32_t seen = number.load(std::memory_order_relaxed);
    for (int spins = 0;; ++spins) {
      if ((seen & 1) == 0 && number.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire)) return;
      Pause(spins);
      seen = number.load(std::memory_order_relaxed);
    }
  }
  void EndWrite(uint32_t hash) { Of(hash).fetch_add(1, std::memory_order_release); }

 private:
  // A rewrite takes well under a microsecond, so a waiter spins; past that
  // the writer was likely preempted, and the waiter gives up its time slice
  // rather than spin until the writer runs again.
  static void Pause(int spins) {
    if (spins < 1024) {
      Platform::SpinPause();
    } else {
      std::this_thread::yield();
    }
  }

  std::atomic<uint32_t>& Of(uint32_t hash) { return numbers_[hash % kStripes]; }
  const std::atomic<uint32_t>& Of(uint32_t hash) const { return numbers_[hash % kStripes]; }

  std::atomic<uint32_t> numbers_[kStripes]{};
};

}  // namespace UQ
