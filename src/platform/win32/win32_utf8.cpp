// UTF-8 <-> UTF-16 through the system (code page 65001).
//
// The system replaces invalid input as the POSIX backend's own codec does:
// invalid UTF-8 becomes U+FFFD, and a lone surrogate becomes U+FFFD in UTF-8.
// Code page 65001 takes no default character: those arguments must be null.
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {
namespace Win32 {

int Utf8ToWideUnits(const char* source, int length, wchar_t* destination, int capacity) {
  return ::MultiByteToWideChar(CP_UTF8, 0, source, length, destination, capacity);
}

int WideToUtf8Units(const wchar_t* source, int length, char* destination, int capacity) {
  return ::WideCharToMultiByte(CP_UTF8, 0, source, length, destination, capacity, nullptr, nullptr);
}

}  // namespace Win32
}  // namespace Platform
}  // namespace UQ
