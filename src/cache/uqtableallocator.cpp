/*
 * Takes table memory from the C heap; a failure, real or injected, surfaces as std::bad_alloc,
 * never null.
 */
#include "cache/uqtableallocator.h"

#include "cache/uqtableallocator_hook.h"

namespace UQ {

void* AllocateTableMemory(std::size_t bytes) {
  if (AllocationFault::ShouldFail()) throw std::bad_alloc();
  void* p = std::malloc(bytes == 0 ? 1 : bytes);  // malloc(0) may return null
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace UQ
