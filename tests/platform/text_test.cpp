#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/text_conversion.h"
#include "support/child_process.h"

namespace UQ {
namespace Platform {
namespace {

std::string Hex(const std::u16string& text) {
  std::string out;
  char unit[8];
  for (char16_t c : text) {
    std::snprintf(unit, sizeof unit, "%04X ", unsigned(c));
    out += unit;
  }
  return out;
}

TEST(Utf8Test, Decode_ReplacesEachMaximalInvalidSubpart) {
  const struct {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"abc", u"abc"},
      {"\xc3\xa9", u"\u00e9"},
      {"\xe4\xb8\xad\xe6\x96\x87", u"\u4e2d\u6587"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},  // four bytes: a surrogate pair
      {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
      {"\x80", u"\uFFFD"},                                // stray continuation
      {"\xc0\xaf", u"\uFFFD\uFFFD"},                      // overlong lead C0: two subparts
      {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xf5\x80", u"\uFFFD\uFFFD"},
      {"\xe4\xb8", u"\uFFFD"},    // cut short at the end: one subpart
      {"\xe4\xb8x", u"\uFFFDx"},  // cut short before ASCII
      {"\xf0\x9f\x98"
       "a",
       u"\uFFFDa"},
      {"\xe4\xb8\xe6\x96\x87", u"\uFFFD\u6587"},
      {"\xff\xfe", u"\uFFFD\uFFFD"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // explicit length keeps zeros
  };
  for (const auto& tc : cases) EXPECT_EQ(Hex(FromBytes(kCodePageUtf8, tc.bytes)), Hex(tc.text)) << tc.bytes;
}

TEST(Utf8Test, Encode_WritesUtf8AndReplacesLoneSurrogates) {
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"abc", "abc"},
      {u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {u"\xd83d", "\xef\xbf\xbd"},    // high surrogate alone
      {u"\xde00x", "\xef\xbf\xbdx"},  // low surrogate alone
      {u"\xd83d\xd83d\xde00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
  };
  for (const auto& tc : cases) EXPECT_EQ(ToBytes(kCodePageUtf8, tc.text), tc.bytes) << Hex(tc.text);
}

TEST(CodePageTest, Contract_SizeQueryTerminatorAndSmallBuffer) {
  char16_t wide[8];
  int units = -1;
  EXPECT_TRUE(MultiByteToWide(kCodePageUtf8, "ab", -1, nullptr, 0, &units).ok());
  EXPECT_EQ(units, 3);  // terminator counted
  EXPECT_TRUE(MultiByteToWide(kCodePageUtf8, "ab", -1, wide, 8, &units).ok());
  EXPECT_EQ(units, 3);
  EXPECT_EQ(wide[2], u'\0');
  EXPECT_EQ(MultiByteToWide(kCodePageUtf8, "abc", 3, wide, 2, &units).osError(), 122u);  // does not fit
  EXPECT_EQ(units, 0);
  EXPECT_EQ(MultiByteToWide(kCodePageUtf8, "abc", 0, wide, 8, &units).osError(), kErrorInvalidParameter);
  EXPECT_EQ(MultiByteToWide(kCodePageUtf8, nullptr, 3, wide, 8, &units).osError(), kErrorInvalidParameter);
  EXPECT_EQ(MultiByteToWide(kCodePageUtf8, "abc", -2, wide, 8, &units).osError(), kErrorInvalidParameter);
  EXPECT_EQ(MultiByteToWide(kCodePageUtf8, "abc", 3, nullptr, 8, &units).osError(), kErrorInvalidParameter);

  char narrow[8];
  EXPECT_TRUE(WideToMultiByte(kCodePageUtf8, u"\u00e9", -1, nullptr, 0, &units).ok());
  EXPECT_EQ(units, 3);
  EXPECT_EQ(WideToMultiByte(kCodePageUtf8, u"\u00e9", 1, narrow, 1, &units).osError(), 122u);
  EXPECT_TRUE(WideToMultiByte(kCodePageUtf8, u"\u00e9", 1, narrow, 2, &units).ok());
  EXPECT_EQ(units, 2);
  EXPECT_EQ(WideToMultiByte(kCodePageUtf8, u"x", 1, narrow, -1, &units).osError(), kErrorInvalidParameter);
  EXPECT_EQ(units, 0);
}

// The ANSI character set comes from the environment, so each case runs in a
// child with its own locale variables.
TEST(AnsiCodePageTest, Gbk_GivesDoubleByteTextAndQuestionMarkForUnmappable) {
  if (UQ::Test::InChild()) {
    EXPECT_EQ(ToBytes(kCodePageAnsi, u"a\u4e2d\u6587"), "a\xd6\xd0\xce\xc4");
    EXPECT_EQ(FromBytes(kCodePageAnsi, "a\xd6\xd0\xce\xc4"), u"a\u4e2d\u6587");
    EXPECT_EQ(ToBytes(kCodePageAnsi, u"\U0001F600x\xd800"), "?x?");  // one "?" per character
    EXPECT_EQ(FromBytes(kCodePageAnsi, "\xd6"), u"?");               // cut short
    return;
  }
  // LC_ALL decides on POSIX, and Wine takes its ANSI code page (936) from it.
  const UQ::Test::ChildResult r =
      UQ::Test::RunTestInChild("AnsiCodePageTest.Gbk_*", {{"LC_ALL", "zh_CN.GBK"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
