// Attributes, folders, delete and sync.
//
// The attribute word is the system's own, so besides read-only, directory
// and normal it may carry bits the POSIX backend never reports (archive,
// hidden, system); callers test single bits. The system enforces read-only
// for every user, which the POSIX backend has to do by hand.
#include "platform/faultinjection.h"
#include "platform/platform.h"
#include "platform/win32/win32_fs_internal.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

using namespace Win32;

Status QueryFileAttributes(const std::u16string& path, uint32_t* attributes) {
  if (attributes != nullptr) *attributes = INVALID_FILE_ATTRIBUTES;
  if (FaultInjection::ShouldFail(FaultPoint::kQueryAttributes, path)) {
    return ErrorStatus(u"read the attributes", ERROR_ACCESS_DENIED);
  }
  const DWORD found = ::GetFileAttributesW(Wide(path));
  if (found == INVALID_FILE_ATTRIBUTES) return SystemErrorStatus(u"read the attributes", ::GetLastError());
  if (attributes != nullptr) *attributes = found;
  return Status::Ok();
}

Status QueryFileAttributesEx(const std::u16string& path, uint32_t* attributes, uint64_t* size) {
  if (attributes != nullptr) *attributes = INVALID_FILE_ATTRIBUTES;
  if (size != nullptr) *size = 0;
  if (FaultInjection::ShouldFail(FaultPoint::kQueryAttributes, path))
    return ErrorStatus(u"read the attributes", ERROR_ACCESS_DENIED);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &data)) {
    return SystemErrorStatus(u"read the attributes", ::GetLastError());
  }
  if (attributes != nullptr) *attributes = data.dwFileAttributes;
  if (size != nullptr) *size = EntrySize(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
  return Status::Ok();
}

Status ChangeFileAttributes(const std::u16string& path, uint32_t attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return ErrorStatus(u"set the attributes", ERROR_INVALID_PARAMETER);
  if (!::SetFileAttributesW(Wide(path), attributes))
    return SystemErrorStatus(u"set the attributes", ::GetLastError());
  return Status::Ok();
}

Status MakeDirectory(const std::u16string& path) {
  if (FaultInjection::ShouldFail(FaultPoint::kCreateDirectory, path))
    return ErrorStatus(u"create the folder", ERROR_ACCESS_DENIED);
  if (!::CreateDirectoryW(Wide(path), nullptr))
    return SystemErrorStatus(u"create the folder", ::GetLastError());
  return Status::Ok();
}

Status RemoveFile(const std::u16string& path) {
  if (FaultInjection::ShouldFail(FaultPoint::kDelete, path))
    return ErrorStatus(u"delete the file", ERROR_ACCESS_DENIED);
  if (!::DeleteFileW(Wide(path))) return SystemErrorStatus(u"delete the file", ::GetLastError());
  return Status::Ok();
}

// Nothing to do: Windows has no folder handle to sync. A completed rename is
// made durable by MoveFileWithFlags' write-through flag, which the callers
// that need durability pass. The fault switch is still consulted, so that a
// test of a failed sync behaves alike on both backends.
Status SyncDirectory(const std::u16string& folder) {
  if (FaultInjection::ShouldFail(FaultPoint::kFlush, folder))
    return ErrorStatus(u"sync the folder", ERROR_WRITE_FAULT);
  return Status::Ok();
}

}  // namespace Platform
}  // namespace UQ
