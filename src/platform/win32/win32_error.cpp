// The Status of a failed system call, built from its GetLastError().
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {
namespace Win32 {

Status SystemErrorStatus(const char16_t* step, DWORD error) {
  // A failed call that left no code still reports a failure.
  return Status::Error(step, error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error);
}

}  // namespace Win32
}  // namespace Platform
}  // namespace UQ
