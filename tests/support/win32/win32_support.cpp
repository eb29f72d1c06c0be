/*
 * Turns the fixtures' UTF-8 text and slash-separated paths into the UTF-16 that Win32 calls take,
 * and back. Callers pass a path through SystemPath, which uses WideOf, and bring names back
 * through Utf8Of. Failed conversions come back as empty strings instead of errors.
 */
#include "win32/win32_support.h"

#include <atomic>

namespace UQ {
namespace Test {

std::wstring WideOf(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], n);
  return wide;
}

std::wstring SystemPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // The prefix is for full paths: C:/a becomes \\?\C:\a, while a relative a/b just becomes a\b.
  const bool full = path.size() >= 3 && path[1] == ':' && path[2] == '\\';
  std::wstring wide = WideOf(path);
  if (!full) return wide;
  // The prefix turns off the system's own clean-up of ".." and doubled separators: do it first.
  std::wstring clean(wide.size() + 1, L'\0');
  const DWORD n = ::GetFullPathNameW(wide.c_str(), DWORD(clean.size()), &clean[0], nullptr);
  if (n > 0 && n < clean.size()) wide.assign(clean.data(), n);
  return L"\\\\?\\" + wide;
}

std::string Utf8Of(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &utf8[0], n, nullptr, nullptr);
  return utf8;
}

std::wstring ModulePath(HMODULE module) {
  // 32768 characters exceed the longest path Windows allows, so a result that fills the buffer is
  // treated as cut off.
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(module, &path[0], DWORD(path.size()));
  if (n == 0 || n >= path.size()) return std::wstring();
  path.resize(n);
  return path;
}

std::wstring UniqueTempName(const wchar_t* prefix) {
  static std::atomic<unsigned> counter{0};
  wchar_t folder[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
  std::wstring name = n > 0 && n <= MAX_PATH ? std::wstring(folder, n) : std::wstring(L".\\");
  if (name.back() != L'\\') name.push_back(L'\\');
  // Only a name is made here; creating the file or folder is left to the caller.
  return name + prefix + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
}

}  // namespace Test
}  // namespace UQ
