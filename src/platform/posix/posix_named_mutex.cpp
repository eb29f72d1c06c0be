// NamedMutex: a lock file per name, locked with flock(2).
//
// The file lives in a folder that only this user can enter:
// $XDG_RUNTIME_DIR/uqavcache when that works, else /tmp/uqavcache-<uid>.
// Both the folder (0700) and the file (0600) are checked after opening: owned
// by the effective user, not a symbolic link, no access for group or other.
// Anything else fails Create, and the caller goes on unlocked; a lock another
// user planted can never be taken over or used to block us.
//
// flock excludes other open files, i.e. other processes and other NamedMutex
// objects; threads sharing one object are excluded by its std::mutex. The
// kernel drops a dead holder's flock, so nobody waits on it; the holder writes
// a marker byte while it holds the lock, and a waiter that finds the marker
// still set reports kAbandoned. Lock files are never deleted: deleting a
// flock file races with processes about to lock it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace UQ {
namespace Platform {
namespace Posix {
namespace {

// Handle of a lock without a name: private to its object, no file.
constexpr intptr_t kUnnamedHandle = INTPTR_MAX;
constexpr size_t kMaxNameChars = 100;

bool IsPrivateFolder(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Opens `path` as a private folder, creating it (0700) when missing. -1 when
// it is missing and cannot be made, is a link, or is not private.
int OpenPrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const int fd =
      RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) return -1;
  if (!IsPrivateFolder(fd)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

int OpenLockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    const int fd = OpenPrivateFolder(std::string(runtime) + "/uqavcache");
    if (fd >= 0) return fd;
  }
  return OpenPrivateFolder("/tmp/uqavcache-" + std::to_string(::geteuid()));
}

// "<name with [A-Za-z0-9._-] kept, others '_'>-<64-bit FNV-1a of the name>.lock".
// The hash keeps names apart that the sanitising would merge.
std::string LockFileName(const std::u16string& name) {
  uint64_t hash = 14695981039346656037ull;
  std::string safe;
  for (char16_t c : name) {
    hash = (hash ^ (c & 0xFF)) * 1099511628211ull;
    hash = (hash ^ (c >> 8)) * 1099511628211ull;
    const bool keep = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                      c == u'.' || c == u'_' || c == u'-';
    if (safe.size() < kMaxNameChars) safe.push_back(keep ? static_cast<char>(c) : '_');
  }
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "-%016llx.lock", static_cast<unsigned long long>(hash));
  return safe + suffix;
}

}  // namespace
}  // namespace Posix

using namespace Posix;

struct NamedMutex::State {
  // Held from Wait to Release by the thread that holds the named lock: it
  // orders this object's threads on the lock file and guards no field (the
  // owner is atomic), so it carries no annotations.
  std::mutex threads;
  std::atomic<uint32_t> owner{0};  // thread id of the holder, 0 when free
};

NamedMutex::NamedMutex() = default;

NamedMutex::~NamedMutex() { Close(); }

Status NamedMutex::Create(const std::u16string& name, bool* alreadyExisted) {
  Close();
  if (alreadyExisted != nullptr) *alreadyExisted = false;
  try {
    // Owned here until it becomes impl_: building the lock file name may run
    // out of memory.
    auto state = std::make_unique<State>();
    if (name.empty()) {
      impl_ = std::move(state);
      handle_ = kUnnamedHandle;
      return Status::Ok();
    }
    const std::string fileName = LockFileName(name);
    const int folder = OpenLockFolder();
    if (folder < 0) {
      return ErrnoStatus(u"create the named lock", errno);
    }
    int fd = RetryOnInterrupt([&] {
      return ::openat(folder, fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    bool existed = false;
    if (fd < 0 && errno == EEXIST) {
      existed = true;
      fd = RetryOnInterrupt(
          [&] { return ::openat(folder, fileName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC); });
    }
    const int error = errno;
    ::close(folder);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
                    (st.st_mode & 077) != 0)) {
      ::close(fd);
      return ErrorStatus(u"create the named lock", kErrorAccessDenied);
    }
    if (fd < 0) {
      return ErrnoStatus(u"create the named lock", error);
    }
    impl_ = std::move(state);
    handle_ = fd;
    if (alreadyExisted != nullptr) *alreadyExisted = existed;
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"create the named lock", kErrorNotEnoughMemory);
  }
}

Status NamedMutex::Wait(WaitResult* outcome) {
  if (handle_ < 0 || impl_ == nullptr) return ErrorStatus(u"wait for the named lock", kErrorInvalidHandle);
  State* state = impl_.get();
  const uint32_t self = CurrentThreadId();
  // Not re-entrant: waiting would deadlock.
  if (state->owner.load(std::memory_order_relaxed) == self) {
    return ErrorStatus(u"wait for the named lock", kErrorInvalidParameter);
  }
  state->threads.lock();
  WaitResult result = WaitResult::kAcquired;
  if (handle_ != kUnnamedHandle) {
    const int fd = static_cast<int>(handle_);
    if (RetryOnInterrupt([&] { return ::flock(fd, LOCK_EX); }) != 0) {
      const Status failed = ErrnoStatus(u"wait for the named lock", errno);
      state->threads.unlock();
      return failed;
    }
    char marker = 0;
    if (::pread(fd, &marker, 1, 0) == 1 && marker == 1) result = WaitResult::kAbandoned;
    const char held = 1;
    (void)::pwrite(fd, &held, 1, 0);
  }
  state->owner.store(self, std::memory_order_relaxed);
  if (outcome != nullptr) *outcome = result;
  return Status::Ok();
}

void NamedMutex::Release() {
  if (handle_ < 0 || impl_ == nullptr) return;
  State* state = impl_.get();
  if (state->owner.load(std::memory_order_relaxed) != CurrentThreadId()) return;
  state->owner.store(0, std::memory_order_relaxed);
  if (handle_ != kUnnamedHandle) {
    const int fd = static_cast<int>(handle_);
    const char free = 0;
    (void)::pwrite(fd, &free, 1, 0);
    ::flock(fd, LOCK_UN);
  }
  state->threads.unlock();
}

void NamedMutex::Close() {
  if (impl_ != nullptr) {
    Release();
    impl_.reset();
  }
  if (handle_ >= 0 && handle_ != kUnnamedHandle) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace Platform
}  // namespace UQ
