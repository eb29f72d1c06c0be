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

#include "platform/posix/posix_internal.h"
#include "platform/uqpathcomponent.h"
#include "platform/uqplatform.h"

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
// missing, and checks it on the descriptor; the descriptor, or -1 with the
// error recorded.
int OpenLockFile(int at, const std::string& posixPath) {
  const int fd = RetryOnInterrupt([&] {
    return ::openat(at, posixPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                    0600);
  });
  if (fd < 0) {
    if (errno == ELOOP) {
      FailWith(kErrorAccessDenied);
    } else {
      FailWithErrno(errno);
    }
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    ::close(fd);
    FailWith(kErrorAccessDenied);
    return -1;
  }
  SetLastErrorCode(0);
  return fd;
}

}  // namespace

bool FileLock::Open(const std::u16string& path) {
  Close();
  const std::string posixPath = ToPosixPath(path);
  if (posixPath.empty()) return FailWith(kErrorPathNotFound);
  const int fd = OpenLockFile(AT_FDCWD, posixPath);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

Status FileLock::OpenIn(const Folder& folder, const std::u16string& name) {
  static constexpr char16_t kStep[] = u"open the lock file";
  const auto refused = [&](uint32_t error) {
    FailWith(error);
    return Status::Error(kStep, error);
  };
  Close();
  if (!folder.IsOpen()) return refused(kErrorInvalidHandle);
  if (!IsSingleComponent(name)) return refused(kErrorInvalidName);
  std::string posixName;
  try {
    posixName = Utf16ToUtf8(name);
  } catch (const std::bad_alloc&) {
    return refused(kErrorNotEnoughMemory);
  }
  const int fd = OpenLockFile(static_cast<int>(folder.handle_), posixName);
  if (fd < 0) return Status::Error(kStep, LastError());
  handle_ = fd;
  return Status::Ok();
}

bool FileLock::Lock(uint32_t timeoutMs) {
  if (handle_ < 0) return FailWith(kErrorInvalidHandle);
  if (locked_) return FailWith(kErrorInvalidParameter);
  const int fd = static_cast<int>(handle_);
  const int64_t deadline = MonotonicMilliseconds() + timeoutMs;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      SetLastErrorCode(0);
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return FailWithErrno(errno);
    if (MonotonicMilliseconds() >= deadline) return FailWith(kErrorTimeout);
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
