// errno -> Win32 error code, and the Status built from it.
#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace UQ {
namespace Platform {
namespace Posix {
namespace {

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

Status ErrnoStatus(const char16_t* step, int error) {
  return Status::Error(step, Win32ErrorFromErrno(error));
}

}  // namespace Posix
}  // namespace Platform
}  // namespace UQ
