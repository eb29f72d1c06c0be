// Clock and identity.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <ctime>

#include "platform/platform.h"

namespace UQ {
namespace Platform {

int64_t CurrentTimeSeconds() { return static_cast<int64_t>(::time(nullptr)); }

LocalTime LocalTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const time_t seconds = now.tv_sec;
  tm parts{};
  LocalTime result{};
  if (::localtime_r(&seconds, &parts) == nullptr) return result;
  result.year = static_cast<uint16_t>(parts.tm_year + 1900);
  result.month = static_cast<uint16_t>(parts.tm_mon + 1);
  result.day = static_cast<uint16_t>(parts.tm_mday);
  result.hour = static_cast<uint16_t>(parts.tm_hour);
  result.minute = static_cast<uint16_t>(parts.tm_min);
  // A leap second reads as 59, as GetLocalTime never reports 60.
  result.second = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  result.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return result;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

// Not cached per thread: a forked child's thread must not report its parent's id.
uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

}  // namespace Platform
}  // namespace UQ
