// RenameFile (MoveFileW), MoveFileWithFlags (MoveFileExW) and
// ReplaceFileAtomic (MoveFileExW in place).
//
// The system gives the semantics the POSIX backend rebuilds: an existing
// destination is kept without the replace flag; a read-only file or a folder
// at the destination is refused; across volumes a file is copied when
// allowed; write-through returns only once the move is on disk.
#include "platform/faultinjection.h"
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

using namespace Win32;

Status RenameFile(const std::u16string& from, const std::u16string& to) {
  if (FaultInjection::ShouldFail(FaultPoint::kMove, from, to))
    return ErrorStatus(u"move the file", ERROR_ACCESS_DENIED);
  if (!::MoveFileW(Wide(from), Wide(to))) return SystemErrorStatus(u"move the file", ::GetLastError());
  return Status::Ok();
}

Status MoveFileWithFlags(const std::u16string& from, const std::u16string& to, uint32_t flags) {
  if (FaultInjection::ShouldFail(FaultPoint::kMove, from, to))
    return ErrorStatus(u"move the file", ERROR_ACCESS_DENIED);
  // Only the seam's flags reach the system (no delayed or link-tracking moves).
  const DWORD systemFlags =
      flags & (MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH);
  if (!::MoveFileExW(Wide(from), Wide(to), systemFlags))
    return SystemErrorStatus(u"move the file", ::GetLastError());
  return Status::Ok();
}

namespace {

// Pause between two tries of a move onto a destination that is held open.
constexpr DWORD kBusyRetryMilliseconds = 50;
// Attribute bits SetFileAttributesW cannot set: directory, device, sparse,
// reparse point, compressed, encrypted.
constexpr DWORD kUnsettableAttributes = 0x4E50;

}  // namespace

Status ReplaceFileAtomic(const std::u16string& from, const std::u16string& to) {
  if (FaultInjection::ShouldFail(FaultPoint::kMove, from, to))
    return ErrorStatus(u"replace the file", ERROR_ACCESS_DENIED);
  const DWORD source = ::GetFileAttributesW(Wide(from));
  if (source == INVALID_FILE_ATTRIBUTES) return SystemErrorStatus(u"replace the file", ::GetLastError());
  // MoveFileExW would rename a folder; this call replaces files only.
  if ((source & FILE_ATTRIBUTE_DIRECTORY) != 0) return ErrorStatus(u"replace the file", ERROR_ACCESS_DENIED);
  const DWORD target = ::GetFileAttributesW(Wide(to));
  const bool present = target != INVALID_FILE_ATTRIBUTES;
  if (present && (target & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return ErrorStatus(u"replace the file", ERROR_ACCESS_DENIED);
  // MoveFileExW refuses to replace a read-only file: its attribute goes
  // first. A link keeps its attributes, since changing them could reach the
  // file it points to; the move then says whether it can be replaced.
  const bool clearReadOnly =
      present && (target & FILE_ATTRIBUTE_READONLY) != 0 && (target & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if (clearReadOnly) {
    const DWORD cleared = target & ~(FILE_ATTRIBUTE_READONLY | kUnsettableAttributes);
    if (!::SetFileAttributesW(Wide(to), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL)) {
      return SystemErrorStatus(u"replace the file", ::GetLastError());
    }
  }
  // Another process loading the file holds it open for as long as its read
  // lasts, and the move is refused meanwhile (access denied, or a sharing
  // violation, depending on the system and on the reader's sharing): it is
  // tried again for a moment. POSIX has no such wait: rename(2) replaces a
  // file that is open.
  DWORD error = ERROR_SUCCESS;
  for (DWORD waited = 0;; waited += kBusyRetryMilliseconds) {
    if (::MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Status::Ok();
    }
    error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
    if (waited >= kReplaceBusyWaitMilliseconds) break;
    ::Sleep(kBusyRetryMilliseconds);
  }
  // Best effort: the move's error is the answer whether or not the
  // attribute comes back.
  if (clearReadOnly) ::SetFileAttributesW(Wide(to), target & ~kUnsettableAttributes);
  return SystemErrorStatus(u"replace the file", error);
}

}  // namespace Platform
}  // namespace UQ
