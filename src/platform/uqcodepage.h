// The calling contract of MultiByteToWide and WideToMultiByte, shared by both
// backends so that they accept and deliver alike. A refusal is handed, as its
// Win32 error code, to the backend's recorder for LastError().
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "platform/uqplatform.h"
#include "platform/uqwin32errors.h"

namespace UQ {
namespace Platform {
namespace CodePage {

// Records a Win32 error code for LastError() and returns false.
using RecordRefusal = bool (*)(uint32_t win32Error);

// Checks the arguments: true when they are accepted, otherwise the refusal is
// recorded and false returned. A `length` of -1 becomes the length up to and
// including the terminating zero.
template <typename Char>
bool CheckArguments(uint32_t codePage, const Char* source, int* length, const void* destination, int capacity,
                    RecordRefusal refuse) {
  if ((codePage != kCodePageAnsi && codePage != kCodePageUtf8) || source == nullptr || *length == 0 ||
      *length < -1 || capacity < 0 || (capacity > 0 && destination == nullptr)) {
    return refuse(kErrorInvalidParameter);
  }
  if (*length == -1) {
    size_t n = 0;
    while (source[n] != 0) ++n;
    if (n >= static_cast<size_t>(INT_MAX)) return refuse(kErrorInvalidParameter);
    *length = static_cast<int>(n) + 1;  // the terminator is converted too
  }
  return true;
}

// The Win32 delivery contract: capacity 0 asks for the size; a result that
// does not fit writes nothing, records the refusal and reports 0.
template <typename Text>
int Deliver(const Text& result, typename Text::value_type* destination, int capacity, RecordRefusal refuse) {
  if (result.size() > static_cast<size_t>(INT_MAX)) {
    refuse(kErrorInsufficientBuffer);
    return 0;
  }
  const int size = static_cast<int>(result.size());
  if (capacity == 0) return size;
  if (size > capacity) {
    refuse(kErrorInsufficientBuffer);
    return 0;
  }
  result.copy(destination, result.size());
  return size;
}

}  // namespace CodePage
}  // namespace Platform
}  // namespace UQ
