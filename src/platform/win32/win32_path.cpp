// Library strings at the W functions.
//
// Inside the library paths are in Windows form already, so nothing is
// converted: the "\\?\" prefix, drive letters and separators are the
// system's own. Only the code-unit type changes (char16_t and wchar_t are the
// same UTF-16 unit here).
#include <string>

#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {
namespace Win32 {

std::u16string FromWide(const wchar_t* text, size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

std::u16string BeforeFirstZero(const std::u16string& text) { return text.substr(0, text.find(u'\0')); }

}  // namespace Win32
}  // namespace Platform
}  // namespace UQ
