// File: CreateFileW and the handle calls.
#include <new>
#include <utility>

#include "platform/uqfaultinjection.h"
#include "platform/uqplatform.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

using namespace Win32;

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kNoHandle;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kNoHandle;
  }
  return *this;
}

void File::Close() {
  if (handle_ != kNoHandle) {
    ::CloseHandle(AsHandle(handle_));
    handle_ = kNoHandle;
  }
  path_.clear();
}

// The system enforces what the POSIX backend has to check itself: sharing,
// the read-only attribute (for every user) and the refusal to open a folder.
bool File::Open(const std::u16string& path, uint32_t access, uint32_t share, uint32_t creation) {
  Close();
  const bool wantWrite = (access & kAccessWrite) != 0;
  switch (creation) {
    case kCreateNew:
    case kCreateAlways:
    case kOpenExisting:
    case kOpenAlways:
      break;
    case kTruncateExisting:
      if (!wantWrite) return FailWith(ERROR_INVALID_PARAMETER);
      break;
    default:
      return FailWith(ERROR_INVALID_PARAMETER);
  }
  const bool writes = wantWrite || creation != kOpenExisting;
  if (writes && FaultInjection::ShouldFail(FaultPoint::kOpenForWrite, path))
    return FailWith(ERROR_ACCESS_DENIED);
  try {
    path_ = path;
  } catch (const std::bad_alloc&) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY);
  }
  const DWORD systemAccess = access & (GENERIC_READ | GENERIC_WRITE);
  const DWORD systemShare = share & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  const HANDLE handle =
      ::CreateFileW(Wide(path), systemAccess, systemShare, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    path_.clear();
    return FailWithSystemError(error);
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
  SetLastErrorCode(0);
  return true;
}

bool File::Read(void* buffer, uint32_t size, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (handle_ == kNoHandle) return FailWith(ERROR_INVALID_HANDLE);
  if (size > 0 && buffer == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  if (FaultInjection::ShouldFail(FaultPoint::kRead, path_)) return FailWith(ERROR_WRITE_FAULT);
  auto* out = static_cast<char*>(buffer);
  uint32_t total = 0;
  // A file read returns short only at its end; keep reading until then.
  while (total < size) {
    DWORD n = 0;
    if (!::ReadFile(AsHandle(handle_), out + total, size - total, &n, nullptr)) {
      return FailWithSystemError(::GetLastError());
    }
    if (n == 0) break;
    total += n;
    if (done != nullptr) *done = total;
  }
  return true;
}

bool File::Write(const void* data, uint32_t size, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (handle_ == kNoHandle) return FailWith(ERROR_INVALID_HANDLE);
  if (size > 0 && data == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  if (FaultInjection::ShouldFail(FaultPoint::kWrite, path_)) return FailWith(ERROR_WRITE_FAULT);
  const auto* in = static_cast<const char*>(data);
  uint32_t total = 0;
  while (total < size) {
    DWORD n = 0;
    if (!::WriteFile(AsHandle(handle_), in + total, size - total, &n, nullptr)) {
      return FailWithSystemError(::GetLastError());
    }
    if (n == 0) return FailWith(ERROR_DISK_FULL);
    total += n;
    if (done != nullptr) *done = total;
  }
  return true;
}

bool File::Seek(int64_t offset, int origin, uint64_t* newPosition) {
  if (handle_ == kNoHandle) return FailWith(ERROR_INVALID_HANDLE);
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
      return FailWith(ERROR_INVALID_PARAMETER);
  }
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!::SetFilePointerEx(AsHandle(handle_), distance, &position, method)) {
    return FailWithSystemError(::GetLastError());
  }
  if (newPosition != nullptr) *newPosition = static_cast<uint64_t>(position.QuadPart);
  return true;
}

bool File::GetSize(uint64_t* size) {
  if (handle_ == kNoHandle) return FailWith(ERROR_INVALID_HANDLE);
  if (size == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  LARGE_INTEGER value;
  if (!::GetFileSizeEx(AsHandle(handle_), &value)) return FailWithSystemError(::GetLastError());
  *size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

bool File::Flush() {
  if (handle_ == kNoHandle) return FailWith(ERROR_INVALID_HANDLE);
  if (FaultInjection::ShouldFail(FaultPoint::kFlush, path_)) return FailWith(ERROR_WRITE_FAULT);
  if (!::FlushFileBuffers(AsHandle(handle_))) return FailWithSystemError(::GetLastError());
  return true;
}

}  // namespace Platform
}  // namespace UQ
