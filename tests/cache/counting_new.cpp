/*
 * Replaces the global operator new and delete with malloc and free around one atomic count. The
 * plain, array and sized forms share two helpers, so either kind of block moves the count by one.
 * Tests compare readings taken before and after an operation.
 */
#include "cache/counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UQ_COUNTED_NEW 0
#else
#define UQ_COUNTED_NEW 1
#endif

namespace {

std::atomic<long> gLiveAllocations{0};

#if UQ_COUNTED_NEW
void* CountedAllocate(std::size_t size) {
  // malloc(0) may return null, which the next line would take for exhausted memory.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  gLiveAllocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void CountedFree(void* p) noexcept {
  // Deleting null is legal and was never counted, so it must not lower the count.
  if (p == nullptr) return;
  gLiveAllocations.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}
#endif

}  // namespace

#if UQ_COUNTED_NEW
void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
#endif

namespace UQ {
namespace Test {

bool CountingNewActive() { return UQ_COUNTED_NEW != 0; }
long LiveAllocations() { return gLiveAllocations.load(std::memory_order_relaxed); }

}  // namespace Test
}  // namespace UQ
