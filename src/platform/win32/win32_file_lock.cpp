// FileLock over LockFileEx on the first byte of a lock file that only the
// current user and the system's administrators may write.
//
// The lock file is opened with FILE_FLAG_OPEN_REPARSE_POINT and checked on
// the handle, as the POSIX backend checks its descriptor: a disk file, no
// folder, no reparse point (the path's attributes too, since Wine shows a
// link only there), one name, and a security descriptor that lets nobody
// else write it (OnlyTrustedMayWrite). A file this open creates gets the
// private access list. Both widths of the library lock the same byte, so
// the 32- and the 64-bit DLL exclude each other; the system releases the
// lock of a process that ends.
#include <new>
#include <string>

#include "platform/pathcomponent.h"
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"
#include "platform/win32/win32_security.h"

namespace UQ {
namespace Platform {

using namespace Win32;

namespace {

// Between two tries of a lock another process holds.
constexpr DWORD kRetryMilliseconds = 2;

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool IsPlainFile(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace

FileLock::~FileLock() { Close(); }

Status FileLock::Open(const std::u16string& path) {
  Close();
  HANDLE handle = INVALID_HANDLE_VALUE;
  try {
    const CurrentUser user;
    PrivateSecurity security(user, false);
    // Without the private descriptor a new file would inherit its folder's
    // entries: refused, as a file open to others would be.
    if (security.attributes() == nullptr) return ErrorStatus(u"open the lock file", ERROR_ACCESS_DENIED);
    handle = ::CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, security.attributes(), OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return SystemErrorStatus(u"open the lock file", ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD named = ::GetFileAttributesW(Wide(path));
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        !IsPlainFile(info.dwFileAttributes) || named == INVALID_FILE_ATTRIBUTES || !IsPlainFile(named) ||
        info.nNumberOfLinks != 1 || !OnlyTrustedMayWrite(handle, user)) {
      ::CloseHandle(handle);
      return ErrorStatus(u"open the lock file", ERROR_ACCESS_DENIED);
    }
  } catch (const std::bad_alloc&) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    return ErrorStatus(u"open the lock file", ERROR_NOT_ENOUGH_MEMORY);
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
  return Status::Ok();
}

// The folder's handle does not share delete, so its path names the held
// folder as long as it is held: the lock file is opened by that path.
Status FileLock::OpenIn(const Folder& folder, const std::u16string& name) {
  static constexpr char16_t kStep[] = u"open the lock file";
  Close();
  if (!folder.IsOpen()) return ErrorStatus(kStep, ERROR_INVALID_HANDLE);
  if (!IsSingleComponent(name)) return ErrorStatus(kStep, ERROR_INVALID_NAME);
  const std::u16string path = folder.PathOf(name);
  if (path.empty()) return ErrorStatus(kStep, ERROR_NOT_ENOUGH_MEMORY);
  return Open(path).WithStep(kStep);
}

Status FileLock::Lock(uint32_t timeoutMs) {
  if (handle_ == kNoHandle) return ErrorStatus(u"take the file lock", ERROR_INVALID_HANDLE);
  if (locked_) return ErrorStatus(u"take the file lock", ERROR_INVALID_PARAMETER);
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    OVERLAPPED at = {};
    if (::LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      locked_ = true;
      return Status::Ok();
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
      return SystemErrorStatus(u"take the file lock", error);
    if (::GetTickCount64() >= deadline) return ErrorStatus(u"take the file lock", ERROR_TIMEOUT);
    ::Sleep(kRetryMilliseconds);
  }
}

void FileLock::Unlock() {
  if (handle_ == kNoHandle || !locked_) return;
  OVERLAPPED at = {};
  ::UnlockFileEx(AsHandle(handle_), 0, 1, 0, &at);
  locked_ = false;
}

void FileLock::Close() {
  Unlock();
  if (handle_ != kNoHandle) ::CloseHandle(AsHandle(handle_));
  handle_ = kNoHandle;
}

}  // namespace Platform
}  // namespace UQ
