// RenameFile (MoveFileW), MoveFileWithFlags (MoveFileExW) and
// ReplaceFileAtomic over rename(2).
//
// Windows semantics kept here: without the replace flag an existing
// destination is never overwritten (RENAME_NOREPLACE, or link+unlink where the
// file system lacks it); with it, a read-only file or a folder at the
// destination is still refused; across volumes a file is copied and the source
// deleted, a folder is refused.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/faultinjection.h"
#include "platform/platform.h"
#include "platform/posix/posix_fs_internal.h"
#include "platform/posix/posix_internal.h"

namespace UQ {
namespace Platform {
namespace Posix {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// rename(2) that fails with EEXIST when `to` exists. Returns 0 or -1 with errno.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // The file system does not know the flag: a hard link fails atomically when
  // the name is taken. Folders and link-less file systems fall back to a
  // check before renaming, which is the best they allow.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return -1;
  if (Exists(to)) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

int CopyBytes(int in, int out) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = RetryOnInterrupt([&] { return ::read(in, buffer, sizeof buffer); });
    if (n < 0) return -1;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = RetryOnInterrupt([&] { return ::write(out, buffer + done, size_t(n - done)); });
      if (w <= 0) {
        if (w == 0) errno = ENOSPC;
        return -1;
      }
      done += w;
    }
  }
}

// A move across file systems: the file is copied to a temporary name beside
// `to`, synced, put in place, and only then is the source deleted, so that a
// failure at any step leaves the source whole. When the source cannot be
// deleted the move still succeeds, as MoveFileExW does.
Status CopyAcrossVolumes(const std::string& from, const std::string& to, bool replace) {
  static std::atomic<unsigned> counter{0};
  const int in = RetryOnInterrupt([&] { return ::open(from.c_str(), O_RDONLY | O_CLOEXEC); });
  if (in < 0) return ErrnoStatus(u"copy the file across volumes", errno);
  struct stat st;
  if (::fstat(in, &st) != 0) {
    const int error = errno;
    ::close(in);
    return ErrnoStatus(u"copy the file across volumes", error);
  }
  const std::string temporary =
      to + ".uqmove-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  const int out = RetryOnInterrupt(
      [&] { return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777); });
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return ErrnoStatus(u"copy the file across volumes", error);
  }
  int result = CopyBytes(in, out);
  if (result == 0) result = ::fchmod(out, st.st_mode & 07777);
  if (result == 0) result = RetryOnInterrupt([&] { return ::fsync(out); });
  int error = errno;
  ::close(in);
  if (::close(out) != 0 && result == 0) {
    result = -1;
    error = errno;
  }
  if (result == 0) {
    result = replace ? ::rename(temporary.c_str(), to.c_str()) : RenameNoReplace(temporary, to);
    error = errno;
  }
  if (result != 0) {
    ::unlink(temporary.c_str());
    return ErrnoStatus(u"copy the file across volumes", error);
  }
  ::unlink(from.c_str());
  return Status::Ok();
}

Status DoMove(const std::u16string& fromPath, const std::u16string& toPath, uint32_t flags) {
  if (FaultInjection::ShouldFail(FaultPoint::kMove, fromPath, toPath))
    return ErrorStatus(u"move the file", kErrorAccessDenied);
  const std::string from = ToPosixPath(fromPath);
  const std::string to = ToPosixPath(toPath);
  if (from.empty() || to.empty()) return ErrorStatus(u"move the file", kErrorPathNotFound);
  struct stat source;
  if (::lstat(from.c_str(), &source) != 0) return ErrnoStatus(u"move the file", errno);

  const bool replace = (flags & kMoveReplaceExisting) != 0;
  int result;
  if (replace) {
    struct stat target;
    if (::lstat(to.c_str(), &target) == 0) {
      if (S_ISDIR(target.st_mode) || S_ISDIR(source.st_mode))
        return ErrorStatus(u"move the file", kErrorAccessDenied);
      if (!S_ISLNK(target.st_mode) && IsReadOnlyMode(target.st_mode))
        return ErrorStatus(u"move the file", kErrorAccessDenied);
    }
    result = ::rename(from.c_str(), to.c_str());
  } else {
    result = RenameNoReplace(from, to);
  }
  if (result != 0) {
    if (errno == EEXIST || errno == ENOTEMPTY) return ErrorStatus(u"move the file", kErrorAlreadyExists);
    if (errno != EXDEV) return ErrnoStatus(u"move the file", errno);
    if ((flags & kMoveCopyAllowed) == 0 || !S_ISREG(source.st_mode))
      return ErrorStatus(u"move the file", kErrorNotSameDevice);
    const Status copied = CopyAcrossVolumes(from, to, replace);
    if (!copied.ok()) return copied;
  }

  if ((flags & kMoveWriteThrough) != 0) {
    // The moved file's data, then both folder entries.
    const int fd = RetryOnInterrupt([&] { return ::open(to.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return ErrnoStatus(u"move the file", errno);
    int synced = RetryOnInterrupt([&] { return ::fsync(fd); });
    if (synced != 0 && errno == EINVAL) synced = 0;
    const int error = errno;
    ::close(fd);
    if (synced != 0) return ErrnoStatus(u"move the file", error);
    const Status syncedTo = SyncFolderOf(to);
    if (!syncedTo.ok()) return syncedTo;
    if (ParentFolder(from) != ParentFolder(to)) return SyncFolderOf(from);
  }
  return Status::Ok();
}

}  // namespace
}  // namespace Posix

// MoveFileW is MoveFileExW with copying allowed and nothing replaced.
Status RenameFile(const std::u16string& from, const std::u16string& to) {
  return Posix::DoMove(from, to, kMoveCopyAllowed);
}

Status MoveFileWithFlags(const std::u16string& from, const std::u16string& to, uint32_t flags) {
  return Posix::DoMove(from, to, flags);
}

Status ReplaceFileAtomic(const std::u16string& fromPath, const std::u16string& toPath) {
  if (FaultInjection::ShouldFail(FaultPoint::kMove, fromPath, toPath))
    return Posix::ErrorStatus(u"replace the file", kErrorAccessDenied);
  const std::string from = Posix::ToPosixPath(fromPath);
  const std::string to = Posix::ToPosixPath(toPath);
  if (from.empty() || to.empty()) return Posix::ErrorStatus(u"replace the file", kErrorPathNotFound);
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return Posix::ErrnoStatus(u"replace the file", errno);
  if (S_ISDIR(st.st_mode)) return Posix::ErrorStatus(u"replace the file", kErrorAccessDenied);
  // A folder is refused here as on Windows (rename(2) would replace an empty
  // one); one that appears after this check makes rename(2) fail (EISDIR).
  if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return Posix::ErrorStatus(u"replace the file", kErrorAccessDenied);
  // Unlike MoveFileWithFlags, no read-only check: the contract replaces a
  // read-only file, and rename(2) swaps the name whatever the old file's
  // mode, so there is nothing to clear first (Windows clears the attribute).
  // No copy fallback either: a copy could not replace in one step.
  if (::rename(from.c_str(), to.c_str()) != 0) return Posix::ErrnoStatus(u"replace the file", errno);
  return Status::Ok();
}

}  // namespace Platform
}  // namespace UQ
