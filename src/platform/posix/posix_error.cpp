// errno -> Win32 error code, kept per thread for LastError().
#include <cerrno>

#include "platform/posix/posix_internal.h"
#include "platform/uqplatform.h"

namespace UQ {
namespace Platform {
namespace Posix {
namespace {

thread_local uint32_t t_lastError = 0;

uint32_t Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EXDEV:
      return kErrorNotSameDevice;
    case EEXIST:
      return kErrorAlreadyExists;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    case ENOTEMPTY:
      return kErrorDirectoryNotEmpty;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    case EILSEQ:
      return kErrorNoUnicodeTranslation;
    default:
      return kErrorWriteFault;
  }
}

}  // namespace

void SetLastErrorCode(uint32_t win32Error) { t_lastError = win32Error; }

bool FailWith(uint32_t win32Error) {
  t_lastError = win32Error;
  return false;
}

bool FailWithErrno(int error) { return FailWith(Win32ErrorFromErrno(error)); }

}  // namespace Posix

uint32_t LastError() { return Posix::t_lastError; }

}  // namespace Platform
}  // namespace UQ
