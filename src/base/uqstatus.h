// The outcome of an operation below the component: success, or the step
// that failed and the operating system's error code for it. It holds a
// pointer to a static text and a number, so it is made, copied and returned
// without allocating and never throws; an allocation failure is reported
// with it like any other.
#pragma once

#include <cstdint>
#include <string>

namespace UQ {

class Status {
 public:
  // Success.
  Status() = default;
  static Status Ok() { return Status(); }
  // `step` names what failed ("write the body"); a static text, not copied.
  // `osError` is the platform's error code (Platform::LastError), 0 when the
  // failure is not the system's.
  static Status Error(const char16_t* step, uint32_t osError = 0) { return Status(step, osError); }
  // The same with the calling thread's last platform error.
  static Status FromLastError(const char16_t* step);
  static Status OutOfMemory(const char16_t* step) { return Status(step, kOutOfMemory); }

  bool ok() const { return step_ == nullptr; }
  explicit operator bool() const { return ok(); }
  // Null for success.
  const char16_t* step() const { return step_; }
  uint32_t osError() const { return osError_; }
  bool outOfMemory() const { return !ok() && osError_ == kOutOfMemory; }

  // "write the body (error 28)", "copy the table (out of memory)", "write
  // the body"; empty for success or when the text cannot be built.
  std::u16string ToString() const;

 private:
  // ERROR_NOT_ENOUGH_MEMORY, the code the platform gives for the same cause.
  static constexpr uint32_t kOutOfMemory = 8;

  Status(const char16_t* step, uint32_t osError) : step_(step), osError_(osError) {}

  const char16_t* step_ = nullptr;
  uint32_t osError_ = 0;
};

}  // namespace UQ
