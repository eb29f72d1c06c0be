// The calling contract of MultiByteToWide and WideToMultiByte, shared by both
// backends so that they accept and deliver alike. A refusal is a Status with
// its Win32 error code under the caller's `step`.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/status.h"
#include "platform/win32errors.h"

namespace UQ {
namespace Platform {
namespace CodePage {

// Checks the arguments: ok when they are accepted, otherwise the refusal
// (kErrorInvalidParameter). A `length` of -1 becomes the length up to and
// including the terminating zero.
template <typename Char>
Status CheckArguments(const char16_t* step, uint32_t codePage, const Char* source, int* length,
                      const void* destination, int capacity, const int* units) {
  if ((codePage != kCodePageAnsi && codePage != kCodePageUtf8) || source == nullptr || *length == 0 ||
      *length < -1 || capacity < 0 || (capacity > 0 && destination == nullptr) || units == nullptr) {
    return Status::Error(step, kErrorInvalidParameter);
  }
  if (*length == -1) {
    size_t n = 0;
    while (source[n] != 0) ++n;
    if (n >= static_cast<size_t>(INT_MAX)) return Status::Error(step, kErrorInvalidParameter);
    *length = static_cast<int>(n) + 1;  // the terminator is converted too
  }
  return Status::Ok();
}

// The Win32 delivery contract: capacity 0 asks for the size; a result that
// does not fit writes nothing and fails (kErrorInsufficientBuffer).
template <typename Text>
Status Deliver(const char16_t* step, const Text& result, typename Text::value_type* destination, int capacity,
               int* units) {
  if (result.size() > static_cast<size_t>(INT_MAX)) return Status::Error(step, kErrorInsufficientBuffer);
  const int size = static_cast<int>(result.size());
  if (capacity == 0) {
    *units = size;
    return Status::Ok();
  }
  if (size > capacity) return Status::Error(step, kErrorInsufficientBuffer);
  result.copy(destination, result.size());
  *units = size;
  return Status::Ok();
}

}  // namespace CodePage
}  // namespace Platform
}  // namespace UQ
