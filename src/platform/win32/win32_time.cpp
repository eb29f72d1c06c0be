// Clock and identity.
#include <time.h>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

// Seconds since 1970 in UTC, so the value does not shift with the time zone or daylight saving.
int64_t CurrentTimeSeconds() { return static_cast<int64_t>(::_time64(nullptr)); }

LocalTime LocalTimeNow() {
  // One call fills all the fields used below, so they belong to the same instant.
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  LocalTime result{};
  result.year = now.wYear;
  result.month = now.wMonth;
  result.day = now.wDay;
  result.hour = now.wHour;
  result.minute = now.wMinute;
  result.second = now.wSecond;
  result.milliseconds = now.wMilliseconds;
  return result;
}

uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

}  // namespace Platform
}  // namespace UQ
