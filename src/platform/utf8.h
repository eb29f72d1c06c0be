// The UTF-8 codec both backends share, so that code page 65001 replaces
// invalid input alike everywhere (systems differ in how many U+FFFD they
// give for one invalid sequence). Not part of the seam.
#pragma once

#include <cstddef>
#include <string>

namespace UQ {
namespace Platform {

// Decodes UTF-8; each maximal invalid subpart becomes one U+FFFD.
void AppendUtf8AsUtf16(const char* text, size_t length, std::u16string* out);
// Encodes UTF-16; a lone surrogate becomes U+FFFD.
void AppendUtf16AsUtf8(const char16_t* text, size_t length, std::string* out);
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace Platform
}  // namespace UQ
