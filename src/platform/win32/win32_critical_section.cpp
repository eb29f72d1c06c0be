// CriticalSection over the system's CRITICAL_SECTION.
#include <new>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

namespace {

CRITICAL_SECTION* Section(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }

}  // namespace

CriticalSection::CriticalSection() {
  static_assert(sizeof(CRITICAL_SECTION) <= sizeof(storage_), "storage holds a CRITICAL_SECTION");
  static_assert(alignof(CRITICAL_SECTION) <= 8, "storage is aligned for a CRITICAL_SECTION");
  // Cannot fail on the supported systems (since Vista it never raises).
  ::InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}

CriticalSection::~CriticalSection() { ::DeleteCriticalSection(Section(storage_)); }

void CriticalSection::Enter() { ::EnterCriticalSection(Section(storage_)); }

void CriticalSection::Leave() { ::LeaveCriticalSection(Section(storage_)); }

}  // namespace Platform
}  // namespace UQ
