// Conversions between the library's UTF-16 text and narrow text. Neither
// throws for bad input; a failed conversion gives an empty string.
#pragma once

#include <string>

namespace UQ {

// UTF-8 to UTF-16; invalid sequences become U+FFFD. `length` < 0: up to the
// terminating zero. A null pointer gives an empty string.
std::u16string Utf8ToWide(const char* text, int length);
std::u16string Utf8ToWide(const std::string& text);

// UTF-16 to the system ANSI code page; unmappable characters become the code
// page's default character.
std::string WideToAnsi(const char16_t* text, int length);
std::string WideToAnsi(const std::u16string& text);

}  // namespace UQ
