#include "base/uqstatus.h"

#include <gtest/gtest.h>

namespace UQ {
namespace {

TEST(StatusTest, SuccessAndFailuresReadAsText) {
  EXPECT_TRUE(Status().ok());
  EXPECT_TRUE(static_cast<bool>(Status::Ok()));
  EXPECT_EQ(Status().ToString(), u"");
  const struct {
    Status status;
    std::u16string text;
  } cases[] = {
      {Status::Error(u"write the body"), u"write the body"},
      {Status::Error(u"replace the file", 5), u"replace the file (error 5)"},
      {Status::OutOfMemory(u"copy the table"), u"copy the table (out of memory)"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.status.ok());
    EXPECT_FALSE(static_cast<bool>(c.status));
    EXPECT_EQ(c.status.ToString(), c.text);
  }
  EXPECT_TRUE(Status::OutOfMemory(u"x").outOfMemory());
  EXPECT_FALSE(Status::Error(u"x", 5).outOfMemory());
}

}  // namespace
}  // namespace UQ
