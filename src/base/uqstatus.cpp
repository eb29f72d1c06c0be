/*
 * Builds a failure's readable text from its step and error code, and captures the thread's last
 * platform error.
 */
#include "base/uqstatus.h"

#include "platform/uqplatform.h"

namespace UQ {

Status Status::FromLastError(const char16_t* step) { return Status(step, Platform::LastError()); }

std::u16string Status::ToString() const {
  if (ok()) return std::u16string();
  try {
    std::u16string text = step_;
    // Tested first because this case also has a nonzero code, 8.
    if (outOfMemory()) {
      text += u" (out of memory)";
    } else if (osError_ != 0) {
      const std::string digits = std::to_string(osError_);
      text += u" (error " + std::u16string(digits.begin(), digits.end()) + u")";
    }
    return text;
  } catch (...) {
    return std::u16string();
  }
}

}  // namespace UQ
