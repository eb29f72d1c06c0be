/*
 * Checks the clock and the ids against independent sources. Local time is compared with gmtime_r
 * under a zone of zero offset, and the ids are compared between the main thread and a second one.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "platform/uqplatform.h"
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
  std::tm expected{};
  const std::time_t t = std::time_t(before);
  ::gmtime_r(&t, &expected);
  // If the second changed between the two readings, the fields cannot be predicted and only the
  // milliseconds are checked.
  if (before == after) {  // same second: every field is known
    EXPECT_EQ(now.year, expected.tm_year + 1900);
    EXPECT_EQ(now.month, expected.tm_mon + 1);
    EXPECT_EQ(now.day, expected.tm_mday);
    EXPECT_EQ(now.hour, expected.tm_hour);
    EXPECT_EQ(now.minute, expected.tm_min);
    EXPECT_EQ(now.second, expected.tm_sec);
  }
  EXPECT_LT(now.milliseconds, 1000);
}

TEST(TimeTest, ThreadIds_DifferBetweenThreadsProcessIdIsShared) {
  const uint32_t mine = CurrentThreadId();
  // Starts equal to mine, so the test fails if the thread never stores its id.
  uint32_t other = mine, otherProcess = 0;
  std::thread([&] {
    other = CurrentThreadId();
    otherProcess = CurrentProcessId();
  }).join();
  EXPECT_NE(other, mine);
  EXPECT_EQ(otherProcess, CurrentProcessId());
  EXPECT_EQ(CurrentProcessId(), mine);  // the main thread's id is the process id
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
