// Modules: VirtualQuery, GetModuleFileNameW, LoadLibraryExW, GetProcAddress.
//
// A module handle is the HMODULE, the module's load address.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "platform/uqplatform.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

using namespace Win32;

namespace {

// The longest path the system can report (the "\\?\" limit), terminator included.
constexpr DWORD kLongestPath = 32768;

}  // namespace

ModuleHandle ModuleFromAddress(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  // Only an address inside a mapped image belongs to a module, as dladdr has it.
  if (address == nullptr || ::VirtualQuery(address, &region, sizeof region) == 0 ||
      region.Type != MEM_IMAGE || region.AllocationBase == nullptr) {
    FailWith(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return region.AllocationBase;
}

bool ModuleFileName(ModuleHandle module, uint32_t capacity, std::u16string* path) {
  if (path == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  try {
    // Asked with a buffer that grows: a full buffer means the name was cut
    // (ERROR_INSUFFICIENT_BUFFER, or no error at all on older systems).
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD size = DWORD(buffer.size());
      const DWORD n = ::GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(), size);
      if (n == 0) return FailWithSystemError(::GetLastError());
      if (n < size) {
        if (uint64_t(n) + 1 > capacity) return FailWith(ERROR_INSUFFICIENT_BUFFER);
        *path = FromWide(buffer.data(), n);
        return true;
      }
      if (size >= kLongestPath) return FailWith(ERROR_INSUFFICIENT_BUFFER);
      buffer.assign(std::min<size_t>(size_t(size) * 2, kLongestPath), L'\0');
    }
  } catch (const std::bad_alloc&) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY);
  }
}

// The data folder is always beside the DLL on Windows: no variable moves it,
// so that the environment of a scanner's process cannot point the rule and
// cache data elsewhere.
bool DataFolderOverride(std::u16string* folder) {
  if (folder == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  return false;
}

// A bare name is a system library and is loaded from the system folder only:
// searching the usual path would let a planted DLL of that name beside the
// host's executable (or in its current folder) run inside the host. The
// POSIX backend leaves a bare name to the loader's search, which looks only
// in the system's library folders. A path is loaded as it stands.
ModuleHandle LoadModule(const std::u16string& name) {
  try {
    const std::u16string text = BeforeFirstZero(name);
    if (text.empty()) {
      FailWith(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    const bool isPath = text.find_first_of(u"\\/") != std::u16string::npos || text.find(u':') == 1;
    // Never freed: like the library's loaded system modules, it stays loaded.
    const HMODULE module = isPath ? ::LoadLibraryExW(Wide(text), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                                  : ::LoadLibraryExW(Wide(text), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      FailWithSystemError(::GetLastError());
      return nullptr;
    }
    return module;
  } catch (const std::bad_alloc&) {
    FailWith(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

void* ModuleSymbol(ModuleHandle module, const char* name) {
  if (name == nullptr) {
    FailWith(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A null module names no loaded object, as on POSIX (GetProcAddress would
  // search the executable).
  if (module == nullptr) {
    FailWith(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const FARPROC symbol = ::GetProcAddress(static_cast<HMODULE>(module), name);
  if (symbol == nullptr) {
    FailWithSystemError(::GetLastError());
    return nullptr;
  }
  return reinterpret_cast<void*>(symbol);
}

}  // namespace Platform
}  // namespace UQ
