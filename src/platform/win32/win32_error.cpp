// The seam's last error, kept per thread for LastError().
//
// Kept apart from the system's own last error, as the POSIX backend does,
// because the C++ runtime may make system calls (allocation, thread-local
// set-up) between a failing seam call and the caller's LastError().
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {
namespace Win32 {
namespace {

thread_local uint32_t t_lastError = 0;

}  // namespace

void SetLastErrorCode(uint32_t win32Error) { t_lastError = win32Error; }

bool FailWith(uint32_t win32Error) {
  t_lastError = win32Error;
  return false;
}

bool FailWithSystemError(DWORD error) {
  // A failed call that left no code still reports a failure.
  return FailWith(error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error);
}

}  // namespace Win32

uint32_t LastError() { return Win32::t_lastError; }

}  // namespace Platform
}  // namespace UQ
