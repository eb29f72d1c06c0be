// Win32 error codes, as the seam's Status carries them (osError()). The
// Win32 backend gets them from the system; the POSIX backend and the
// contract both backends share name them here.
#pragma once

#include <cstdint>

namespace UQ {
namespace Platform {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorWriteFault = 29;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorModuleNotFound = 126;
constexpr uint32_t kErrorProcedureNotFound = 127;
constexpr uint32_t kErrorNegativeSeek = 131;
constexpr uint32_t kErrorDirectoryNotEmpty = 145;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorFilenameTooLong = 206;
constexpr uint32_t kErrorTimeout = 1460;
constexpr uint32_t kErrorEnvironmentVariableNotFound = 203;
constexpr uint32_t kErrorNoUnicodeTranslation = 1113;

}  // namespace Platform
}  // namespace UQ
