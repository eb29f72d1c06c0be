// Runs of pages straight from the system, outside the C heap, so that giving
// one back returns its memory at once.
#include <cstdint>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

// VirtualAlloc places every allocation at a multiple of the allocation
// granularity (64 KiB), so no alignment work is needed here (the POSIX
// backend maps a little more and trims). Pages are always taken as they are
// touched: the POSIX backend's mapping in at once has no counterpart here
// before Windows 8.
Status AllocatePageRun(size_t bytes, void** run, bool) {
  constexpr const char16_t* kStep = u"allocate a run of pages";
  if (run == nullptr) return Win32::ErrorStatus(kStep, ERROR_INVALID_PARAMETER);
  *run = nullptr;
  if (bytes == 0 || bytes % kPageRunAlignment != 0) return Win32::ErrorStatus(kStep, ERROR_INVALID_PARAMETER);
  void* p = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) return Win32::SystemErrorStatus(kStep, ::GetLastError());
  if ((reinterpret_cast<uintptr_t>(p) & (kPageRunAlignment - 1)) != 0) {  // never seen; refused, not trusted
    ::VirtualFree(p, 0, MEM_RELEASE);
    return Win32::ErrorStatus(kStep, ERROR_NOT_ENOUGH_MEMORY);
  }
  *run = p;
  return Status::Ok();
}

void FreePageRun(void* run, size_t) {
  if (run != nullptr) ::VirtualFree(run, 0, MEM_RELEASE);
}

}  // namespace Platform
}  // namespace UQ
