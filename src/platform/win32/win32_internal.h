// Helpers shared by the files of the Win32 backend. Not part of the seam.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/status.h"

namespace UQ {
namespace Platform {
namespace Win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is a UTF-16 code unit on Windows");

// The one place where a system error becomes the seam's: the failure of the
// system call whose GetLastError() is `error`, under the backend's `step`.
// The seam's codes are the Win32 codes, so the translation only guards
// against a failure that left no code. A failing call ends with
// `return SystemErrorStatus(u"read the file", ::GetLastError());` right after
// the system call, before anything else can overwrite the thread's error.
Status SystemErrorStatus(const char16_t* step, DWORD error);
// A failure with a code the backend chose itself (a refused check, a bad
// argument).
inline Status ErrorStatus(const char16_t* step, uint32_t win32Error) {
  return Status::Error(step, win32Error);
}

// ---- Paths and wide text (win32_path.cpp) ---------------------------------------

// The zero-terminated wide form of a library string, for the W functions.
// The system sees the text up to its first zero code unit, as the seam says.
inline const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
// A library string from `length` units of wide text.
std::u16string FromWide(const wchar_t* text, size_t length);
// The text before the first zero code unit.
std::u16string BeforeFirstZero(const std::u16string& text);

// ---- Run-time entry points --------------------------------------------------------

// The entry point `name` of the cached system library `library`, as type
// `Function`; null when either is missing.
template <typename Function>
Function SystemFunction(const char16_t* library, const char* name) {
  ModuleHandle module = nullptr;
  try {
    if (!CachedSystemLibrary(library, &module).ok()) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  void* symbol = nullptr;
  if (!ModuleSymbol(module, name, &symbol).ok()) return nullptr;
  return reinterpret_cast<Function>(symbol);
}

}  // namespace Win32
}  // namespace Platform
}  // namespace UQ
