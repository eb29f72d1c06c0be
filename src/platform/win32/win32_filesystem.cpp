// Attributes, folders, delete and sync.
//
// The attribute word is the system's own, so besides read-only, directory
// and normal it may carry bits the POSIX backend never reports (archive,
// hidden, system); callers test single bits. The system enforces read-only
// for every user, which the POSIX backend has to do by hand.
#include "platform/uqfaultinjection.h"
#include "platform/uqplatform.h"
#include "platform/win32/win32_fs_internal.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

using namespace Win32;

uint32_t QueryFileAttributes(const std::u16string& path) {
  if (FaultInjection::ShouldFail(FaultPoint::kQueryAttributes, path)) {
    FailWith(ERROR_ACCESS_DENIED);
    return INVALID_FILE_ATTRIBUTES;
  }
  const DWORD attributes = ::GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) FailWithSystemError(::GetLastError());
  return attributes;
}

bool QueryFileAttributesEx(const std::u16string& path, uint32_t* attributes, uint64_t* size) {
  if (attributes != nullptr) *attributes = kInvalidFileAttributes;
  if (size != nullptr) *size = 0;
  if (FaultInjection::ShouldFail(FaultPoint::kQueryAttributes, path)) return FailWith(ERROR_ACCESS_DENIED);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &data)) {
    return FailWithSystemError(::GetLastError());
  }
  if (attributes != nullptr) *attributes = data.dwFileAttributes;
  if (size != nullptr) *size = EntrySize(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
  return true;
}

bool ChangeFileAttributes(const std::u16string& path, uint32_t attributes) {
  if (attributes == kInvalidFileAttributes) return FailWith(ERROR_INVALID_PARAMETER);
  if (!::SetFileAttributesW(Wide(path), attributes)) return FailWithSystemError(::GetLastError());
  return true;
}

bool MakeDirectory(const std::u16string& path) {
  if (FaultInjection::ShouldFail(FaultPoint::kCreateDirectory, path)) return FailWith(ERROR_ACCESS_DENIED);
  if (!::CreateDirectoryW(Wide(path), nullptr)) return FailWithSystemError(::GetLastError());
  return true;
}

bool RemoveFile(const std::u16string& path) {
  if (FaultInjection::ShouldFail(FaultPoint::kDelete, path)) return FailWith(ERROR_ACCESS_DENIED);
  if (!::DeleteFileW(Wide(path))) return FailWithSystemError(::GetLastError());
  return true;
}

// Nothing to do: Windows has no folder handle to sync. A completed rename is
// made durable by MoveFileWithFlags' write-through flag, which the callers
// that need durability pass. The fault switch is still consulted, so that a
// test of a failed sync behaves alike on both backends.
bool SyncDirectory(const std::u16string& folder) {
  if (FaultInjection::ShouldFail(FaultPoint::kFlush, folder)) return FailWith(ERROR_WRITE_FAULT);
  return true;
}

}  // namespace Platform
}  // namespace UQ
