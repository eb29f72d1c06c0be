// The calling contract of MultiByteToWide and WideToMultiByte, shared by both
// backends so that they accept and deliver alike. Each helper returns the
// Win32 error code of a refusal (0 when there is none); the backend records it.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "platform/uqplatform.h"

namespace UQ {
namespace Platform {
namespace CodePage {

constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;

// Checks the arguments; a `length` of -1 becomes the length up to and
// including the terminating zero.
template <typename Char>
uint32_t CheckArguments(uint32_t codePage, const Char* source, int* length, const void* destination,
                        int capacity) {
  if ((codePage != kCodePageAnsi && codePage != kCodePageUtf8) || source == nullptr || *length == 0 ||
      *length < -1 || capacity < 0 || (capacity > 0 && destination == nullptr)) {
    return kErrorInvalidParameter;
  }
  if (*length == -1) {
    size_t n = 0;
    while (source[n] != 0) ++n;
    if (n >= static_cast<size_t>(INT_MAX)) return kErrorInvalidParameter;
    *length = static_cast<int>(n) + 1;  // the terminator is converted too
  }
  return 0;
}

// The Win32 delivery contract: capacity 0 asks for the size; a result that
// does not fit writes nothing and reports 0. `*error` receives the refusal.
template <typename Text>
int Deliver(const Text& result, typename Text::value_type* destination, int capacity, uint32_t* error) {
  *error = 0;
  if (result.size() > static_cast<size_t>(INT_MAX)) {
    *error = kErrorInsufficientBuffer;
    return 0;
  }
  const int size = static_cast<int>(result.size());
  if (capacity == 0) return size;
  if (size > capacity) {
    *error = kErrorInsufficientBuffer;
    return 0;
  }
  result.copy(destination, result.size());
  return size;
}

}  // namespace CodePage
}  // namespace Platform
}  // namespace UQ
