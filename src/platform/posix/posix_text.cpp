// MultiByteToWide / WideToMultiByte for the UTF-8 and the ANSI code page.
//
// The ANSI code page is the character set named by the environment: the first
// of LC_ALL, LC_CTYPE and LANG that is set and not empty, the part after ".",
// without an "@modifier" ("zh_CN.GBK@x" names GBK). "C", "POSIX", nothing set,
// no "." or a name iconv does not know: ASCII. "UTF-8"/"utf8": our own codec.
// Anything else goes through iconv. Unmappable characters become "?", the
// default character of the ANSI code pages, and undecodable bytes become
// "?" too. The process locale is never read or changed: only the variables.
#include <errno.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/codepage.h"
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace UQ {
namespace Platform {
namespace Posix {
namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kWideCharset = "UTF-16BE";
#else
constexpr const char* kWideCharset = "UTF-16LE";
#endif

enum class CharsetKind { kAscii, kUtf8, kIconv };

// The charset named by the environment; `name` is set for kIconv.
CharsetKind AnsiCharset(std::string* name) {
  const char* value = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') break;
    value = nullptr;
  }
  if (value == nullptr) return CharsetKind::kAscii;
  const char* dot = std::strchr(value, '.');
  if (dot == nullptr) return CharsetKind::kAscii;
  std::string charset(dot + 1);
  charset = charset.substr(0, charset.find('@'));
  if (charset.empty()) return CharsetKind::kAscii;
  std::string lower;
  for (char c : charset) lower.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : c);
  if (lower == "utf-8" || lower == "utf8") return CharsetKind::kUtf8;
  *name = charset;
  return CharsetKind::kIconv;
}

// iconv descriptors for one charset, per thread: iconv_t is not thread-safe.
// Reopened when the environment names another charset.
class Converters {
 public:
  ~Converters() { CloseAll(); }

  // False when iconv does not know the charset.
  bool Select(const std::string& charset) {
    if (charset == name_) return toWide_ != kNone && fromWide_ != kNone;
    CloseAll();
    name_ = charset;
    toWide_ = ::iconv_open(kWideCharset, charset.c_str());
    fromWide_ = ::iconv_open(charset.c_str(), kWideCharset);
    return toWide_ != kNone && fromWide_ != kNone;
  }
  iconv_t toWide() const { return toWide_; }
  iconv_t fromWide() const { return fromWide_; }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  void CloseAll() {
    if (toWide_ != kNone) ::iconv_close(toWide_);
    if (fromWide_ != kNone) ::iconv_close(fromWide_);
    toWide_ = fromWide_ = kNone;
    name_.clear();
  }
  std::string name_;
  iconv_t toWide_ = kNone;
  iconv_t fromWide_ = kNone;
};

Converters& ThreadConverters() {
  static thread_local Converters converters;
  return converters;
}

// Runs `cd` over the input; at an input it cannot convert, appends
// `replacement` and skips `skip(in, left)` input bytes.
template <typename Skip>
void RunIconv(iconv_t cd, const char* input, size_t inputBytes, const std::string& replacement, Skip skip,
              std::string* out) {
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(input);
  size_t inLeft = inputBytes;
  std::string buffer(inputBytes * 4 + 16, '\0');
  size_t used = 0;
  bool flushed = false;
  while (!flushed) {
    char* outPtr = &buffer[used];
    size_t outLeft = buffer.size() - used;
    // With the input used up, one more call writes a stateful charset's
    // return to its initial shift state.
    const bool flushing = inLeft == 0;
    const size_t r = flushing ? ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                              : ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    used = buffer.size() - outLeft;
    if (r != static_cast<size_t>(-1)) {
      flushed = flushing;
      continue;
    }
    if (error == E2BIG) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (flushing) break;
    // EILSEQ (unmappable or undecodable) or EINVAL (cut short at the end).
    if (buffer.size() - used < replacement.size()) buffer.resize(buffer.size() * 2);
    buffer.replace(used, replacement.size(), replacement);
    used += replacement.size();
    const size_t skipped = error == EINVAL ? inLeft : skip(in, inLeft);
    in += skipped;
    inLeft -= skipped;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  buffer.resize(used);
  *out = std::move(buffer);
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::u16string DecodeAnsi(const char* text, size_t length) {
  std::string name;
  const CharsetKind kind = AnsiCharset(&name);
  std::u16string result;
  if (kind == CharsetKind::kUtf8) {
    AppendUtf8AsUtf16(text, length, &result);
    return result;
  }
  Converters& converters = ThreadConverters();
  if (kind == CharsetKind::kIconv && converters.Select(name)) {
    const char16_t question = u'?';
    std::string bytes;
    RunIconv(
        converters.toWide(), text, length, std::string(reinterpret_cast<const char*>(&question), 2),
        [](const char*, size_t) { return size_t{1}; }, &bytes);
    result.resize(bytes.size() / 2);
    std::memcpy(&result[0], bytes.data(), result.size() * 2);
    return result;
  }
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    result.push_back(byte < 0x80 ? char16_t(byte) : u'?');
  }
  return result;
}

std::string EncodeAnsi(const char16_t* text, size_t length) {
  std::string name;
  const CharsetKind kind = AnsiCharset(&name);
  std::string result;
  if (kind == CharsetKind::kUtf8) {
    AppendUtf16AsUtf8(text, length, &result);
    return result;
  }
  Converters& converters = ThreadConverters();
  if (kind == CharsetKind::kIconv && converters.Select(name)) {
    // One "?" per character: a surrogate pair is skipped whole.
    auto skip = [](const char* in, size_t left) {
      char16_t units[2] = {0, 0};
      std::memcpy(units, in, left >= 4 ? 4 : 2);
      return (left >= 4 && IsHighSurrogate(units[0]) && IsLowSurrogate(units[1])) ? size_t{4} : size_t{2};
    };
    RunIconv(converters.fromWide(), reinterpret_cast<const char*>(text), length * 2, "?", skip, &result);
    return result;
  }
  for (size_t i = 0; i < length; ++i) {
    if (IsHighSurrogate(text[i]) && i + 1 < length && IsLowSurrogate(text[i + 1])) ++i;
    result.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  }
  return result;
}

}  // namespace
}  // namespace Posix

