// File: CreateFileW and the handle calls over open(2) and friends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <utility>

#include "platform/faultinjection.h"
#include "platform/pathcomponent.h"
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace UQ {
namespace Platform {

using namespace Posix;

void File::Close() {
  if (handle_ >= 0) {
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
  path_.clear();
}

namespace {

// The open(2) flags for CreateFileW's access, creation and the trust
// options; false for an invalid combination.
bool OpenFlags(uint32_t access, uint32_t creation, uint32_t options, int* flags, bool* truncate) {
  const bool wantRead = (access & kAccessRead) != 0;
  const bool wantAppend = (access & kAccessAppend) != 0 && (access & kAccessWrite) == 0;
  const bool wantWrite = (access & kAccessWrite) != 0 || wantAppend;
  *flags = O_CLOEXEC | O_NOCTTY;
  *truncate = false;
  switch (creation) {
    case kCreateNew:
      *flags |= O_CREAT | O_EXCL;
      break;
    case kCreateAlways:
      *flags |= O_CREAT;
      *truncate = true;
      break;
    case kOpenExisting:
      break;
    case kOpenAlways:
      *flags |= O_CREAT;
      break;
    case kTruncateExisting:
      if (!wantWrite) return false;  // as CreateFileW
      *truncate = true;
      break;
    default:
      return false;
  }
  // Truncation needs a writable descriptor even when the caller asked only to read.
  if (wantWrite || *truncate) {
    *flags |= wantRead || !wantWrite ? O_RDWR : O_WRONLY;
  } else {
    *flags |= O_RDONLY;
  }
  if (wantAppend) *flags |= O_APPEND;
  if ((options & kOpenNoFollow) != 0) *flags |= O_NOFOLLOW;
  // A FIFO opened without it waits for its other end; a regular file ignores it.
  if ((options & kOpenRegularOnly) != 0) *flags |= O_NONBLOCK;
  return true;
}

// Why an opened descriptor must not be used, or 0. Windows refuses to open a
// folder this way, and refuses writing to a read-only file even to an
// administrator; the kernel would let root do it.
uint32_t Refusal(const struct stat& st, bool writes, uint32_t options) {
  if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  if (writes && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return kErrorAccessDenied;
  if ((options & kOpenRegularOnly) != 0 && !S_ISREG(st.st_mode)) return kErrorAccessDenied;
  if ((options & kOpenSingleLink) != 0 && st.st_nlink != 1) return kErrorAccessDenied;
  return 0;
}

// Opens `posixPath` relative to `folder` (AT_FDCWD: the current folder, as
// a plain open does) and applies the checks; the descriptor in `*fd`.
Status OpenChecked(int folder, const std::string& posixPath, uint32_t access, uint32_t creation,
                   uint32_t options, int* opened) {
  *opened = -1;
  int flags = 0;
  bool truncate = false;
  if (!OpenFlags(access, creation, options, &flags, &truncate)) {
    return ErrorStatus(u"open the file", kErrorInvalidParameter);
  }
  const mode_t mode = (options & kOpenPrivate) != 0 ? 0600 : 0666;
  const int fd = RetryOnInterrupt([&] { return ::openat(folder, posixPath.c_str(), flags, mode); });
  if (fd < 0) {
    const int error = errno;
    // CreateFileW reports an existing file under CREATE_NEW as ERROR_FILE_EXISTS;
    // a final link refused by O_NOFOLLOW is a refusal like the others.
    if (error == EEXIST && creation == kCreateNew) return ErrorStatus(u"open the file", kErrorFileExists);
    if (error == ELOOP && (options & kOpenNoFollow) != 0)
      return ErrorStatus(u"open the file", kErrorAccessDenied);
    return ErrnoStatus(u"open the file", error);
  }
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  struct stat st;
  uint32_t refusal = ::fstat(fd, &st) != 0 ? kErrorAccessDenied : Refusal(st, writes, options);
  if (refusal == 0 && truncate && S_ISREG(st.st_mode) && st.st_size != 0 &&
      RetryOnInterrupt([&] { return ::ftruncate(fd, 0); }) != 0) {
    refusal = kErrorAccessDenied;
  }
  if (refusal != 0) {
    ::close(fd);
    return ErrorStatus(u"open the file", refusal);
  }
  *opened = fd;
  return Status::Ok();
}

}  // namespace

Status File::Open(const std::u16string& path, uint32_t access, uint32_t /*share*/, uint32_t creation,
                  uint32_t options) {
  Close();
  const bool writes = (access & (kAccessWrite | kAccessAppend)) != 0 || creation != kOpenExisting;
  if (writes && FaultInjection::ShouldFail(FaultPoint::kOpenForWrite, path))
    return ErrorStatus(u"open the file", kErrorAccessDenied);
  if (!writes && FaultInjection::ShouldFail(FaultPoint::kOpenForRead, path))
    return ErrorStatus(u"open the file", kErrorTooManyOpenFiles);
  // POSIX needs no right on the file to delete it; the switch still refuses
  // the right as Windows would, so that the caller's fallback is tested here too.
  if ((access & kAccessDelete) != 0 && FaultInjection::ShouldFail(FaultPoint::kOpenForDelete, path))
    return ErrorStatus(u"open the file", kErrorAccessDenied);

  const std::string posixPath = ToPosixPath(path);
  if (posixPath.empty()) return ErrorStatus(u"open the file", kErrorPathNotFound);
  try {
    path_ = path;
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"open the file", kErrorNotEnoughMemory);
  }
  int fd = -1;
  const Status opened = OpenChecked(AT_FDCWD, posixPath, access, creation, options, &fd);
  if (!opened.ok()) {
    path_.clear();
    return opened;
  }
  handle_ = fd;
  return Status::Ok();
}

Status File::OpenIn(const Folder& folder, const std::u16string& name, uint32_t access, uint32_t /*share*/,
                    uint32_t creation, uint32_t options) {
  Close();
  if (!folder.IsOpen()) return ErrorStatus(u"open the file in its folder", kErrorInvalidHandle);
  if (!IsSingleComponent(name)) return ErrorStatus(u"open the file in its folder", kErrorInvalidName);
  std::u16string path;
  try {
    path = folder.path() + u"\\" + name;
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"open the file in its folder", kErrorNotEnoughMemory);
  }
  const bool writes = (access & (kAccessWrite | kAccessAppend)) != 0 || creation != kOpenExisting;
  if (writes && FaultInjection::ShouldFail(FaultPoint::kOpenForWrite, path))
    return ErrorStatus(u"open the file in its folder", kErrorAccessDenied);
  if (!writes && FaultInjection::ShouldFail(FaultPoint::kOpenForRead, path))
    return ErrorStatus(u"open the file in its folder", kErrorTooManyOpenFiles);
  // POSIX needs no right on the file to delete it; the switch still refuses
  // the right as Windows would, so that the caller's fallback is tested here too.
  if ((access & kAccessDelete) != 0 && FaultInjection::ShouldFail(FaultPoint::kOpenForDelete, path))
    return ErrorStatus(u"open the file in its folder", kErrorAccessDenied);
  const std::string posixName = Utf16ToUtf8(name);
  int fd = -1;
  const Status opened =
      OpenChecked(static_cast<int>(folder.handle_), posixName, access, creation, options, &fd);
  if (!opened.ok()) return opened;
  path_ = std::move(path);
  handle_ = fd;
  return Status::Ok();
}

Status File::DeleteOpened() {
  if (handle_ < 0) return ErrorStatus(u"delete the open file", kErrorInvalidHandle);
  if (FaultInjection::ShouldFail(FaultPoint::kDelete, path_))
    return ErrorStatus(u"delete the open file", kErrorAccessDenied);
  const std::string posixPath = ToPosixPath(path_);
  if (posixPath.empty()) return ErrorStatus(u"delete the open file", kErrorPathNotFound);
  const std::string folderPath = ParentFolder(posixPath);
  const size_t slash = posixPath.find_last_of('/');
  const std::string name = slash == std::string::npos ? posixPath : posixPath.substr(slash + 1);
  const int folder =
      RetryOnInterrupt([&] { return ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (folder < 0) return ErrnoStatus(u"delete the open file", errno);
  struct stat mine;
  struct stat named;
  Status deleted;
  if (::fstat(static_cast<int>(handle_), &mine) != 0 ||
      ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    deleted = ErrorStatus(u"delete the open file", errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied);
  } else if (mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
    // The name is no longer this file: it is left alone.
    deleted = ErrorStatus(u"delete the open file", kErrorFileNotFound);
  } else if (::unlinkat(folder, name.c_str(), 0) != 0) {
    deleted = ErrnoStatus(u"delete the open file", errno);
  }
  ::close(folder);
  return deleted;
}

Status File::Read(void* buffer, uint32_t size, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (handle_ < 0) return ErrorStatus(u"read the file", kErrorInvalidHandle);
  if (size > 0 && buffer == nullptr) return ErrorStatus(u"read the file", kErrorInvalidParameter);
  if (FaultInjection::ShouldFail(FaultPoint::kRead, path_))
    return ErrorStatus(u"read the file", kErrorWriteFault);
  if (FaultInjection::ShouldFail(FaultPoint::kReadEnd, path_)) return Status::Ok();  // nothing delivered
  auto* out = static_cast<char*>(buffer);
  uint32_t total = 0;
  // A file read returns short only at its end; keep reading until then.
  while (total < size) {
    const ssize_t n =
        RetryOnInterrupt([&] { return ::read(static_cast<int>(handle_), out + total, size - total); });
    if (n < 0) return ErrnoStatus(u"read the file", errno);
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
    if (done != nullptr) *done = total;
  }
  return Status::Ok();
}

Status File::Write(const void* data, uint32_t size, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (handle_ < 0) return ErrorStatus(u"write the file", kErrorInvalidHandle);
  if (size > 0 && data == nullptr) return ErrorStatus(u"write the file", kErrorInvalidParameter);
  if (FaultInjection::ShouldFail(FaultPoint::kWrite, path_))
    return ErrorStatus(u"write the file", kErrorWriteFault);
  const auto* in = static_cast<const char*>(data);
  uint32_t total = 0;
  while (total < size) {
    const ssize_t n =
        RetryOnInterrupt([&] { return ::write(static_cast<int>(handle_), in + total, size - total); });
    if (n < 0) return ErrnoStatus(u"write the file", errno);
    if (n == 0) return ErrorStatus(u"write the file", kErrorDiskFull);
    total += static_cast<uint32_t>(n);
    if (done != nullptr) *done = total;
  }
  return Status::Ok();
}

Status File::Seek(int64_t offset, int origin, uint64_t* newPosition) {
  if (handle_ < 0) return ErrorStatus(u"move in the file", kErrorInvalidHandle);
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
      return ErrorStatus(u"move in the file", kErrorInvalidParameter);
  }
  const off_t position = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
  if (position < 0)
    return errno == EINVAL ? ErrorStatus(u"move in the file", kErrorNegativeSeek)
                           : ErrnoStatus(u"move in the file", errno);
  if (newPosition != nullptr) *newPosition = static_cast<uint64_t>(position);
  return Status::Ok();
}

Status File::GetSize(uint64_t* size) {
  if (handle_ < 0) return ErrorStatus(u"learn the file's size", kErrorInvalidHandle);
  if (size == nullptr) return ErrorStatus(u"learn the file's size", kErrorInvalidParameter);
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return ErrnoStatus(u"learn the file's size", errno);
  *size = static_cast<uint64_t>(st.st_size);
  return Status::Ok();
}

Status File::GetIdentity(FileIdentity* identity, uint64_t* lastWritten) {
  if (handle_ < 0) return ErrorStatus(u"learn the file's identity", kErrorInvalidHandle);
  if (identity == nullptr) return ErrorStatus(u"learn the file's identity", kErrorInvalidParameter);
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return ErrnoStatus(u"learn the file's identity", errno);
  identity->volume = static_cast<uint64_t>(st.st_dev);
  identity->index = static_cast<uint64_t>(st.st_ino);
  if (lastWritten != nullptr) {
    *lastWritten = uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec);
  }
  return Status::Ok();
}

Status File::Flush() {
  if (handle_ < 0) return ErrorStatus(u"flush the file", kErrorInvalidHandle);
  if (FaultInjection::ShouldFail(FaultPoint::kFlush, path_))
    return ErrorStatus(u"flush the file", kErrorWriteFault);
  if (RetryOnInterrupt([&] { return ::fsync(static_cast<int>(handle_)); }) != 0)
    return ErrnoStatus(u"flush the file", errno);
  return Status::Ok();
}

}  // namespace Platform
}  // namespace UQ
