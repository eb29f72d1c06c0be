/*
 * Turns a system error code into a kind of failure, and a failed Status into one line of text.
 */
#include "platform/status.h"

#include <new>

#include "platform/platform.h"
#include "platform/win32errors.h"

namespace UQ {

Status::Code Status::CodeOfOsError(uint32_t osError) {
  if (osError == Platform::kErrorFileNotFound || osError == Platform::kErrorPathNotFound)
    return Code::kNotFound;
  if (osError == Platform::kErrorNotEnoughMemory) return Code::kOutOfMemory;
  return Code::kFailed;
}

std::u16string Status::ToString() const {
  if (ok()) return std::u16string();
  try {
    std::u16string text = step_;
    // Tested before the number, because an out-of-memory status made by OutOfMemory also carries a
    // system error code, which would otherwise be printed.
    if (outOfMemory()) {
      text += u" (out of memory)";
    } else if (osError_ != 0) {
      const std::string digits = std::to_string(osError_);
      text += u" (error " + std::u16string(digits.begin(), digits.end()) + u")";
    }
    return text;
  } catch (const std::bad_alloc&) {
    return std::u16string();
  }
}

}  // namespace UQ
