// File: CreateFileW and the handle calls.
#include <memory>
#include <new>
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

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

void File::Close() {
  if (handle_ != kNoHandle) {
    ::CloseHandle(AsHandle(handle_));
    handle_ = kNoHandle;
  }
  path_.clear();
}

namespace {

// Why an opened handle must not be used under `options`, or 0. The handle's
// own attributes are authoritative; the path's are read as well for a final
// link, which Wine follows whatever FILE_FLAG_OPEN_REPARSE_POINT says and
// shows only in the path's attributes.
DWORD Refusal(HANDLE handle, const std::u16string& path, uint32_t options) {
  if ((options & (kOpenNoFollow | kOpenRegularOnly | kOpenSingleLink)) == 0) return 0;
  if ((options & kOpenRegularOnly) != 0 && ::GetFileType(handle) != FILE_TYPE_DISK)
    return ERROR_ACCESS_DENIED;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return ERROR_ACCESS_DENIED;
  if ((options & kOpenRegularOnly) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return ERROR_ACCESS_DENIED;
  if ((options & kOpenNoFollow) != 0) {
    const DWORD named = ::GetFileAttributesW(Wide(path));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
      return ERROR_ACCESS_DENIED;
    }
  }
  if ((options & kOpenSingleLink) != 0 && info.nNumberOfLinks != 1) return ERROR_ACCESS_DENIED;
  return 0;
}

}  // namespace

// The system enforces what the POSIX backend has to check itself: sharing,
// the read-only attribute (for every user) and the refusal to open a folder.
Status File::Open(const std::u16string& path, uint32_t access, uint32_t share, uint32_t creation,
                  uint32_t options) {
  Close();
  const bool wantWrite = (access & (kAccessWrite | kAccessAppend)) != 0;
  switch (creation) {
    case kCreateNew:
    case kCreateAlways:
    case kOpenExisting:
    case kOpenAlways:
      break;
    case kTruncateExisting:
      if (!wantWrite) return ErrorStatus(u"open the file", ERROR_INVALID_PARAMETER);
      break;
    default:
      return ErrorStatus(u"open the file", ERROR_INVALID_PARAMETER);
  }
  const bool writes = wantWrite || creation != kOpenExisting;
  if (writes && FaultInjection::ShouldFail(FaultPoint::kOpenForWrite, path))
    return ErrorStatus(u"open the file", ERROR_ACCESS_DENIED);
  if (!writes && FaultInjection::ShouldFail(FaultPoint::kOpenForRead, path))
    return ErrorStatus(u"open the file", ERROR_TOO_MANY_OPEN_FILES);
  // Wine grants every right the access list would refuse; the switch
  // refuses the right to delete as Windows does for a file the account may
  // only read.
  if ((access & kAccessDelete) != 0 && FaultInjection::ShouldFail(FaultPoint::kOpenForDelete, path))
    return ErrorStatus(u"open the file", ERROR_ACCESS_DENIED);
  try {
    path_ = path;
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"open the file", ERROR_NOT_ENOUGH_MEMORY);
  }
  DWORD systemAccess = access & (GENERIC_READ | GENERIC_WRITE | FILE_APPEND_DATA | DELETE);
  // DeleteOpened clears a read-only attribute through the handle first.
  if ((access & kAccessDelete) != 0) systemAccess |= FILE_WRITE_ATTRIBUTES;
  const DWORD systemShare = share & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  const DWORD flags =
      FILE_ATTRIBUTE_NORMAL | ((options & kOpenNoFollow) != 0 ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  SECURITY_ATTRIBUTES* security = nullptr;
  std::unique_ptr<PrivateSecurity> privateSecurity;
  if ((options & kOpenPrivate) != 0 && creation != kOpenExisting && creation != kTruncateExisting) {
    try {
      const CurrentUser user;
      privateSecurity.reset(new PrivateSecurity(user, false));
      security = privateSecurity->attributes();
    } catch (const std::bad_alloc&) {
      path_.clear();
      return ErrorStatus(u"open the file", ERROR_NOT_ENOUGH_MEMORY);
    }
    // Without the descriptor the file would inherit its folder's entries.
    if (security == nullptr) {
      path_.clear();
      return ErrorStatus(u"open the file", ERROR_ACCESS_DENIED);
    }
  }
  const HANDLE handle =
      ::CreateFileW(Wide(path), systemAccess, systemShare, security, creation, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    path_.clear();
    return SystemErrorStatus(u"open the file", error);
  }
  const DWORD refusal = Refusal(handle, path, options);
  if (refusal != 0) {
    ::CloseHandle(handle);
    path_.clear();
    return ErrorStatus(u"open the file", refusal);
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
  return Status::Ok();
}

// The folder's handle does not share delete, so its path names the held
// folder as long as it is held: the file is opened by that path.
Status File::OpenIn(const Folder& folder, const std::u16string& name, uint32_t access, uint32_t share,
                    uint32_t creation, uint32_t options) {
  Close();
  if (!folder.IsOpen()) return ErrorStatus(u"open the file in its folder", ERROR_INVALID_HANDLE);
  if (!IsSingleComponent(name)) return ErrorStatus(u"open the file in its folder", ERROR_INVALID_NAME);
  std::u16string path;
  try {
    path = folder.path() + u"\\" + name;
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"open the file in its folder", ERROR_NOT_ENOUGH_MEMORY);
  }
  return Open(path, access, share, creation, options);
}

