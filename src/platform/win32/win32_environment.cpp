// Environment variables, their expansion, and the application-data folder.
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

using namespace Win32;

namespace {

// The shell's identifier of the roaming application-data folder.
constexpr int kFolderRoamingAppData = 26;
// Longest application-data path taken from the shell, terminator included.
constexpr size_t kShellPathUnits = 1040;

using GetSpecialFolderLocationFunction = HRESULT(WINAPI*)(HWND, int, void**);
using GetPathFromIdListFunction = BOOL(WINAPI*)(const void*, wchar_t*);
using TaskMemFreeFunction = void(WINAPI*)(void*);

}  // namespace

// The system matches names without regard to case (the POSIX backend
// imitates it). Names the POSIX backend refuses (empty, with "=" or a zero
// unit) are refused here too, although the system keeps its hidden "=C:"
// variables under such names.
Status EnvironmentVariable(const std::u16string& name, std::u16string* value) {
  if (name.empty() || name.find(u'=') != std::u16string::npos || name.find(u'\0') != std::u16string::npos) {
    return Status::NotFound(u"read the environment variable", ERROR_ENVVAR_NOT_FOUND);
  }
  try {
    std::vector<wchar_t> buffer(256, L'\0');
    for (;;) {
      ::SetLastError(ERROR_SUCCESS);
      const DWORD n = ::GetEnvironmentVariableW(Wide(name), buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) {
        const DWORD error = ::GetLastError();
        // Not set is an answer of its own, told apart from a failed call.
        if (error == ERROR_ENVVAR_NOT_FOUND) return Status::NotFound(u"read the environment variable", error);
        if (error != ERROR_SUCCESS) return SystemErrorStatus(u"read the environment variable", error);
        if (value != nullptr) value->clear();  // set, and empty
        return Status::Ok();
      }
      if (n < buffer.size()) {
        if (value != nullptr) *value = FromWide(buffer.data(), n);
        return Status::Ok();
      }
      buffer.assign(n, L'\0');  // n counts the terminator when the buffer was too small
    }
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"read the environment variable", ERROR_NOT_ENOUGH_MEMORY);
  }
}

// The system's expansion is the contract here, including how it copies a
// name that is not set: Wine copies "%NAME%" whole and goes on after it,
// where the POSIX backend copies only the "%" and lets the closing "%" open
// the next reference. Names match without regard to case.
// Values are written as they stand whatever `valueForm` asks: Windows paths
// are the library's form already (the POSIX backend converts its values).
Status ExpandEnvironmentText(const char16_t* source, char16_t* destination, uint32_t capacity,
                             uint32_t* neededUnits, ExpandedValue /*valueForm*/) {
  if (neededUnits != nullptr) *neededUnits = 0;
  if (source == nullptr || (destination == nullptr && capacity != 0) || neededUnits == nullptr) {
    return ErrorStatus(u"expand the environment text", ERROR_INVALID_PARAMETER);
  }
  const DWORD needed = ::ExpandEnvironmentStringsW(Wide(source), Wide(destination), capacity);
  if (needed == 0) return SystemErrorStatus(u"expand the environment text", ::GetLastError());
  *neededUnits = needed;
  return Status::Ok();
}

// The shell's folder lookup, with its entry points found at run time in the
// cached system libraries (shell32 and ole32 are not linked).
Status ShellAppDataFolder(std::u16string* path) {
  if (path == nullptr) return ErrorStatus(u"find the application-data folder", ERROR_INVALID_PARAMETER);
  const auto getLocation =
      SystemFunction<GetSpecialFolderLocationFunction>(u"Shell32.dll", "SHGetSpecialFolderLocation");
  const auto getPath = SystemFunction<GetPathFromIdListFunction>(u"Shell32.dll", "SHGetPathFromIDListW");
  const auto taskMemFree = SystemFunction<TaskMemFreeFunction>(u"Ole32.dll", "CoTaskMemFree");
  if (getLocation == nullptr || getPath == nullptr || taskMemFree == nullptr)
    return ErrorStatus(u"find the application-data folder", ERROR_PROC_NOT_FOUND);
  void* items = nullptr;
  if (FAILED(getLocation(nullptr, kFolderRoamingAppData, &items)) || items == nullptr) {
    return ErrorStatus(u"find the application-data folder", ERROR_PATH_NOT_FOUND);
  }
  wchar_t buffer[kShellPathUnits] = {};
  const BOOL converted = getPath(items, buffer);
  taskMemFree(items);
  if (!converted) return ErrorStatus(u"find the application-data folder", ERROR_PATH_NOT_FOUND);
  buffer[kShellPathUnits - 1] = L'\0';
  try {
    *path = FromWide(buffer, ::wcslen(buffer));
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"find the application-data folder", ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace Platform
}  // namespace UQ
