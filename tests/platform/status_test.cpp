/*
 * Pins down how a Status turns a step name and a system error number into a code and a text. The
 * table drives each failure through the same three checks: not ok, exact text, exact code. Success
 * and a missing step name are checked apart, as the two cases with no given text to show.
 */
#include "platform/status.h"

#include <gtest/gtest.h>

namespace UQ {
namespace {

using Code = Status::Code;

TEST(StatusTest, SuccessAndFailuresReadAsText) {
  EXPECT_TRUE(Status().ok());
  EXPECT_EQ(Status().ToString(), u"");
  EXPECT_EQ(Status().code(), Code::kOk);
  // The number decides the code: 2 and 3 give kNotFound and keep "(error n)", while 8 gives
  // kOutOfMemory and reads "(out of memory)" instead of "(error 8)". Other numbers here, such as
  // 5, stay kFailed.
  const struct {
    Status status;
    std::u16string text;
    Code code;
  } cases[] = {
      {Status::Error(u"write the body"), u"write the body", Code::kFailed},
      {Status::Error(u"replace the file", 5), u"replace the file (error 5)", Code::kFailed},
      {Status::Error(u"open the file", 2), u"open the file (error 2)", Code::kNotFound},
      {Status::Error(u"open the folder", 3), u"open the folder (error 3)", Code::kNotFound},
      {Status::OutOfMemory(u"copy the table"), u"copy the table (out of memory)", Code::kOutOfMemory},
      {Status::Error(u"copy the table", 8), u"copy the table (out of memory)", Code::kOutOfMemory},
      {Status::Corruption(u"check the header"), u"check the header", Code::kCorruption},
      {Status::Error(u"take the table"), u"take the table", Code::kFailed},
      {Status::Error(u"copy the content"), u"copy the content", Code::kFailed},
      {Status::NotFound(u"find the file"), u"find the file", Code::kNotFound},
      // Renamed: the code and the system's error stay.
      {Status::Error(u"open the file", 5).WithStep(u"read the settings"), u"read the settings (error 5)",
       Code::kFailed},
      {Status::OutOfMemory(u"x").WithStep(u"read the settings"), u"read the settings (out of memory)",
       Code::kOutOfMemory},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.ToString(), c.text);
    EXPECT_EQ(c.status.code(), c.code) << int(c.code);
  }
  // Naming a step must not turn a success into a failure.
  EXPECT_TRUE(Status::Ok().WithStep(u"read the settings").ok());
  EXPECT_TRUE(Status::OutOfMemory(u"x").outOfMemory());
  EXPECT_FALSE(Status::Error(u"x", 5).outOfMemory());
}

TEST(StatusTest, AFailureWithoutAStepNameIsStillAFailure) {
  const Status status = Status::Error(nullptr, 5);
  EXPECT_FALSE(status.ok());
  // Callers may read step() without a null check, even when null was passed in.
  EXPECT_NE(status.step(), nullptr);
  EXPECT_FALSE(status.ToString().empty());
}

}  // namespace
}  // namespace UQ
