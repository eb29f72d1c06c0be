// Folder over a folder handle that does not share delete.
//
// While the handle is held nobody can rename, remove or replace the folder,
// so its path keeps naming the folder that was opened: the files are
// opened (win32_file.cpp), renamed and deleted by the paths below it. The
// handle asks only to traverse the folder and read its attributes, and
// shares reading and writing, so that it stands in the way of no other
// open of the folder but one that would delete or rename it.
#include <new>
#include <string>
#include <utility>

#include "platform/faultinjection.h"
#include "platform/pathcomponent.h"
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

using namespace Win32;

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Attribute bits SetFileAttributesW cannot set: directory, device, sparse,
// reparse point, compressed, encrypted.
constexpr DWORD kUnsettableAttributes = 0x4E50;

}  // namespace

Folder::~Folder() { Close(); }

void Folder::Close() {
  if (handle_ != kNoHandle) ::CloseHandle(AsHandle(handle_));
  handle_ = kNoHandle;
  path_.clear();
}

Status Folder::Open(const std::u16string& path) {
  static constexpr char16_t kStep[] = u"open the folder";
  Close();
  std::u16string kept;
  try {
    kept = BeforeFirstZero(path);
    while (kept.size() > 1 && (kept.back() == u'\\' || kept.back() == u'/')) kept.pop_back();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(kStep, ERROR_NOT_ENOUGH_MEMORY);
  }
  if (kept.empty()) return ErrorStatus(kStep, ERROR_PATH_NOT_FOUND);
  // The sharing of a handle counts only when it carries a right to the
  // folder's content: traversing it is the least such right, so that a
  // rename or delete of the folder (which asks for DELETE) is refused while
  // it is held. A folder whose access list grants no traversal is still
  // held (its files open all the same), by a handle that cannot keep it
  // from being renamed.
  HANDLE handle =
      ::CreateFileW(Wide(kept), FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    handle = ::CreateFileW(Wide(kept), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A file in a missing folder cannot be opened for want of its path: the
    // folder's absence says the same.
    return SystemErrorStatus(kStep, error == ERROR_FILE_NOT_FOUND ? DWORD(ERROR_PATH_NOT_FOUND) : error);
  }
  // Backup semantics open a file as well: only a folder is held.
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(handle);
    return ErrorStatus(kStep, ERROR_PATH_NOT_FOUND);
  }
  path_ = std::move(kept);
  handle_ = reinterpret_cast<intptr_t>(handle);
  return Status::Ok();
}

Status Folder::ReplaceAtomically(const std::u16string& from, const std::u16string& to) const {
  static constexpr char16_t kStep[] = u"replace the file";
  if (!IsOpen()) return ErrorStatus(kStep, ERROR_INVALID_HANDLE);
  if (!IsSingleComponent(from) || !IsSingleComponent(to)) return ErrorStatus(kStep, ERROR_INVALID_NAME);
  const std::u16string fromPath = PathOf(from);
  const std::u16string toPath = PathOf(to);
  if (fromPath.empty() || toPath.empty()) return ErrorStatus(kStep, ERROR_NOT_ENOUGH_MEMORY);
  // The held handle keeps both paths inside this folder.
  return ReplaceFileAtomic(fromPath, toPath).WithStep(kStep);
}

Status Folder::RemoveFileNamed(const std::u16string& name) const {
  static constexpr char16_t kStep[] = u"delete the file";
  if (!IsOpen()) return ErrorStatus(kStep, ERROR_INVALID_HANDLE);
  if (!IsSingleComponent(name)) return ErrorStatus(kStep, ERROR_INVALID_NAME);
  const std::u16string path = PathOf(name);
  if (path.empty()) return ErrorStatus(kStep, ERROR_NOT_ENOUGH_MEMORY);
  if (FaultInjection::ShouldFail(FaultPoint::kDelete, path)) return ErrorStatus(kStep, ERROR_ACCESS_DENIED);
  if (::DeleteFileW(Wide(path))) return Status::Ok();
  const DWORD error = ::GetLastError();
  // DeleteFileW refuses a read-only file: its attribute goes first, and
  // comes back when the delete still fails. A folder or a link keeps its
  // attributes (a link's could reach its target).
  const DWORD attributes = ::GetFileAttributesW(Wide(path));
  if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return SystemErrorStatus(kStep, error);
  }
  const DWORD cleared = attributes & ~(FILE_ATTRIBUTE_READONLY | kUnsettableAttributes);
  if (!::SetFileAttributesW(Wide(path), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL)) {
    return SystemErrorStatus(kStep, error);
  }
  if (::DeleteFileW(Wide(path))) return Status::Ok();
  const DWORD again = ::GetLastError();
  // Best effort: the delete's failure is the answer whether or not the
  // attribute comes back.
  ::SetFileAttributesW(Wide(path), attributes & ~kUnsettableAttributes);
  return SystemErrorStatus(kStep, again);
}

Status Folder::QueryAttributesOf(const std::u16string& name, uint32_t* attributes) const {
  static constexpr char16_t kStep[] = u"query the attributes";
  *attributes = 0;
  if (!IsOpen()) return ErrorStatus(kStep, ERROR_INVALID_HANDLE);
  if (!IsSingleComponent(name)) return ErrorStatus(kStep, ERROR_INVALID_NAME);
  const std::u16string path = PathOf(name);
  if (path.empty()) return ErrorStatus(kStep, ERROR_NOT_ENOUGH_MEMORY);
  if (FaultInjection::ShouldFail(FaultPoint::kQueryAttributes, path))
    return ErrorStatus(kStep, ERROR_ACCESS_DENIED);
  const DWORD found = ::GetFileAttributesW(Wide(path));
  if (found == INVALID_FILE_ATTRIBUTES) return SystemErrorStatus(kStep, ::GetLastError());
  *attributes = found;
  return Status::Ok();
}

// A rename or creation is durable once MoveFileExW (write-through) or the
// file's own flush returned: there is nothing more to do for the folder.
Status Folder::Sync() const {
  static constexpr char16_t kStep[] = u"sync the folder";
  if (!IsOpen()) return ErrorStatus(kStep, ERROR_INVALID_HANDLE);
  if (FaultInjection::ShouldFail(FaultPoint::kFlush, path_)) return ErrorStatus(kStep, ERROR_WRITE_FAULT);
  return Status::Ok();
}

}  // namespace Platform
}  // namespace UQ
