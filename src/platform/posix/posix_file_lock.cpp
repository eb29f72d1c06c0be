// FileLock over flock(2) on a lock file the current user alone may open.
//
// The lock file is opened without following a final link and checked on
// the descriptor: a regular file with one name, owned by the effective user,
// no permission bit for group or other. A lock file another user planted or
// made readable could be locked by that user to hold every save back, so it
// is refused rather than used. flock locks belong to the open file: two
// FileLock objects exclude each other within one process too, and the kernel
// drops the lock of a process that dies.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <string>

#include "platform/pathcomponent.h"
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace UQ {
namespace Platform {

using namespace Posix;

namespace {

// Between two tries of a lock another process holds: short enough that a
// save follows the one before it closely, long enough to cost nothing.
constexpr long kRetryNanoseconds = 2 * 1000 * 1000;

int64_t MonotonicMilliseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

FileLock::~FileLock() { Close(); }

namespace {

// Opens the lock file `posixPath` relative to `at`, creating it when
// missing, and checks it on the descriptor.
Status OpenLockFile(int at, const std::string& posixPath, int* opened) {
  static constexpr char16_t kStep[] = u"open the lock file";
  *opened = -1;
  const int fd = RetryOnInterrupt([&] {
    return ::openat(at, posixPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                    0600);
  });
  if (fd < 0) return errno == ELOOP ? ErrorStatus(kStep, kErrorAccessDenied) : ErrnoStatus(kStep, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    ::close(fd);
    return ErrorStatus(kStep, kErrorAccessDenied);
  }
  *opened = fd;
  return Status::Ok();
}

}  // namespace

Status FileLock::Open(const std::u16string& path) {
  Close();
  const std::string posixPath = ToPosixPath(path);
  if (posixPath.empty()) return ErrorStatus(u"open the lock file", kErrorPathNotFound);
  int fd = -1;
  const Status opened = OpenLockFile(AT_FDCWD, posixPath, &fd);
  if (!opened.ok()) return opened;
  handle_ = fd;
  return Status::Ok();
}

Status FileLock::OpenIn(const Folder& folder, const std::u16string& name) {
  static constexpr char16_t kStep[] = u"open the lock file";
  Close();
  if (!folder.IsOpen()) return ErrorStatus(kStep, kErrorInvalidHandle);
  if (!IsSingleComponent(name)) return ErrorStatus(kStep, kErrorInvalidName);
  std::string posixName;
  try {
    posixName = Utf16ToUtf8(name);
  } catch (const std::bad_alloc&) {
    return ErrorStatus(kStep, kErrorNotEnoughMemory);
  }
  int fd = -1;
  const Status opened = OpenLockFile(static_cast<int>(folder.handle_), posixName, &fd);
  if (!opened.ok()) return opened;
  handle_ = fd;
  return Status::Ok();
}

Status FileLock::Lock(uint32_t timeoutMs) {
  if (handle_ < 0) return ErrorStatus(u"take the file lock", kErrorInvalidHandle);
  if (locked_) return ErrorStatus(u"take the file lock", kErrorInvalidParameter);
  const int fd = static_cast<int>(handle_);
  const int64_t deadline = MonotonicMilliseconds() + timeoutMs;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      return Status::Ok();
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return ErrnoStatus(u"take the file lock", errno);
    if (MonotonicMilliseconds() >= deadline) return ErrorStatus(u"take the file lock", kErrorTimeout);
    struct timespec pause = {0, kRetryNanoseconds};
    ::nanosleep(&pause, nullptr);
  }
}

void FileLock::Unlock() {
  if (handle_ < 0 || !locked_) return;
  ::flock(static_cast<int>(handle_), LOCK_UN);
  locked_ = false;
}

void FileLock::Close() {
  Unlock();
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

}  // namespace Platform
}  // namespace UQ
