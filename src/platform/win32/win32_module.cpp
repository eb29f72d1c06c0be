// Modules: VirtualQuery, GetModuleFileNameW, LoadLibraryExW, GetProcAddress.
//
// A module handle is the HMODULE, the module's load address.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

using namespace Win32;

namespace {

// The longest path the system can report (the "\\?\" limit), terminator included.
constexpr DWORD kLongestPath = 32768;

}  // namespace

Status ModuleFromAddress(const void* address, ModuleHandle* module) {
  if (module == nullptr) return ErrorStatus(u"find the module", ERROR_INVALID_PARAMETER);
  *module = nullptr;
  MEMORY_BASIC_INFORMATION region;
  // Only an address inside a mapped image belongs to a module, as dladdr has it.
  if (address == nullptr || ::VirtualQuery(address, &region, sizeof region) == 0 ||
      region.Type != MEM_IMAGE || region.AllocationBase == nullptr) {
    return ErrorStatus(u"find the module", ERROR_MOD_NOT_FOUND);
  }
  *module = region.AllocationBase;
  return Status::Ok();
}

Status ModuleFileName(ModuleHandle module, uint32_t capacity, std::u16string* path) {
  if (path == nullptr) return ErrorStatus(u"learn the module's file name", ERROR_INVALID_PARAMETER);
  try {
    // Asked with a buffer that grows: a full buffer means the name was cut
    // (ERROR_INSUFFICIENT_BUFFER, or no error at all on older systems).
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD size = DWORD(buffer.size());
      const DWORD n = ::GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(), size);
      if (n == 0) return SystemErrorStatus(u"learn the module's file name", ::GetLastError());
      if (n < size) {
        if (uint64_t(n) + 1 > capacity)
          return ErrorStatus(u"learn the module's file name", ERROR_INSUFFICIENT_BUFFER);
        *path = FromWide(buffer.data(), n);
        return Status::Ok();
      }
      if (size >= kLongestPath)
        return ErrorStatus(u"learn the module's file name", ERROR_INSUFFICIENT_BUFFER);
      buffer.assign(std::min<size_t>(size_t(size) * 2, kLongestPath), L'\0');
    }
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"learn the module's file name", ERROR_NOT_ENOUGH_MEMORY);
  }
}

// The data folder is always beside the DLL on Windows: no variable moves it,
// so that the environment of a scanner's process cannot point the rule and
// cache data elsewhere.
Status DataFolderOverride(std::u16string* folder) {
  if (folder == nullptr) return ErrorStatus(u"read the data folder override", ERROR_INVALID_PARAMETER);
  return Status::NotFound(u"read the data folder override");
}

// A bare name is a system library and is loaded from the system folder only:
// searching the usual path would let a planted DLL of that name beside the
// host's executable (or in its current folder) run inside the host. The
// POSIX backend leaves a bare name to the loader's search, which looks only
// in the system's library folders. A path is loaded as it stands.
Status LoadModule(const std::u16string& name, ModuleHandle* loaded) {
  if (loaded == nullptr) return ErrorStatus(u"load the module", ERROR_INVALID_PARAMETER);
  *loaded = nullptr;
  try {
    const std::u16string text = BeforeFirstZero(name);
    if (text.empty()) return ErrorStatus(u"load the module", ERROR_MOD_NOT_FOUND);
    const bool isPath = text.find_first_of(u"\\/") != std::u16string::npos || text.find(u':') == 1;
    // Never freed: like the library's loaded system modules, it stays loaded.
    const HMODULE module = isPath ? ::LoadLibraryExW(Wide(text), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                                  : ::LoadLibraryExW(Wide(text), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return SystemErrorStatus(u"load the module", ::GetLastError());
    *loaded = module;
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"load the module", ERROR_NOT_ENOUGH_MEMORY);
  }
}

Status ModuleSymbol(ModuleHandle module, const char* name, void** symbol) {
  if (symbol == nullptr) return ErrorStatus(u"find the entry point", ERROR_INVALID_PARAMETER);
  *symbol = nullptr;
  if (name == nullptr) return ErrorStatus(u"find the entry point", ERROR_INVALID_PARAMETER);
  // A null module names no loaded object, as on POSIX (GetProcAddress would
  // search the executable).
  if (module == nullptr) return ErrorStatus(u"find the entry point", ERROR_INVALID_HANDLE);
  const FARPROC found = ::GetProcAddress(static_cast<HMODULE>(module), name);
  if (found == nullptr) return SystemErrorStatus(u"find the entry point", ::GetLastError());
  *symbol = reinterpret_cast<void*>(found);
  return Status::Ok();
}

}  // namespace Platform
}  // namespace UQ
