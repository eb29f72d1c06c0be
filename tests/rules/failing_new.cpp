/*
 * Routes global new and delete through malloc and free, with a per-thread flag that makes
 * allocation throw; where UQ_FAILING_NEW is 0, the flag is set but never read.
 */
#include "rules/failing_new.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UQ_FAILING_NEW 0
#else
#define UQ_FAILING_NEW 1
#endif

namespace {

thread_local bool tFailAllocations = false;

#if UQ_FAILING_NEW
void* Allocate(std::size_t size) {
  if (tFailAllocations) throw std::bad_alloc();
  // malloc(0) may return null, which the next line would take for exhaustion, so a request for 0
  // bytes asks for 1.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
#endif

}  // namespace

#if UQ_FAILING_NEW
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// Freeing ignores the flag, so unwinding after a forced failure can still release memory.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace UQ {
namespace Test {

bool FailingNewActive() { return UQ_FAILING_NEW != 0; }
void FailAllocationsOnThisThread(bool on) { tFailAllocations = on; }

}  // namespace Test
}  // namespace UQ
