// FindFirstEntry: FindFirstFileW + FindClose.
//
// The system matches the wildcards itself: without regard to case, "*.*"
// for every name, "." and ".." as entries of a folder, as the POSIX backend
// imitates. It also matches a file's short 8.3 name, which POSIX has not.
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_fs_internal.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

using namespace Win32;

Status FindFirstEntry(const std::u16string& pattern, FindData* found) {
  if (found == nullptr) return ErrorStatus(u"find the entry", ERROR_INVALID_PARAMETER);
  try {
    const std::u16string text = BeforeFirstZero(pattern);
    const size_t cut = text.find_last_of(u"\\/");
    // No name to look for (a path ending in a separator): as on POSIX.
    if (cut == text.size() - 1 || text.empty()) return ErrorStatus(u"find the entry", ERROR_FILE_NOT_FOUND);
    WIN32_FIND_DATAW data;
    const HANDLE search = ::FindFirstFileW(Wide(text), &data);
    if (search == INVALID_HANDLE_VALUE) return SystemErrorStatus(u"find the entry", ::GetLastError());
    ::FindClose(search);
    found->name = FromWide(data.cFileName, ::wcsnlen(data.cFileName, MAX_PATH));
    found->attributes = data.dwFileAttributes;
    found->size = EntrySize(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"find the entry", ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace Platform
}  // namespace UQ
