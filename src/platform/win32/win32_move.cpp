// RenameFile (MoveFileW) and MoveFileWithFlags (MoveFileExW).
//
// The system gives the semantics the POSIX backend rebuilds: an existing
// destination is kept without the replace flag; a read-only file or a folder
// at the destination is refused; across volumes a file is copied when
// allowed; write-through returns only once the move is on disk.
#include "platform/uqfaultinjection.h"
#include "platform/uqplatform.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

using namespace Win32;

bool RenameFile(const std::u16string& from, const std::u16string& to) {
  if (FaultInjection::ShouldFail(FaultPoint::kMove, from, to)) return FailWith(ERROR_ACCESS_DENIED);
  if (!::MoveFileW(Wide(from), Wide(to))) return FailWithSystemError(::GetLastError());
  SetLastErrorCode(0);
  return true;
}

bool MoveFileWithFlags(const std::u16string& from, const std::u16string& to, uint32_t flags) {
  if (FaultInjection::ShouldFail(FaultPoint::kMove, from, to)) return FailWith(ERROR_ACCESS_DENIED);
  // Only the seam's flags reach the system (no delayed or link-tracking moves).
  const DWORD systemFlags =
      flags & (MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH);
  if (!::MoveFileExW(Wide(from), Wide(to), systemFlags)) return FailWithSystemError(::GetLastError());
  SetLastErrorCode(0);
  return true;
}

}  // namespace Platform
}  // namespace UQ
