// Type-safe wide printf-style formatting over char16_t strings.
//
// Conversions: "%s" takes a wide text (std::u16string or const char16_t*),
// "%d" and "%i" a 32-bit signed integer, "%u", "%x", "%X" a 32-bit unsigned
// one, "%c" one code unit, "%%" a percent sign; flags "-", "0", "+", " ",
// "#", a width and a precision ("%.4d", "%08X", "%.3s", "*") as printf
// treats them. A conversion whose argument is missing or of the wrong kind
// is a formatting error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/status.h"

namespace UQ {

class FormatArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned };

  FormatArg(const std::u16string& text) : kind_(Kind::kText), text_(text.c_str()), length_(text.size()) {}
  FormatArg(const char16_t* text)
      : kind_(Kind::kText), text_(text ? text : u""), length_(std::char_traits<char16_t>::length(text_)) {}
  template <typename T, typename = std::enable_if_t<std::is_integral<T>::value || std::is_enum<T>::value>>
  FormatArg(T value)
      : kind_(std::is_signed<T>::value ? Kind::kSigned : Kind::kUnsigned),
        integer_(static_cast<int64_t>(value)) {}

  Kind kind() const { return kind_; }
  const char16_t* text() const { return text_; }
  size_t length() const { return length_; }
  int64_t integer() const { return integer_; }

 private:
  Kind kind_;
  const char16_t* text_ = nullptr;
  size_t length_ = 0;
  int64_t integer_ = 0;
};

// Formats into `out`. An absent or empty format, or a formatting error, makes
// `out` empty and gives kFailed, as does a text longer than an int can
// count. Starts with a 1,024-unit buffer and
// doubles it (at most 1,024 attempts) for longer texts; when a buffer cannot
// be allocated `out` is left as it was (kOutOfMemory). Ok when `out`
// received a formatted text.
Status FormatWStringArgs(std::u16string& out, const char16_t* format, const FormatArg* args, size_t count);

template <typename... Args>
Status FormatWString(std::u16string& out, const char16_t* format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  return FormatWStringArgs(out, format, list, sizeof...(Args));
}

// The current local date "%.4d-%.2d-%.2d" and time "%.2d-%.2d-%.2d-%.3d",
// from one reading of the clock.
void GetLocalTimeStamps(std::u16string& date, std::u16string& time);

}  // namespace UQ
