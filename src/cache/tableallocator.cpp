/*
 * Serves the groups' item arrays from the calling thread's current arena and other requests from
 * malloc, turning each failure into std::bad_alloc.
 */
#include "cache/tableallocator.h"

#include <cassert>

#include "cache/tableallocator_hook.h"

namespace UQ {

void* AllocateTableMemory(std::size_t bytes) {
  if (AllocationFault::ShouldFail()) throw std::bad_alloc();
  void* p = std::malloc(bytes == 0 ? 1 : bytes);  // malloc(0) may return null
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateTableItems(std::size_t count, std::size_t itemBytes) {
  TableArena* arena = TableArena::Current();
  assert(arena != nullptr && arena->itemBytes() == itemBytes);
  // Repeats the assert's test for builds with NDEBUG, where a wrong item size would corrupt the
  // arena's accounting.
  if (arena == nullptr || arena->itemBytes() != itemBytes) throw std::bad_alloc();
  if (!arena->reserved() && AllocationFault::ShouldFail()) throw std::bad_alloc();
  return arena->Allocate(count);
}

}  // namespace UQ
