// The POSIX backend's ANSI character set: chosen from LC_ALL, LC_CTYPE and
// LANG in that order and converted with iconv; only UTF-8 and the ANSI code
// page exist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/text_conversion.h"
#include "support/child_process.h"

namespace UQ {
namespace Platform {
namespace {

TEST(PosixCodePageTest, OtherCodePages_AreRefused) {
  char16_t wide[8];
  int units = -1;
  EXPECT_EQ(MultiByteToWide(1252, "abc", 3, wide, 8, &units).osError(), kErrorInvalidParameter);
  EXPECT_EQ(units, 0);
  char narrow[8];
  EXPECT_EQ(WideToMultiByte(1252, u"abc", 3, narrow, 8, &units).osError(), kErrorInvalidParameter);
  EXPECT_EQ(units, 0);
}

TEST(AnsiCodePageTest, CharsetSelection_FollowsEnvironmentOrder) {
  if (UQ::Test::InChild()) {
    const char* expected = std::getenv("EXPECTED_BYTES");
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(ToBytes(kCodePageAnsi, u"a\u4e2d\u00e9"), expected);
    return;
  }
  const struct {
    std::string lcAll, lcCtype, lang, bytes;
  } cases[] = {
      {"", "", "C", "a??"},
      {"", "", "POSIX", "a??"},
      {"", "", "", "a??"},       // nothing set: ASCII
      {"", "", "en_US", "a??"},  // no charset named
      {"", "", "xx_YY.NO-SUCH-CHARSET", "a??"},
      {"", "", "C.UTF-8", "a\xe4\xb8\xad\xc3\xa9"},
      {"", "", "en_US.utf8@euro", "a\xe4\xb8\xad\xc3\xa9"},
      {"", "zh_CN.GBK", "C", "a\xd6\xd0\xa8\xa6"},  // LC_CTYPE before LANG
      {"C", "zh_CN.GBK", "en_US.UTF-8", "a??"},     // LC_ALL first
      {"", "en_US.ISO-8859-1", "", "a?\xe9"},
  };
  for (const auto& tc : cases) {
    const UQ::Test::ChildResult r = UQ::Test::RunTestInChild(
        "AnsiCodePageTest.CharsetSelection_*",
        {{"LC_ALL", tc.lcAll}, {"LC_CTYPE", tc.lcCtype}, {"LANG", tc.lang}, {"EXPECTED_BYTES", tc.bytes}});
    EXPECT_EQ(r.exitCode, 0) << tc.lcAll << "|" << tc.lcCtype << "|" << tc.lang << "\n" << r.output;
  }
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