using namespace Posix;

namespace {

constexpr const char16_t* kToWideStep = u"convert the text to UTF-16";
constexpr const char16_t* kFromWideStep = u"convert the text from UTF-16";

}  // namespace

Status MultiByteToWide(uint32_t codePage, const char* source, int length, char16_t* destination, int capacity,
                       int* units) {
  if (units != nullptr) *units = 0;
  const Status accepted =
      CodePage::CheckArguments(kToWideStep, codePage, source, &length, destination, capacity, units);
  if (!accepted.ok()) return accepted;
  try {
    std::u16string result;
    if (codePage == kCodePageUtf8) {
      AppendUtf8AsUtf16(source, static_cast<size_t>(length), &result);
    } else {
      result = DecodeAnsi(source, static_cast<size_t>(length));
    }
    return CodePage::Deliver(kToWideStep, result, destination, capacity, units);
  } catch (const std::bad_alloc&) {
    return ErrorStatus(kToWideStep, kErrorNotEnoughMemory);
  }
}

Status WideToMultiByte(uint32_t codePage, const char16_t* source, int length, char* destination, int capacity,
                       int* units) {
  if (units != nullptr) *units = 0;
  const Status accepted =
      CodePage::CheckArguments(kFromWideStep, codePage, source, &length, destination, capacity, units);
  if (!accepted.ok()) return accepted;
  try {
    std::string result;
    if (codePage == kCodePageUtf8) {
      AppendUtf16AsUtf8(source, static_cast<size_t>(length), &result);
    } else {
      result = EncodeAnsi(source, static_cast<size_t>(length));
    }
    return CodePage::Deliver(kFromWideStep, result, destination, capacity, units);
  } catch (const std::bad_alloc&) {
    return ErrorStatus(kFromWideStep, kErrorNotEnoughMemory);
  }
}

}  // namespace Platform
}  // namespace UQ
