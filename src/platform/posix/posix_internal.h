// Helpers shared by the files of the POSIX backend. Not part of the seam.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/status.h"
#include "platform/utf8.h"
#include "platform/win32errors.h"

namespace UQ {
namespace Platform {
namespace Posix {

// The Win32 error codes the backend reports are those of
// platform/win32errors.h.

// The one place where errno becomes the seam's error: the failure of the
// system call that set `error`, as the Win32 code it maps to (ENOENT is 2,
// EACCES 5...), under the backend's `step`. A failing call ends with
// `return ErrnoStatus(u"read the file", errno);` right after the system call.
Status ErrnoStatus(const char16_t* step, int error);
// A failure with a Win32 code the backend chose itself (a refused check, a
// bad argument, a Windows behaviour rebuilt here).
inline Status ErrorStatus(const char16_t* step, uint32_t win32Error) {
  return Status::Error(step, win32Error);
}

// Retries a system call while it fails with EINTR.
template <typename Call>
auto RetryOnInterrupt(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// UTF-8 <-> UTF-16: the shared codec of platform/utf8.h.

// ---- Paths (posix_path.cpp) ---------------------------------------------------

// The POSIX path for a path in Windows form: "\\?\" dropped, "\" turned into
// "/", a drive "X:" mapped to $UQ_DRIVE_X (or "/"), UTF-8 encoded. Stops at
// the first zero code unit. Empty when out of memory.
std::string ToPosixPath(const std::u16string& windowsPath) noexcept;
// The library's form of a POSIX path: UTF-16 with "/" turned into "\".
std::u16string FromPosixPath(const std::string& posixPath);
// The folder part of a POSIX path ("." when it has none).
std::string ParentFolder(const std::string& posixPath);

}  // namespace Posix
}  // namespace Platform
}  // namespace UQ
