/*
 * Reads the ids on a second thread and joins it before comparing them; other starts equal to mine,
 * so an unset value would fail.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.h"

namespace UQ {
namespace Platform {
namespace {

TEST(TimeTest, ThreadIds_DifferBetweenThreadsProcessIdIsShared) {
  const uint32_t mine = CurrentThreadId();
  uint32_t other = mine, otherProcess = 0;
  std::thread([&] {
    other = CurrentThreadId();
    otherProcess = CurrentProcessId();
  }).join();
  EXPECT_NE(other, mine);
  EXPECT_EQ(otherProcess, CurrentProcessId());
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
