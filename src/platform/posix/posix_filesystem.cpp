// Attributes, folders, delete and sync.
//
// Attributes map onto permission bits: a file or folder without any write
// bit (owner, group, other) is read-only; a folder carries the directory bit;
// no other attribute exists. Read-only is enforced here, not left to the
// kernel, so that it holds for a privileged process as it does on Windows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/faultinjection.h"
#include "platform/platform.h"
#include "platform/posix/posix_fs_internal.h"
#include "platform/posix/posix_internal.h"

namespace UQ {
namespace Platform {
namespace Posix {
namespace {

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
// The attribute word a failed query leaves, and the one ChangeFileAttributes
// refuses (INVALID_FILE_ATTRIBUTES).
constexpr uint32_t kNoAttributes = 0xFFFFFFFFu;

// The process's file-creation mask, read without changing it (umask(2) would
// have to set it to read it, racing with other threads).
mode_t CurrentUmask() {
  FILE* status = std::fopen("/proc/self/status", "re");
  mode_t mask = 022;
  if (status == nullptr) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned value;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value & 0777);
      break;
    }
  }
  std::fclose(status);
  return mask;
}

}  // namespace

uint32_t AttributesFromMode(mode_t mode) {
  uint32_t attributes = 0;
  if (S_ISDIR(mode)) attributes |= kFileAttributeDirectory;
  if ((mode & kAnyWrite) == 0) attributes |= kFileAttributeReadOnly;
  return attributes == 0 ? kFileAttributeNormal : attributes;
}

bool IsReadOnlyMode(mode_t mode) { return (mode & kAnyWrite) == 0; }

Status SyncFolderOf(const std::string& posixPath) {
  const std::string folder = ParentFolder(posixPath);
  return SyncPosixFolder(folder);
}

Status SyncPosixFolder(const std::string& folder) {
  const int fd = RetryOnInterrupt([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return ErrnoStatus(u"sync the folder", errno);
  int result = RetryOnInterrupt([&] { return ::fsync(fd); });
  // Some file systems cannot sync a folder; their metadata is then as durable
  // as it gets.
  if (result != 0 && errno == EINVAL) result = 0;
  const int error = errno;
  ::close(fd);
  return result == 0 ? Status::Ok() : ErrnoStatus(u"sync the folder", error);
}

}  // namespace Posix

using namespace Posix;

Status QueryFileAttributes(const std::u16string& path, uint32_t* attributes) {
  return QueryFileAttributesEx(path, attributes, nullptr);
}

Status QueryFileAttributesEx(const std::u16string& path, uint32_t* attributes, uint64_t* size) {
  if (attributes != nullptr) *attributes = kNoAttributes;
  if (size != nullptr) *size = 0;
  if (FaultInjection::ShouldFail(FaultPoint::kQueryAttributes, path))
    return ErrorStatus(u"read the attributes", kErrorAccessDenied);
  const std::string posixPath = ToPosixPath(path);
  if (posixPath.empty()) return ErrorStatus(u"read the attributes", kErrorPathNotFound);
  struct stat st;
  if (::stat(posixPath.c_str(), &st) != 0) return ErrnoStatus(u"read the attributes", errno);
  if (attributes != nullptr) *attributes = AttributesFromMode(st.st_mode);
  if (size != nullptr && !S_ISDIR(st.st_mode)) *size = static_cast<uint64_t>(st.st_size);
  return Status::Ok();
}

Status ChangeFileAttributes(const std::u16string& path, uint32_t attributes) {
  if (attributes == kNoAttributes) return ErrorStatus(u"set the attributes", kErrorInvalidParameter);
  const std::string posixPath = ToPosixPath(path);
  if (posixPath.empty()) return ErrorStatus(u"set the attributes", kErrorPathNotFound);
  struct stat st;
  if (::stat(posixPath.c_str(), &st) != 0) return ErrnoStatus(u"set the attributes", errno);
  mode_t mode = st.st_mode & 07777;
  if ((attributes & kFileAttributeReadOnly) != 0) {
    mode &= ~kAnyWrite;
  } else if (IsReadOnlyMode(mode)) {
    // Clearing read-only gives the owner write access back, and group and
    // other what a newly created file would get.
    mode |= S_IWUSR | (kAnyWrite & ~CurrentUmask());
  }
  if (mode == (st.st_mode & 07777)) return Status::Ok();
  if (::chmod(posixPath.c_str(), mode) != 0) return ErrnoStatus(u"set the attributes", errno);
  return Status::Ok();
}

Status MakeDirectory(const std::u16string& path) {
  if (FaultInjection::ShouldFail(FaultPoint::kCreateDirectory, path))
    return ErrorStatus(u"create the folder", kErrorAccessDenied);
  const std::string posixPath = ToPosixPath(path);
  if (posixPath.empty()) return ErrorStatus(u"create the folder", kErrorPathNotFound);
  if (::mkdir(posixPath.c_str(), 0777) != 0) {
    return errno == ENOENT ? ErrorStatus(u"create the folder", kErrorPathNotFound)
                           : ErrnoStatus(u"create the folder", errno);
  }
  return Status::Ok();
}

Status RemoveFile(const std::u16string& path) {
  if (FaultInjection::ShouldFail(FaultPoint::kDelete, path))
    return ErrorStatus(u"delete the file", kErrorAccessDenied);
  const std::string posixPath = ToPosixPath(path);
  if (posixPath.empty()) return ErrorStatus(u"delete the file", kErrorPathNotFound);
  struct stat st;
  if (::lstat(posixPath.c_str(), &st) != 0) return ErrnoStatus(u"delete the file", errno);
  // DeleteFileW refuses folders and read-only files; the caller clears the
  // attribute first when it means to delete anyway. A symbolic link is
  // removed itself, whatever its target.
  if (S_ISDIR(st.st_mode)) return ErrorStatus(u"delete the file", kErrorAccessDenied);
  if (!S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode))
    return ErrorStatus(u"delete the file", kErrorAccessDenied);
  if (::unlink(posixPath.c_str()) != 0) return ErrnoStatus(u"delete the file", errno);
  return Status::Ok();
}

Status SyncDirectory(const std::u16string& folder) {
  if (FaultInjection::ShouldFail(FaultPoint::kFlush, folder))
    return ErrorStatus(u"sync the folder", kErrorWriteFault);
  const std::string posixPath = ToPosixPath(folder);
  if (posixPath.empty()) return ErrorStatus(u"sync the folder", kErrorPathNotFound);
  return SyncPosixFolder(posixPath);
}

}  // namespace Platform
}  // namespace UQ
