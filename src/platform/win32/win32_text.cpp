// MultiByteToWide / WideToMultiByte for the UTF-8 and the ANSI code page.
//
// The arguments are checked and results delivered by the contract both
// backends share (platform/uqcodepage.h). Valid UTF-8 and UTF-16 go through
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

#include "platform/uqcodepage.h"
#include "platform/uqplatform.h"
#include "platform/uqutf8.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

using namespace Win32;

namespace {

// The system's result, or its failure recorded.
int Report(int result) {
  if (result == 0) FailWithSystemError(::GetLastError());
  return result;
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

int Utf8ToWide(const char* source, int length, char16_t* destination, int capacity) {
  const int n =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, source, length, Wide(destination), capacity);
  if (n != 0) return n;
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_UNICODE_TRANSLATION) return Report(0);
  std::u16string result;
  AppendUtf8AsUtf16(source, static_cast<size_t>(length), &result);
  return CodePage::Deliver(result, destination, capacity, FailWith);
}

int WideToUtf8(const char16_t* source, int length, char* destination, int capacity) {
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, Wide(source), length, destination,
                                      capacity, nullptr, nullptr);
  if (n != 0) return n;
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_UNICODE_TRANSLATION) return Report(0);
  std::string result;
  AppendUtf16AsUtf8(source, static_cast<size_t>(length), &result);
  return CodePage::Deliver(result, destination, capacity, FailWith);
}

}  // namespace

int MultiByteToWide(uint32_t codePage, const char* source, int length, char16_t* destination, int capacity) {
  if (!CodePage::CheckArguments(codePage, source, &length, destination, capacity, FailWith)) return 0;
  try {
    if (codePage == kCodePageUtf8 || AnsiIsUtf8()) return Utf8ToWide(source, length, destination, capacity);
    return Report(::MultiByteToWideChar(CP_ACP, 0, source, length, Wide(destination), capacity));
  } catch (const std::bad_alloc&) {
    FailWith(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

int WideToMultiByte(uint32_t codePage, const char16_t* source, int length, char* destination, int capacity) {
  if (!CodePage::CheckArguments(codePage, source, &length, destination, capacity, FailWith)) return 0;
  try {
    if (codePage == kCodePageUtf8 || AnsiIsUtf8()) return WideToUtf8(source, length, destination, capacity);
    const std::u16string text = OneUnitPerCharacter(source, length);
    return Report(::WideCharToMultiByte(CP_ACP, 0, Wide(text), static_cast<int>(text.size()), destination,
                                        capacity, nullptr, nullptr));
  } catch (const std::bad_alloc&) {
    FailWith(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

}  // namespace Platform
}  // namespace UQ
