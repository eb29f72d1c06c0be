/*
 * Checks the formatter by comparing whole output texts with literals written out by hand. Two
 * tables drive FormatWStringArgs with ready-made argument arrays, one for formats that succeed and
 * one for formats that must fail. Later tests go through FormatWString, which takes its arguments
 * directly, for long texts and mixed argument types. The time stamps are checked by shape alone,
 * since their values change with the clock.
 */
#include "log/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <string>
#include <vector>

namespace UQ {
namespace {

// Lossy on purpose: each unit from 0x80 up becomes '?', so that failure messages print anywhere.
// Two different texts can narrow to the same string, so equality must also be checked on the
// UTF-16 text.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

struct FormatCase {
  const char16_t* format;
  std::vector<FormatArg> args;
  std::u16string expected;  // empty for an error
};

TEST(FormatWString, Conversions_FormatAsPrintf) {
  const std::u16string withZero(u"ab\0cd", 5);
  // Less obvious rows: a precision cancels the 0 flag, so %08.3d of 5 is five spaces and 005. A
  // '*' width of -4 means left-justified in 4, and a '*' precision of -1 counts as none given. The
  // 64-bit 0x100000005 keeps its low 32 bits, giving 5.
  const FormatCase cases[] = {
      {u"plain text", {}, u"plain text"},
      {u"%s", {u"abc"}, u"abc"},
      {u"[%5s|%-5s]", {u"ab", u"ab"}, u"[   ab|ab   ]"},
      {u"%.3s|%.0s|%.9s", {u"abcdef", u"abc", u"abc"}, u"abc||abc"},
      {u"%s", {withZero}, u"ab"},
      {u"[%s]", {static_cast<const char16_t*>(nullptr)}, u"[]"},
      {u"数据%s", {u"合并"}, u"数据合并"},
      {u"%d %i", {-42, 7}, u"-42 7"},
      {u"[%5d|%-5d|%05d]", {42, 42, -42}, u"[   42|42   |-0042]"},
      {u"[%+d|% d|%+d]", {5, 5, -5}, u"[+5| 5|-5]"},
      {u"%.4d|%.4d|%.2d", {7, -7, 123}, u"0007|-0007|123"},
      {u"[%.0d|%.0x]", {0, 0u}, u"[|]"},
      {u"%08.3d|%-08d|", {5, 5}, u"     005|5       |"},
      {u"%d|%d", {INT_MIN, INT_MAX}, u"-2147483648|2147483647"},
      {u"%d|%u", {0xFFFFFFFFu, -1}, u"-1|4294967295"},
      {u"%d", {int64_t{0x100000005}}, u"5"},
      {u"%08X|%x|%X", {0xBEEFu, 0xDEADBEEFu, 0xDEADBEEFu}, u"0000BEEF|deadbeef|DEADBEEF"},
      {u"%#x|%#X|%#x|%#06x", {255, 255, 0, 15}, u"0xff|0XFF|0|0x000f"},
      {u"%+u|% u", {5u, 5u}, u"5|5"},
      {u"%c%c|%3c|%-3c|", {u'Z', u'中', u'a', u'b'}, u"Z中|  a|b  |"},
      {u"100%% %s", {u"done"}, u"100% done"},
      {u"[%*d|%*d|%.*s|%.*d]", {4, 7, -4, 7, 2, u"abc", -1, 3}, u"[   7|7   |ab|3]"},
      {u"%s", {u"extra arguments are ignored", 1, 2}, u"extra arguments are ignored"},
  };
  for (const FormatCase& c : cases) {
    // Filled beforehand so that a call which appends, or leaves the text alone, fails the
    // comparison.
    std::u16string out = u"previous";
    const bool ok = FormatWStringArgs(out, c.format, c.args.data(), c.args.size()).ok();
    EXPECT_TRUE(ok) << Narrow(c.format);
    EXPECT_EQ(Narrow(out), Narrow(c.expected)) << Narrow(c.format);
    EXPECT_EQ(out, c.expected) << Narrow(c.format);
  }
}

TEST(FormatWString, ErrorsAndEmptyFormat_GiveEmptyText) {
  const FormatCase cases[] = {
      {nullptr, {}, u""},
      {u"", {}, u""},
      {u"%d", {}, u""},           // missing argument
      {u"%s %s", {u"one"}, u""},  // second one missing
      {u"%s", {5}, u""},          // integer for text
      {u"%d", {u"5"}, u""},       // text for integer
      {u"%x", {u"5"}, u""},
      {u"%c", {u"5"}, u""},
      {u"%*d", {u"4", 5}, u""},  // width must be an integer
      {u"%q", {1}, u""},         // unknown conversion
      {u"%ld", {1}, u""},        // no length modifiers
      {u"%f", {1}, u""},
      {u"text %", {}, u""},          // lone percent at the end
      {u"%99999999999d", {1}, u""},  // width beyond an int
  };
  for (const FormatCase& c : cases) {
    std::u16string out = u"previous";
    // The null row needs the guard, as Narrow would build a string from a null pointer.
    EXPECT_EQ(FormatWStringArgs(out, c.format, c.args.data(), c.args.size()).code(), Status::Code::kFailed)
        << (c.format ? Narrow(c.format) : "(null)");
    EXPECT_TRUE(out.empty()) << (c.format ? Narrow(c.format) : "(null)");
  }
}

TEST(FormatWString, TextsAroundAndBeyondFirstBuffer_AreWhole) {
  // The first buffer holds 1,023 units and the terminator; longer texts take
  // the doubling retry.
  for (size_t length :
       {size_t{1022}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{5000}, size_t{70000}}) {
    // Distinct end marks reveal a text cut or shifted at either end. The brackets add two units,
    // so 1022 gives a text of 1,024.
    std::u16string arg(length, u'x');
    arg[0] = u'<';
    arg[length - 1] = u'>';
    std::u16string out;
    ASSERT_TRUE(FormatWString(out, u"[%s]", arg).ok()) << length;
    EXPECT_EQ(out, u"[" + arg + u"]") << length;
  }
  // A long format of its own, and a width that pushes past the buffer.
  const std::u16string longFormat(3000, u'f');
  std::u16string out;
  ASSERT_TRUE(FormatWString(out, longFormat.c_str()).ok());
  EXPECT_EQ(out, longFormat);
  // Format and argument are both tiny here, so their lengths say nothing about the 2,000 units
  // needed.
  ASSERT_TRUE(FormatWString(out, u"%2000d", 1).ok());
  EXPECT_EQ(out, std::u16string(1999, u' ') + u"1");
}

TEST(FormatWString, TypedArguments_CarryTheirKind) {
  std::u16string out;
  const std::u16string name = u"host.exe";
  const uint16_t small = 9;
  ASSERT_TRUE(FormatWString(out, u"%s(PID:%d) %.2d %c", name, 1234u, small, u'!').ok());
  EXPECT_EQ(out, u"host.exe(PID:1234) 09 !");
}

TEST(GetLocalTimeStamps, DateAndTime_HaveFixedShapes) {
  std::u16string date, time;
  GetLocalTimeStamps(date, time);
  // regex_match must cover the whole text, so a missing leading zero or a trailing character
  // fails.
  EXPECT_TRUE(std::regex_match(Narrow(date), std::regex(R"(\d{4}-\d{2}-\d{2})"))) << Narrow(date);
  EXPECT_TRUE(std::regex_match(Narrow(time), std::regex(R"(\d{2}-\d{2}-\d{2}-\d{3})"))) << Narrow(time);
}

}  // namespace
}  // namespace UQ
