#include <stdlib.h>
#include <windows.h>

#include "environment.h"
#include "win32/win32_support.h"

namespace UQ {
namespace Test {

bool GetEnv(const std::string& name, std::string* value) {
  const std::wstring wide = WideOf(name);
  ::SetLastError(0);
  const DWORD needed = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (needed == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    value->clear();
    return true;
  }
  std::wstring text(needed, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), &text[0], needed);
  text.resize(n < needed ? n : 0);
  *value = Utf8Of(text);
  return true;
}

void SetEnv(const std::string& name, const char* value) {
  // The runtime's copy first (it forwards the change to the system's block in
  // the ANSI code page); then the exact UTF-16 value, or the empty one the
  // runtime cannot store.
  ::_putenv((name + "=" + (value != nullptr ? value : "")).c_str());  // "NAME=" removes it
  const std::wstring wide = WideOf(name);
  if (value != nullptr) {
    ::SetEnvironmentVariableW(wide.c_str(), WideOf(value).c_str());
  } else {
    ::SetEnvironmentVariableW(wide.c_str(), nullptr);
  }
}

bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace Test
}  // namespace UQ
