// Status in assertions: ASSERT_TRUE(Ok(file.Open(...))) fails with the
// step and the system's error of the call that failed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/status.h"

namespace UQ {
namespace Test {

inline ::testing::AssertionResult Ok(const Status& status) {
  if (status.ok()) return ::testing::AssertionSuccess();
  const std::u16string text = status.ToString();
  return ::testing::AssertionFailure()
         << std::string(text.begin(), text.end()) << " (code " << int(status.code()) << ")";
}

}  // namespace Test
}  // namespace UQ
