/*
 * Converts between UTF-8 and UTF-16, reads and writes hex and numbers, and trims text.
 * DecodeUtf8At alone judges what is valid UTF-8: ToUtf16 puts a replacement character for what it
 * rejects, while Utf8SequenceAt and IsUtf8 report it to the caller. Malformed input makes ParseHex
 * return false but ParseNumber throw. The functions share no state.
 */
#include "text.h"

#include <algorithm>
#include <cstring>

namespace avcache {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Does not check for surrogates or values past U+10FFFF, so callers pass only valid code points.
// U+20AC, for example, takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    // The 20 bits left after the subtraction are split into two halves of 10: U+1F600 leaves
    // 0xF600, which gives D83D and DE00.
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// Decodes the sequence that starts at `at` (< text.size()) into `*c`. A
// sequence that is not valid UTF-8 (a bad lead, a missing continuation, an
// overlong form, a surrogate, a value past U+10FFFF) sets `*valid` false.
// Returns the bytes taken: the whole sequence, or for an invalid one the lead
// and the continuation bytes that were valid, so that a decoder resumes
// after them.
size_t DecodeUtf8At(const std::string& text, size_t at, char32_t* c, bool* valid) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t extra = 0;
  // The smallest value that needs this many bytes. C0 80 decodes to 0, below 0x80, and is so
  // rejected as overlong.
  char32_t minimum = 0;
  *valid = false;
  if (lead < 0x80) {
    *c = lead;
    *valid = true;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    *c = lead & 0x1F, extra = 1, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    *c = lead & 0x0F, extra = 2, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    *c = lead & 0x07, extra = 3, minimum = 0x10000;
  } else {
    // A stray continuation byte or a lead of F8 and above still counts as one byte taken, so that
    // decoding loops move on.
    return 1;
  }
  size_t taken = 1;
  for (; taken <= extra; ++taken) {
    // The byte that breaks the sequence is not taken, since it may start the next one: E2 82 41
    // returns 2, and the 41 is then decoded as "A".
    if (at + taken >= text.size() || (static_cast<unsigned char>(text[at + taken]) & 0xC0) != 0x80)
      return taken;
    *c = (*c << 6) | (static_cast<unsigned char>(text[at + taken]) & 0x3F);
  }
  *valid = *c >= minimum && *c <= 0x10FFFF && !(*c >= 0xD800 && *c <= 0xDFFF);
  return taken;
}

}  // namespace

std::u16string ToUtf16(const std::string& utf8) {
  std::u16string out;
  // Enough without regrowing: no sequence gives more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    bool valid = false;
    i += DecodeUtf8At(utf8, i, &c, &valid);
    AppendUtf16(valid ? c : kReplacement, &out);
  }
  return out;
}

std::string ToUtf8(const std::u16string& utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // Reverses the split in AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      AppendUtf8(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00), &out);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(kReplacement, &out);
    } else {
      AppendUtf8(u, &out);
    }
  }
  return out;
}

// `at` must be below text.size(); at the very end the string's terminating NUL would be read as a
// valid sequence of length 1.
size_t Utf8SequenceAt(const std::string& text, size_t at) {
  char32_t c = 0;
  bool valid = false;
  const size_t length = DecodeUtf8At(text, at, &c, &valid);
  return valid ? length : 0;
}

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8SequenceAt(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string HexOf(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

bool ParseHex(const std::string& text, uint8_t* out, size_t n) {
  if (text.size() != 2 * n) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < n; ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    // Bytes decoded before the bad digit stay in `out`, so its content means nothing after false.
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::string ToLowerAscii(std::string text) {
  for (char& c : text) {
    // Bytes of multi-byte UTF-8 sequences lie outside A to Z and pass unchanged, whatever the
    // locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return ToLowerAscii(a) == ToLowerAscii(b);
}

std::u16string LibraryPathForm(const std::string& posixPath) {
  // Most paths are ASCII, each byte one code unit: converted in one pass
  // without the decoder, which the scan would otherwise run for every file.
  std::u16string path(posixPath.size(), u'\0');
  for (size_t i = 0; i < posixPath.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(posixPath[i]);
    if (c >= 0x80) {
      // The first non-ASCII byte drops the units written so far and converts the whole path again,
      // because from here on byte and unit positions may differ.
      path = ToUtf16(posixPath);
      std::replace(path.begin(), path.end(), u'/', u'\\');
      return path;
    }
    path[i] = c == '/' ? u'\\' : char16_t(c);
  }
  return path;
}

uint64_t ParseNumber(const std::string& text, uint64_t max, const std::string& what) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t start = hex ? 2 : 0;
  // True only for empty text: a bare "0x" is too short to count as hex and fails below at its "x".
  if (text.size() == start) throw ToolError(what + ": \"" + text + "\" is not a number");
  uint64_t value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) throw ToolError(what + ": \"" + text + "\" is not a number");
    const uint64_t base = hex ? 16 : 10;
    // Tests before multiplying, so `value` cannot overflow even when `max` is the largest
    // uint64_t. With max 255, "256" reaches value 25 and digit 6; (255 - 6) / 10 is 24, so it
    // throws. The first test keeps the subtraction from wrapping when `max` is below the digit.
    if (static_cast<uint64_t>(digit) > max || value > (max - static_cast<uint64_t>(digit)) / base) {
      throw ToolError(what + ": " + text + " is larger than " + std::to_string(max));
    }
    value = value * base + static_cast<uint64_t>(digit);
  }
  return value;
}

// A field filled to its end needs no zero byte: strnlen stops at `size`.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string Trim(const std::string& text, const char* blanks) {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  // A character outside `blanks` exists here, so find_last_not_of finds one too, at `first` or
  // later.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace avcache
