// File: CreateFileW and the handle calls over open(2) and friends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "platform/posix/posix_internal.h"
#include "platform/uqfaultinjection.h"
#include "platform/uqplatform.h"

namespace UQ {
namespace Platform {

using namespace Posix;

File::~File() { Close(); }

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

void File::Close() {
  if (handle_ >= 0) {
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
  path_.clear();
}

bool File::Open(const std::u16string& path, uint32_t access, uint32_t /*share*/, uint32_t creation) {
  Close();
  const bool wantRead = (access & kAccessRead) != 0;
  const bool wantWrite = (access & kAccessWrite) != 0;
  int flags = O_CLOEXEC | O_NOCTTY;
  bool truncate = false;
  switch (creation) {
    case kCreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case kCreateAlways:
      flags |= O_CREAT;
      truncate = true;
      break;
    case kOpenExisting:
      break;
    case kOpenAlways:
      flags |= O_CREAT;
      break;
    case kTruncateExisting:
      if (!wantWrite) return FailWith(kErrorInvalidParameter);  // as CreateFileW
      truncate = true;
      break;
    default:
      return FailWith(kErrorInvalidParameter);
  }
  // Truncation needs a writable descriptor even when the caller asked only to read.
  if (wantWrite || truncate) {
    flags |= wantRead || !wantWrite ? O_RDWR : O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  const bool writes = wantWrite || creation != kOpenExisting;
  if (writes && FaultInjection::ShouldFail(FaultPoint::kOpenForWrite, path))
    return FailWith(kErrorAccessDenied);

  const std::string posixPath = ToPosixPath(path);
  if (posixPath.empty()) return FailWith(kErrorPathNotFound);
  try {
    path_ = path;
  } catch (const std::bad_alloc&) {
    return FailWith(kErrorNotEnoughMemory);
  }
  const int fd = RetryOnInterrupt([&] { return ::open(posixPath.c_str(), flags, 0666); });
  if (fd < 0) {
    const int error = errno;
    path_.clear();
    // CreateFileW reports an existing file under CREATE_NEW as ERROR_FILE_EXISTS.
    if (error == EEXIST && creation == kCreateNew) return FailWith(kErrorFileExists);
    return FailWithErrno(error);
  }
  // Windows refuses to open a folder this way, and refuses writing to a
  // read-only file even to an administrator; the kernel would let root do it.
  struct stat st;
  uint32_t refusal = 0;
  if (::fstat(fd, &st) != 0) {
    refusal = kErrorAccessDenied;
  } else if (S_ISDIR(st.st_mode)) {
    refusal = kErrorAccessDenied;
  } else if ((wantWrite || truncate) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    refusal = kErrorAccessDenied;
  }
  if (refusal == 0 && truncate && S_ISREG(st.st_mode) && st.st_size != 0 &&
      RetryOnInterrupt([&] { return ::ftruncate(fd, 0); }) != 0) {
    refusal = kErrorAccessDenied;
  }
  if (refusal != 0) {
    ::close(fd);
    path_.clear();
    return FailWith(refusal);
  }
  handle_ = fd;
  SetLastErrorCode(0);
  return true;
}

bool File::Read(void* buffer, uint32_t size, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (handle_ < 0) return FailWith(kErrorInvalidHandle);
  if (size > 0 && buffer == nullptr) return FailWith(kErrorInvalidParameter);
  if (FaultInjection::ShouldFail(FaultPoint::kRead, path_)) return FailWith(kErrorWriteFault);
  auto* out = static_cast<char*>(buffer);
  uint32_t total = 0;
  // A file read returns short only at its end; keep reading until then.
  while (total < size) {
    const ssize_t n =
        RetryOnInterrupt([&] { return ::read(static_cast<int>(handle_), out + total, size - total); });
    if (n < 0) return FailWithErrno(errno);
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
    if (done != nullptr) *done = total;
  }
  return true;
}

bool File::Write(const void* data, uint32_t size, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (handle_ < 0) return FailWith(kErrorInvalidHandle);
  if (size > 0 && data == nullptr) return FailWith(kErrorInvalidParameter);
  if (FaultInjection::ShouldFail(FaultPoint::kWrite, path_)) return FailWith(kErrorWriteFault);
  const auto* in = static_cast<const char*>(data);
  uint32_t total = 0;
  while (total < size) {
    const ssize_t n =
        RetryOnInterrupt([&] { return ::write(static_cast<int>(handle_), in + total, size - total); });
    if (n < 0) return FailWithErrno(errno);
    if (n == 0) return FailWith(kErrorDiskFull);
    total += static_cast<uint32_t>(n);
    if (done != nullptr) *done = total;
  }
  return true;
}

bool File::Seek(int64_t offset, int origin, uint64_t* newPosition) {
  if (handle_ < 0) return FailWith(kErrorInvalidHandle);
  int whence;
  switch (origin) {
    case kSeekBegin:
      whence = SEEK_SET;
      break;
    case kSeekCurrent:
      whence = SEEK_CUR;
      break;
    case kSeekEnd:
      whence = SEEK_END;
      break;
    default:
      return FailWith(kErrorInvalidParameter);
  }
  const off_t position = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
  if (position < 0) return errno == EINVAL ? FailWith(kErrorNegativeSeek) : FailWithErrno(errno);
  if (newPosition != nullptr) *newPosition = static_cast<uint64_t>(position);
  return true;
}

bool File::GetSize(uint64_t* size) {
  if (handle_ < 0) return FailWith(kErrorInvalidHandle);
  if (size == nullptr) return FailWith(kErrorInvalidParameter);
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return FailWithErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool File::Flush() {
  if (handle_ < 0) return FailWith(kErrorInvalidHandle);
  if (FaultInjection::ShouldFail(FaultPoint::kFlush, path_)) return FailWith(kErrorWriteFault);
  if (RetryOnInterrupt([&] { return ::fsync(static_cast<int>(handle_)); }) != 0) return FailWithErrno(errno);
  return true;
}

}  // namespace Platform
}  // namespace UQ