Status File::DeleteOpened() {
  if (handle_ == kNoHandle) return ErrorStatus(u"delete the open file", ERROR_INVALID_HANDLE);
  if (FaultInjection::ShouldFail(FaultPoint::kDelete, path_))
    return ErrorStatus(u"delete the open file", ERROR_ACCESS_DENIED);
  const HANDLE handle = AsHandle(handle_);
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
    return Status::Ok();
  DWORD error = ::GetLastError();
  // A read-only file cannot be marked: clear the attribute, mark it, and put
  // the attribute back when marking still fails, as DeletePath does by name.
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO basic = {};  // zero times: left as they are
    const DWORD cleared = info.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
    basic.FileAttributes = cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL;
    if (::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
      if (::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
        return Status::Ok();
      error = ::GetLastError();
      basic.FileAttributes = info.dwFileAttributes;
      ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
  }
  return SystemErrorStatus(u"delete the open file", error);
}

Status File::Read(void* buffer, uint32_t size, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (handle_ == kNoHandle) return ErrorStatus(u"read the file", ERROR_INVALID_HANDLE);
  if (size > 0 && buffer == nullptr) return ErrorStatus(u"read the file", ERROR_INVALID_PARAMETER);
  if (FaultInjection::ShouldFail(FaultPoint::kRead, path_))
    return ErrorStatus(u"read the file", ERROR_WRITE_FAULT);
  if (FaultInjection::ShouldFail(FaultPoint::kReadEnd, path_)) return Status::Ok();  // nothing delivered
  auto* out = static_cast<char*>(buffer);
  uint32_t total = 0;
  // A file read returns short only at its end; keep reading until then.
  while (total < size) {
    DWORD n = 0;
    if (!::ReadFile(AsHandle(handle_), out + total, size - total, &n, nullptr)) {
      return SystemErrorStatus(u"read the file", ::GetLastError());
    }
    if (n == 0) break;
    total += n;
    if (done != nullptr) *done = total;
  }
  return Status::Ok();
}

Status File::Write(const void* data, uint32_t size, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (handle_ == kNoHandle) return ErrorStatus(u"write the file", ERROR_INVALID_HANDLE);
  if (size > 0 && data == nullptr) return ErrorStatus(u"write the file", ERROR_INVALID_PARAMETER);
  if (FaultInjection::ShouldFail(FaultPoint::kWrite, path_))
    return ErrorStatus(u"write the file", ERROR_WRITE_FAULT);
  const auto* in = static_cast<const char*>(data);
  uint32_t total = 0;
  while (total < size) {
    DWORD n = 0;
    if (!::WriteFile(AsHandle(handle_), in + total, size - total, &n, nullptr)) {
      return SystemErrorStatus(u"write the file", ::GetLastError());
    }
    if (n == 0) return ErrorStatus(u"write the file", ERROR_DISK_FULL);
    total += n;
    if (done != nullptr) *done = total;
  }
  return Status::Ok();
}

Status File::Seek(int64_t offset, int origin, uint64_t* newPosition) {
  if (handle_ == kNoHandle) return ErrorStatus(u"move in the file", ERROR_INVALID_HANDLE);
  DWORD method;
  switch (origin) {
    case kSeekBegin:
      method = FILE_BEGIN;
      break;
    case kSeekCurrent:
      method = FILE_CURRENT;
      break;
    case kSeekEnd:
      method = FILE_END;
      break;
    default:
      return ErrorStatus(u"move in the file", ERROR_INVALID_PARAMETER);
  }
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!::SetFilePointerEx(AsHandle(handle_), distance, &position, method)) {
    return SystemErrorStatus(u"move in the file", ::GetLastError());
  }
  if (newPosition != nullptr) *newPosition = static_cast<uint64_t>(position.QuadPart);
  return Status::Ok();
}

Status File::GetIdentity(FileIdentity* identity, uint64_t* lastWritten) {
  if (handle_ == kNoHandle) return ErrorStatus(u"learn the file's identity", ERROR_INVALID_HANDLE);
  if (identity == nullptr) return ErrorStatus(u"learn the file's identity", ERROR_INVALID_PARAMETER);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(AsHandle(handle_), &info))
    return SystemErrorStatus(u"learn the file's identity", ::GetLastError());
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if (lastWritten != nullptr) {
    *lastWritten = (uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  }
  return Status::Ok();
}

Status File::GetSize(uint64_t* size) {
  if (handle_ == kNoHandle) return ErrorStatus(u"learn the file's size", ERROR_INVALID_HANDLE);
  if (size == nullptr) return ErrorStatus(u"learn the file's size", ERROR_INVALID_PARAMETER);
  LARGE_INTEGER value;
  if (!::GetFileSizeEx(AsHandle(handle_), &value))
    return SystemErrorStatus(u"learn the file's size", ::GetLastError());
  *size = static_cast<uint64_t>(value.QuadPart);
  return Status::Ok();
}

Status File::Flush() {
  if (handle_ == kNoHandle) return ErrorStatus(u"flush the file", ERROR_INVALID_HANDLE);
  if (FaultInjection::ShouldFail(FaultPoint::kFlush, path_))
    return ErrorStatus(u"flush the file", ERROR_WRITE_FAULT);
  if (!::FlushFileBuffers(AsHandle(handle_))) return SystemErrorStatus(u"flush the file", ::GetLastError());
  return Status::Ok();
}

}  // namespace Platform
}  // namespace UQ
