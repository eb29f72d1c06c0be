// Per-thread slots of the lock-free reader structures (the cache lock's
// reader counters, the rule sets' hazard slots): each thread keeps one small
// number for its life, handed out round robin as threads first ask, so that
// up to N threads land on N different slots. A slot is a cache line of its
// own, so that readers on different slots never write the same line.
#pragma once

#include <atomic>
#include <cstddef>

namespace UQ {

constexpr size_t kCacheLineBytes = 64;

// The calling thread's number, the same on every call from that thread;
// callers reduce it modulo their slot count. Costs one counter increment per
// thread, never one per call.
inline size_t ThreadSlotNumber() {
  static std::atomic<size_t> next{0};
  thread_local const size_t number = next.fetch_add(1, std::memory_order_relaxed);
  return number;
}

}  // namespace UQ
