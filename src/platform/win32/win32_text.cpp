// MultiByteToWide / WideToMultiByte for the UTF-8 and the ANSI code page.
//
// The arguments are checked and results delivered by the contract both
// backends share (platform/codepage.h). Valid UTF-8 and UTF-16 go through
// the system (CP_UTF8, refusing invalid input); text with invalid sequences
// goes through the shared codec, because systems differ in how many U+FFFD
// they give for one invalid sequence and both backends must give the same.
//
// The ANSI code page is the system's (CP_ACP); unmappable characters become
// its default character, "?" in the ANSI code pages. An ANSI code page of
// UTF-8 (65001, which Windows allows as a setting) is treated as UTF-8 above,
// as the POSIX backend does for a UTF-8 character set.
#include <new>
#include <string>

#include "platform/codepage.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

using namespace Win32;

namespace {

constexpr const char16_t* kToWideStep = u"convert the text to UTF-16";
constexpr const char16_t* kFromWideStep = u"convert the text from UTF-16";

// The system's result `units` (0 when it failed, its error still the
// thread's) in `*delivered`, or its failure.
Status Report(const char16_t* step, int units, int* delivered) {
  if (units == 0) return SystemErrorStatus(step, ::GetLastError());
  *delivered = units;
  return Status::Ok();
}

bool AnsiIsUtf8() { return ::GetACP() == CP_UTF8; }

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// No ANSI code page but UTF-8 holds characters beyond the BMP, and the
// system would give one default character per surrogate: each such character
// (a pair, or a lone surrogate) becomes one "?" first, as on POSIX.
std::u16string OneUnitPerCharacter(const char16_t* text, int length) {
  std::u16string out;
  out.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    if (!IsSurrogate(text[i])) {
      out.push_back(text[i]);
      continue;
    }
    if (IsHighSurrogate(text[i]) && i + 1 < length && IsLowSurrogate(text[i + 1])) ++i;
    out.push_back(u'?');
  }
  return out;
}

Status Utf8ToWide(const char* source, int length, char16_t* destination, int capacity, int* units) {
  const int n =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, source, length, Wide(destination), capacity);
  if (n != 0) return Report(kToWideStep, n, units);
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_UNICODE_TRANSLATION) return SystemErrorStatus(kToWideStep, error);
  std::u16string result;
  AppendUtf8AsUtf16(source, static_cast<size_t>(length), &result);
  return CodePage::Deliver(kToWideStep, result, destination, capacity, units);
}

Status WideToUtf8(const char16_t* source, int length, char* destination, int capacity, int* units) {
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, Wide(source), length, destination,
                                      capacity, nullptr, nullptr);
  if (n != 0) return Report(kFromWideStep, n, units);
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_UNICODE_TRANSLATION) return SystemErrorStatus(kFromWideStep, error);
  std::string result;
  AppendUtf16AsUtf8(source, static_cast<size_t>(length), &result);
  return CodePage::Deliver(kFromWideStep, result, destination, capacity, units);
}

}  // namespace

Status MultiByteToWide(uint32_t codePage, const char* source, int length, char16_t* destination, int capacity,
                       int* units) {
  if (units != nullptr) *units = 0;
  const Status accepted =
      CodePage::CheckArguments(kToWideStep, codePage, source, &length, destination, capacity, units);
  if (!accepted.ok()) return accepted;
  try {
    if (codePage == kCodePageUtf8 || AnsiIsUtf8())
      return Utf8ToWide(source, length, destination, capacity, units);
    const int n = ::MultiByteToWideChar(CP_ACP, 0, source, length, Wide(destination), capacity);
    return Report(kToWideStep, n, units);
  } catch (const std::bad_alloc&) {
    return ErrorStatus(kToWideStep, ERROR_NOT_ENOUGH_MEMORY);
  }
}

Status WideToMultiByte(uint32_t codePage, const char16_t* source, int length, char* destination, int capacity,
                       int* units) {
  if (units != nullptr) *units = 0;
  const Status accepted =
      CodePage::CheckArguments(kFromWideStep, codePage, source, &length, destination, capacity, units);
  if (!accepted.ok()) return accepted;
  try {
    if (codePage == kCodePageUtf8 || AnsiIsUtf8())
      return WideToUtf8(source, length, destination, capacity, units);
    const std::u16string text = OneUnitPerCharacter(source, length);
    const int n = ::WideCharToMultiByte(CP_ACP, 0, Wide(text), static_cast<int>(text.size()), destination,
                                        capacity, nullptr, nullptr);
    return Report(kFromWideStep, n, units);
  } catch (const std::bad_alloc&) {
    return ErrorStatus(kFromWideStep, ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace Platform
}  // namespace UQ
