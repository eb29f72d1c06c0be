// Local time under the TZ variable, and Linux's thread ids.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/platform.h"
#include "support/scoped_env.h"

namespace UQ {
namespace Platform {
namespace {

TEST(TimeTest, LocalTimeNow_FollowsTimeZone) {
  UQ::Test::ScopedEnv tz("TZ", "UTC0");
  ::tzset();
  const int64_t before = CurrentTimeSeconds();
  const LocalTime now = LocalTimeNow();
  const int64_t after = CurrentTimeSeconds();
  // Under UTC the local fields spell the epoch seconds. The two clocks may
  // be read a tick apart (time() can run a few milliseconds behind), so the
  // local time lies within a second of the readings around it.
  std::tm fields{};
  fields.tm_year = now.year - 1900;
  fields.tm_mon = now.month - 1;
  fields.tm_mday = now.day;
  fields.tm_hour = now.hour;
  fields.tm_min = now.minute;
  fields.tm_sec = now.second;
  const int64_t local = int64_t(::timegm(&fields));
  EXPECT_GE(local, before - 1);
  EXPECT_LE(local, after + 1);
  EXPECT_LT(now.milliseconds, 1000);
}

TEST(TimeTest, MainThreadId_IsTheProcessId) { EXPECT_EQ(CurrentThreadId(), CurrentProcessId()); }

}  // namespace
}  // namespace Platform
}  // namespace UQ
