// Helpers shared by the files of the POSIX backend. Not part of the seam.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/uqutf8.h"
#include "platform/uqwin32errors.h"

namespace UQ {
namespace Platform {
namespace Posix {

// The Win32 error codes the backend reports through LastError() are those of
// platform/uqwin32errors.h.

// The one place where errno becomes a Win32 code: records the code for
// LastError() and returns false, so that a failing call can end with
// `return FailWithErrno(errno);`.
bool FailWithErrno(int error);
// Records a Win32 code directly and returns false.
bool FailWith(uint32_t win32Error);
void SetLastErrorCode(uint32_t win32Error);

// Retries a system call while it fails with EINTR.
template <typename Call>
auto RetryOnInterrupt(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// UTF-8 <-> UTF-16: the shared codec of platform/uqutf8.h.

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
