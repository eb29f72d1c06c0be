// TrustedFolder over a folder handle that does not share delete.
//
// While the handle is held nobody can rename, remove or replace the folder,
// so its path keeps naming the folder that was checked and the files opened
// by that path lie in it. The checks run on the handle: its attributes
// (GetFileInformationByHandle: a folder, no reparse point; the folder is
// opened with FILE_FLAG_OPEN_REPARSE_POINT, so a junction or link is the
// object opened, not its target) and its security descriptor
// (OnlyTrustedMayWrite). The path's own attributes are read as well: Wine
// follows a link inside drive_c whatever the flag says and shows it only
// there, as a reparse point.
#include <new>
#include <string>
#include <utility>

#include "platform/faultinjection.h"
#include "platform/pathcomponent.h"
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"
#include "platform/win32/win32_security.h"

namespace UQ {
namespace Platform {

using namespace Win32;

namespace {

bool IsPlainFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Opens the folder `path` and checks it; the handle in `*opened`.
Status OpenCheckedFolder(const std::u16string& path, HANDLE* opened) {
  *opened = nullptr;
  // The sharing of a handle counts only when it carries a right to the
  // folder's content: with the right to traverse it, a rename or delete of
  // the folder is refused while it is held, as for any held folder. A folder
  // whose access list grants no traversal is still opened and judged, by a
  // handle that cannot keep it from being renamed.
  constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = ::CreateFileW(Wide(path), READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_TRAVERSE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    handle = ::CreateFileW(Wide(path), READ_CONTROL | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kFlags, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) return SystemErrorStatus(u"open the trusted folder", ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  const CurrentUser user;
  if (!::GetFileInformationByHandle(handle, &info) || !IsPlainFolder(info.dwFileAttributes) ||
      !IsPlainFolder(::GetFileAttributesW(Wide(path))) || !OnlyTrustedMayWrite(handle, user)) {
    ::CloseHandle(handle);
    return ErrorStatus(u"open the trusted folder", ERROR_ACCESS_DENIED);
  }
  *opened = handle;
  return Status::Ok();
}

}  // namespace

Status TrustedFolder::Open(const std::u16string& path) {
  Close();
  try {
    std::u16string kept = BeforeFirstZero(path);
    while (kept.size() > 1 && (kept.back() == u'\\' || kept.back() == u'/')) kept.pop_back();
    if (kept.empty()) return ErrorStatus(u"open the trusted folder", ERROR_PATH_NOT_FOUND);
    HANDLE handle = nullptr;
    const Status opened = OpenCheckedFolder(kept, &handle);
    if (!opened.ok()) return opened;
    folder_.path_ = std::move(kept);
    folder_.handle_ = reinterpret_cast<intptr_t>(handle);
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"open the trusted folder", ERROR_NOT_ENOUGH_MEMORY);
  }
}

Status TrustedFolder::OpenChild(const TrustedFolder& parent, const std::u16string& name, bool create) {
  Close();
  if (!parent.IsOpen()) return ErrorStatus(u"open the trusted folder", ERROR_INVALID_HANDLE);
  if (!IsSingleComponent(name)) return ErrorStatus(u"open the trusted folder", ERROR_INVALID_NAME);
  try {
    std::u16string path = parent.path() + u"\\" + name;
    if (create) {
      if (FaultInjection::ShouldFail(FaultPoint::kCreateDirectory, path))
        return ErrorStatus(u"open the trusted folder", ERROR_ACCESS_DENIED);
      // Protected from the parent's inheritable entries; without the
      // descriptor the folder inherits them, and the check below decides.
      const CurrentUser user;
      PrivateSecurity security(user, true);
      if (!::CreateDirectoryW(Wide(path), security.attributes())) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) return SystemErrorStatus(u"open the trusted folder", error);
      }
    }
    HANDLE handle = nullptr;
    const Status opened = OpenCheckedFolder(path, &handle);
    if (!opened.ok()) return opened;
    folder_.path_ = std::move(path);
    folder_.handle_ = reinterpret_cast<intptr_t>(handle);
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"open the trusted folder", ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace Platform
}  // namespace UQ
