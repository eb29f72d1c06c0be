// Conversions between UTF-16 and narrow text over the platform's code-page
// converters. Texts shorter than kShortText units convert in a stack buffer;
// longer ones ask for the size first and allocate once.
#include "base/encoding.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"

namespace UQ {
namespace {

constexpr int kShortText = 120;
constexpr int kWideStackUnits = 127;
constexpr int kNarrowStackBytes = 255;
// Spare bytes after a long ANSI result: room for the terminator and for a
// converter that writes a little beyond its own size estimate.
constexpr int kNarrowSpare = 8;

}  // namespace

std::u16string Utf8ToWide(const char* text, int length) {
  if (text == nullptr) return std::u16string();
  if (length < 0) {
    const size_t measured = std::strlen(text);
    if (measured > static_cast<size_t>(INT_MAX)) return std::u16string();
    length = static_cast<int>(measured);
  }
  if (length < 1) return std::u16string();

  if (length < kShortText) {
    char16_t buffer[kWideStackUnits];
    int produced = 0;
    const Status converted =
        Platform::MultiByteToWide(Platform::kCodePageUtf8, text, length, buffer, kWideStackUnits, &produced);
    if (converted.ok() && produced >= 1 && produced < kWideStackUnits) {
      try {
        return std::u16string(buffer, static_cast<size_t>(produced));
      } catch (const std::bad_alloc&) {
        return std::u16string();
      }
    }
  }

  int needed = 0;
  if (!Platform::MultiByteToWide(Platform::kCodePageUtf8, text, length, nullptr, 0, &needed).ok() ||
      needed <= 0 || needed == INT_MAX || size_t(needed) >= std::u16string().max_size()) {
    return std::u16string();
  }
  try {
    std::u16string result(static_cast<size_t>(needed) + 1, u'\0');
    int produced = 0;
    if (!Platform::MultiByteToWide(Platform::kCodePageUtf8, text, length, &result[0], needed + 1, &produced)
             .ok() ||
        produced <= 0 || produced >= needed + 1)
      return std::u16string();
    result.resize(static_cast<size_t>(produced));
    return result;
  } catch (const std::bad_alloc&) {
    return std::u16string();
  }
}

std::u16string Utf8ToWide(const std::string& text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::u16string();
  return Utf8ToWide(text.data(), static_cast<int>(text.size()));
}

std::string WideToAnsi(const char16_t* text, int length) {
  if (text == nullptr) return std::string();
  if (length < 0) {
    const size_t measured = std::char_traits<char16_t>::length(text);
    if (measured > static_cast<size_t>(INT_MAX)) return std::string();
    length = static_cast<int>(measured);
  }
  if (length < 1) return std::string();

  if (length < kShortText) {
    char buffer[kNarrowStackBytes];
    int produced = 0;
    const Status converted = Platform::WideToMultiByte(Platform::kCodePageAnsi, text, length, buffer,
                                                       kNarrowStackBytes, &produced);
    if (converted.ok() && produced >= 1 && produced < kNarrowStackBytes) {
      try {
        return std::string(buffer, static_cast<size_t>(produced));
      } catch (const std::bad_alloc&) {
        return std::string();
      }
    }
  }

  int needed = 0;
  if (!Platform::WideToMultiByte(Platform::kCodePageAnsi, text, length, nullptr, 0, &needed).ok() ||
      needed <= 0 || needed > INT_MAX - kNarrowSpare ||
      size_t(needed) + kNarrowSpare > std::string().max_size()) {
    return std::string();
  }
  try {
    std::string result(static_cast<size_t>(needed) + kNarrowSpare, '\0');
    const int capacity = needed + kNarrowSpare;
    int produced = 0;
    if (!Platform::WideToMultiByte(Platform::kCodePageAnsi, text, length, &result[0], capacity, &produced)
             .ok() ||
        produced <= 0 || produced >= capacity)
      return std::string();
    result.resize(static_cast<size_t>(produced));
    return result;
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

std::string WideToAnsi(const std::u16string& text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::string();
  return WideToAnsi(text.data(), static_cast<int>(text.size()));
}

}  // namespace UQ
