// Runs of pages straight from the system, outside the C heap, so that giving
// one back returns its memory at once.
#include <sys/mman.h>

#include <cstdint>

#include "platform/uqplatform.h"

namespace UQ {
namespace Platform {

// mmap aligns to the page only: one alignment unit more is mapped and the
// parts before and after the aligned run are unmapped again (Windows
// aligns its allocations so itself).
void* AllocatePageRun(size_t bytes) {
  if (bytes == 0 || bytes % kPageRunAlignment != 0 || bytes > SIZE_MAX - kPageRunAlignment) return nullptr;
  const size_t mapped = bytes + kPageRunAlignment;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kPageRunAlignment - 1) & ~uintptr_t(kPageRunAlignment - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  const size_t after = (start + mapped) - (aligned + bytes);
  if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), after);
  return reinterpret_cast<void*>(aligned);
}

void FreePageRun(void* run, size_t bytes) {
  if (run != nullptr) ::munmap(run, bytes);
}

}  // namespace Platform
}  // namespace UQ
