#include "base/encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/environment.h"

namespace UQ {
namespace {

using Test::ChildResult;
using Test::InChild;
using Test::RunTestInChild;

// "中文" in UTF-8 and UTF-16.
const std::string kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::u16string kChineseWide = u"\u4E2D\u6587";

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::u16string Repeat(const std::u16string& piece, size_t times) {
  std::u16string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::u16string AsciiWide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

struct Utf8Case {
  const char* label;
  std::string utf8;
  std::u16string wide;
};

TEST(Utf8ToWideTest, ConvertsAcrossTheShortTextLimit) {
  const std::string ascii119(119, 'a');
  const std::string ascii121(121, 'b');
  const std::string ascii300 = Repeat("0123456789", 30);
  const Utf8Case cases[] = {
      {"empty", "", u""},
      {"ascii", "abc", u"abc"},
      {"chinese", kChineseUtf8, kChineseWide},
      {"119 bytes", ascii119, AsciiWide(ascii119)},
      {"121 bytes", ascii121, AsciiWide(ascii121)},
      {"300 bytes", ascii300, AsciiWide(ascii300)},
      // 40 three-byte characters: 120 bytes, just past the stack-buffer path.
      {"120 bytes chinese", Repeat(kChineseUtf8, 20), Repeat(kChineseWide, 20)},
      // A character straddling byte 119/120.
      {"straddling", std::string(118, 'x') + kChineseUtf8, AsciiWide(std::string(118, 'x')) + kChineseWide},
      {"invalid byte",
       "a\xFF"
       "b",
       u"a\uFFFDb"},
      {"truncated sequence", "a\xE4\xB8", u"a\uFFFD"},
      {"supplementary", "\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.label;
    EXPECT_EQ(Utf8ToWide(c.utf8.data(), static_cast<int>(c.utf8.size())), c.wide) << c.label;
    EXPECT_EQ(Utf8ToWide(c.utf8.c_str(), -1), c.wide) << c.label;
  }
}

TEST(Utf8ToWideTest, NullOrNonPositiveLength_GivesEmpty) {
  EXPECT_EQ(Utf8ToWide(nullptr, 5), u"");
  EXPECT_EQ(Utf8ToWide(nullptr, -1), u"");
  EXPECT_EQ(Utf8ToWide("abc", 0), u"");
  EXPECT_EQ(Utf8ToWide("", -1), u"");
}

TEST(Utf8ToWideTest, ExplicitLength_StopsThereAndKeepsEmbeddedZeros) {
  EXPECT_EQ(Utf8ToWide("abcdef", 3), u"abc");
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(WideToAnsiTest, NullOrEmpty_GivesEmpty) {
  EXPECT_EQ(WideToAnsi(nullptr, 4), "");
  EXPECT_EQ(WideToAnsi(nullptr, -1), "");
  EXPECT_EQ(WideToAnsi(u"", -1), "");
  EXPECT_EQ(WideToAnsi(u"abc", 0), "");
  EXPECT_EQ(WideToAnsi(std::u16string()), "");
}

// The ANSI code page follows the locale variables of the process, so each
// character set is exercised in a child process started with them. LC_ALL
// decides on POSIX, and Wine takes its ANSI code page from it.
Test::ChildEnv LocaleEnv(const std::string& locale) { return {{"LC_ALL", locale}}; }

TEST(WideToAnsiTest, CCharset_ReplacesChineseWithDefaultCharacter) {
  if (InChild()) {
    EXPECT_EQ(WideToAnsi(u"ab" + kChineseWide), "ab??");
    EXPECT_EQ(WideToAnsi(Repeat(kChineseWide, 100)), std::string(200, '?'));  // long path
    EXPECT_EQ(WideToAnsi(u"plain ascii", -1), "plain ascii");
    return;
  }
  const ChildResult result =
      RunTestInChild("WideToAnsiTest.CCharset_ReplacesChineseWithDefaultCharacter", LocaleEnv("C"));
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(WideToAnsiTest, GbkCharset_GivesExactDoubleByteText) {
  if (InChild()) {
    EXPECT_EQ(WideToAnsi(kChineseWide), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(WideToAnsi((u"x" + kChineseWide + u"y").c_str(), -1), "x\xD6\xD0\xCE\xC4y");
    // 150 characters: past the stack buffer, 300 bytes.
    EXPECT_EQ(WideToAnsi(Repeat(kChineseWide, 75)), Repeat("\xD6\xD0\xCE\xC4", 75));
    return;
  }
  const ChildResult result =
      RunTestInChild("WideToAnsiTest.GbkCharset_GivesExactDoubleByteText", LocaleEnv("zh_CN.GBK"));
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(WideToAnsiTest, Utf8Charset_ShortTextOverflowingStackBuffer_ConvertsWhole) {
  if (UQ::Test::RunningUnderWine()) GTEST_SKIP() << "Wine derives no UTF-8 ANSI code page from the locale";
  if (InChild()) {
    // 119 units are below the short-text limit, but 357 bytes do not fit the
    // stack buffer: the size query must take over.
    const std::u16string wide = Repeat(std::u16string(u"\u4E2D"), 119);
    EXPECT_EQ(WideToAnsi(wide), Repeat("\xE4\xB8\xAD", 119));
    EXPECT_EQ(WideToAnsi(kChineseWide), kChineseUtf8);
    return;
  }
  const ChildResult result = RunTestInChild(
      "WideToAnsiTest.Utf8Charset_ShortTextOverflowingStackBuffer_ConvertsWhole", LocaleEnv("en_US.UTF-8"));
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace UQ
