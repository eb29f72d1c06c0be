// The outcome of an operation, from the platform seam up to the component:
// success, or the step that failed, what kind of failure it was and the
// operating system's error code for it. It holds a pointer to a static text and two numbers, so it is
// made, copied and returned without allocating and never throws; an
// allocation failure is reported with it like any other.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32errors.h"

namespace UQ {

class [[nodiscard]] Status {
 public:
  // What kind of failure, for the callers that tell outcomes apart; each
  // kind has such a caller (a missing file is no file, a corrupt one is
  // replaced, memory that ran out is reported as such, a failed open is
  // asked whether a folder stands in the way). Anything else is kFailed:
  // the system refused or failed a call (osError() gives its code), or the
  // operation refused what it was given (osError() 0); step() says which.
  enum class Code : uint8_t {
    kOk = 0,
    kNotFound,     // the file or folder is not there
    kCorruption,   // the bytes are there but break the format's rules
    kFailed,       // any other failure
    kOutOfMemory,  // an allocation failed
  };

  // Success.
  Status() = default;
  static Status Ok() { return Status(); }
  // `step` names what failed ("write the body"); a static text, not copied.
  // `osError` is the platform's error code (the Win32 code the seam reports),
  // 0 when the failure is not the system's. The code is kNotFound for the system's
  // file-not-found and path-not-found errors, else kFailed.
  static Status Error(const char16_t* step, uint32_t osError = 0) {
    return Status(CodeOfOsError(osError), step, osError);
  }
  static Status OutOfMemory(const char16_t* step) {
    return Status(Code::kOutOfMemory, step, Platform::kErrorNotEnoughMemory);
  }
  static Status NotFound(const char16_t* step, uint32_t osError = 0) {
    return Status(Code::kNotFound, step, osError);
  }
  static Status Corruption(const char16_t* step) { return Status(Code::kCorruption, step, 0); }

  // The same failure (code and system error) under another step's name, for
  // a caller that reports the step it was doing; success stays success.
  Status WithStep(const char16_t* step) const { return ok() ? Status() : Status(code_, step, osError_); }

  bool ok() const { return code_ == Code::kOk; }
  // Drops this result on purpose. Write the reason beside the call, so that a
  // search for IgnoreError finds every failure that is let pass.
  void IgnoreError() const {}
  Code code() const { return code_; }
  // Null for success.
  const char16_t* step() const { return step_; }
  uint32_t osError() const { return osError_; }
  bool outOfMemory() const { return code_ == Code::kOutOfMemory; }
  bool notFound() const { return code_ == Code::kNotFound; }
  bool corruption() const { return code_ == Code::kCorruption; }

  // "write the body (error 28)", "copy the table (out of memory)", "write
  // the body"; empty for success or when the text cannot be built.
  std::u16string ToString() const;

 private:
  static Code CodeOfOsError(uint32_t osError);

  Status(Code code, const char16_t* step, uint32_t osError)
      : step_(step != nullptr ? step : u"unnamed step"), osError_(osError), code_(code) {}

  const char16_t* step_ = nullptr;
  uint32_t osError_ = 0;
  Code code_ = Code::kOk;
};

}  // namespace UQ
