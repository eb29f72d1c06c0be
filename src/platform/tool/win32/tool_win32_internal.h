// Helpers shared by the files of the tool's Win32 backend. Not part of the seam.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace avcache {
namespace os {
namespace win32 {

// UTF-8 <-> UTF-16 (the library's shared codec: invalid input becomes U+FFFD).
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
std::string Utf8(const wchar_t* wide, size_t length);

// The wide path the system is given for a tool path: "\\?\" and the full path
// when the path is too long for the classic functions (a folder's path must
// leave room for an 8.3 name), so that every call below takes any length.
std::wstring SystemPath(const std::string& path);

// The system's message for `error`, as UTF-8 without a final period or line
// break ("Access denied"); "error N" when the system has none.
std::string ErrorText(DWORD error);

}  // namespace win32
}  // namespace os
}  // namespace avcache
