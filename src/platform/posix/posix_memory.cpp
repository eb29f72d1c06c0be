// Runs of pages straight from the system, outside the C heap, so that giving
// one back returns its memory at once.
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace UQ {
namespace Platform {
namespace {

// A run to be filled at once and this large is placed on huge-page
// boundaries and offered to the kernel's transparent huge pages: a fault per
// 2 MiB instead of per 4 KiB, which is most of what filling fresh memory
// costs. Runs filled a block at a time keep small pages, so that what is not
// used yet takes no memory.
constexpr size_t kHugePage = 2 * 1024 * 1024;

}  // namespace

// mmap aligns to the page only: one alignment unit more is mapped and the
// parts before and after the aligned run are unmapped again (Windows
// aligns its allocations so itself).
Status AllocatePageRun(size_t bytes, void** result, bool touchNow) {
  constexpr const char16_t* kStep = u"map a run of pages";
  if (result == nullptr) return Posix::ErrorStatus(kStep, kErrorInvalidParameter);
  *result = nullptr;
  if (bytes == 0 || bytes % kPageRunAlignment != 0) return Posix::ErrorStatus(kStep, kErrorInvalidParameter);
  const bool huge = touchNow && bytes >= kHugePage;
  const size_t alignment = huge ? kHugePage : kPageRunAlignment;
  if (bytes > SIZE_MAX - alignment) return Posix::ErrorStatus(kStep, kErrorNotEnoughMemory);
  const size_t mapped = bytes + alignment;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return Posix::ErrnoStatus(kStep, errno);
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + alignment - 1) & ~uintptr_t(alignment - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  const size_t after = (start + mapped) - (aligned + bytes);
  if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), after);
  void* run = reinterpret_cast<void*>(aligned);
  // Advice only: a kernel without either simply faults small pages in later.
  // A run on huge pages is not mapped in ahead: its few faults cost little,
  // and what its filler leaves unused then takes no memory.
  if (huge) {
    ::madvise(run, bytes, MADV_HUGEPAGE);
  } else if (touchNow) {
#if defined(MADV_POPULATE_WRITE)
    ::madvise(run, bytes, MADV_POPULATE_WRITE);
#endif
  }
  *result = run;
  return Status::Ok();
}

void FreePageRun(void* run, size_t bytes) {
  if (run != nullptr) ::munmap(run, bytes);
}

}  // namespace Platform
}  // namespace UQ
