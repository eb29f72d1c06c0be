// UTF-8 <-> UTF-16 for code page 65001 on both backends, and for system
// calls on POSIX. Invalid input is replaced, never rejected: one U+FFFD per
// maximal invalid subpart of UTF-8 (overlong forms, encoded surrogates and
// values above U+10FFFF are invalid) and one U+FFFD per lone surrogate of
// UTF-16.
#include "platform/utf8.h"

namespace UQ {
namespace Platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void AppendCodePoint(char32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

void AppendUtf8AsUtf16(const char* text, size_t length, std::u16string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      out->push_back(lead);
      ++i;
      continue;
    }
    // Number of continuation bytes and the range allowed for the first of
    // them; the narrowed ranges exclude overlongs (E0, F0), surrogates (ED)
    // and values above U+10FFFF (F4).
    size_t needed;
    unsigned char low = 0x80, high = 0xBF;
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out->push_back(kReplacement);  // stray continuation, C0, C1, F5..FF
      ++i;
      continue;
    }
    size_t taken = 1;
    bool valid = true;
    for (size_t k = 0; k < needed; ++k) {
      if (i + taken >= length) {
        valid = false;
        break;
      }
      const unsigned char next = p[i + taken];
      const bool inRange = (k == 0) ? (next >= low && next <= high) : IsContinuation(next);
      if (!inRange) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (next & 0x3F);
      ++taken;
    }
    if (valid) {
      AppendCodePoint(cp, out);
    } else {
      out->push_back(kReplacement);  // the valid prefix is one maximal subpart
    }
    i += taken;
  }
}

void AppendUtf16AsUtf8(const char16_t* text, size_t length, std::string* out) {
  for (size_t i = 0; i < length; ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  AppendUtf16AsUtf8(text.data(), text.size(), &out);
  return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  AppendUtf8AsUtf16(text.data(), text.size(), &out);
  return out;
}

}  // namespace Platform
}  // namespace UQ
