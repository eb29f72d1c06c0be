/*
 * Checks how environment variables are read and how %NAME% references in a text are expanded. The
 * tests set or unset variables through ScopedEnv, which takes UTF-8, and read them back as UTF-16
 * through the platform calls. Expansion mostly goes through a helper that asks for the size first
 * and then fills a buffer; the small-buffer test calls the platform directly. Two rules run
 * through the cases: an empty value differs from a missing one, and text that names no known
 * variable stays as it was.
 */
#include "support/environment.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "support/scoped_env.h"

namespace UQ {
namespace Platform {
namespace {

using UQ::Test::ScopedEnv;

// Expands in two calls: the first passes no buffer and learns the size, terminator included, and
// the second fills a buffer of that size. The spare unit and the '#' filling keep unwritten space
// from passing for a terminator.
std::u16string Expand(const std::u16string& text) {
  uint32_t needed = 0;
  EXPECT_TRUE(ExpandEnvironmentText(text.c_str(), nullptr, 0, &needed).ok());
  std::vector<char16_t> buffer(needed + 1, u'#');
  uint32_t again = 0;
  EXPECT_TRUE(ExpandEnvironmentText(text.c_str(), buffer.data(), needed, &again).ok());
  EXPECT_EQ(again, needed) << "same answer twice";
  return std::u16string(buffer.data());
}

TEST(EnvironmentTest, EnvironmentVariable_EmptyValueCountsAsSet) {
  // Three UTF-8 bytes and " x" must come back as three UTF-16 units, the first being U+4E2D.
  ScopedEnv set("UQ_TEST_VALUE", "\xe4\xb8\xad x");
  ScopedEnv empty("UQ_TEST_EMPTY", "");
  ScopedEnv unset("UQ_TEST_UNSET", nullptr);
  std::u16string value = u"untouched";
  ASSERT_TRUE(EnvironmentVariable(u"UQ_TEST_VALUE", &value).ok());
  EXPECT_EQ(value, u"\u4e2d x");
  ASSERT_TRUE(EnvironmentVariable(u"UQ_TEST_EMPTY", &value).ok());
  // The previous value must be cleared, since the variable is still holding text from the read
  // above.
  EXPECT_EQ(value, u"");
  EXPECT_FALSE(EnvironmentVariable(u"UQ_TEST_UNSET", &value).ok());
  // An empty name and a name containing "=" can't name a variable, so both lookups fail.
  EXPECT_FALSE(EnvironmentVariable(u"", &value).ok());
  EXPECT_FALSE(EnvironmentVariable(u"A=B", &value).ok());
}

TEST(EnvironmentTest, ExpandEnvironmentText_ReplacesKnownNamesAndKeepsTheRest) {
  ScopedEnv a("UQ_A", "alpha");
  ScopedEnv empty("UQ_EMPTY", "");
  ScopedEnv unset("UQ_NOPE", nullptr);
  // A reference needs a known name between two percent signs. "%UQ_EMPTY%" vanishes because the
  // variable is set, while "%UQ_NOPE%" stays whole. A lone "%" and the empty name in "%%" are
  // plain text.
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"plain", u"plain"},     {u"", u""},
      {u"%UQ_A%", u"alpha"},    {u"x%UQ_A%y%UQ_A%z", u"xalphayalphaz"},
      {u"[%UQ_EMPTY%]", u"[]"}, {u"%UQ_NOPE%", u"%UQ_NOPE%"},
      {u"100%", u"100%"},       {u"%", u"%"},
      {u"%%", u"%%"},
  };
  for (const auto& tc : cases) EXPECT_EQ(Expand(tc.in), tc.out) << std::string(tc.in.begin(), tc.in.end());
}

// Names match as on Windows, ignoring ASCII case only.
TEST(EnvironmentTest, Names_MatchIgnoringAsciiCaseOnly) {
  ScopedEnv windir("UQ_WINDIR", "C:\\Windows");
  // The name is given as UTF-8 bytes and looked up below as UTF-16, so the accented letters also
  // test the conversion of names.
  ScopedEnv accented("UQ_\xc3\x89T\xc3\x89", "accented");  // "UQ_ÉTÉ"
  const struct {
    std::u16string name;
    const char16_t* value;  // null: not found
  } lookups[] = {
      {u"UQ_WINDIR", u"C:\\Windows"},     {u"uq_windir", u"C:\\Windows"},
      {u"Uq_WinDir", u"C:\\Windows"},     {u"UQ_WINDI", nullptr},  // a prefix is another name
      {u"UQ_WINDIRX", nullptr},           {u"UQ_\u00c9T\u00c9", u"accented"},
      {u"uq_\u00c9t\u00c9", u"accented"},  // the ASCII letters fold
  };
  for (const auto& tc : lookups) {
    SCOPED_TRACE(std::string(tc.name.begin(), tc.name.end()));
    std::u16string value;
    const Status read = EnvironmentVariable(tc.name, &value);
    EXPECT_EQ(read.ok(), tc.value != nullptr);
    if (tc.value == nullptr) {
      // A missing name is told both ways, by the status kind and by the system's code.
      EXPECT_TRUE(read.notFound());
      EXPECT_EQ(read.osError(), kErrorEnvironmentVariableNotFound);
    }
    if (tc.value != nullptr) {
      EXPECT_EQ(value, tc.value);
    }
  }
  EXPECT_EQ(Expand(u"%uq_windir%\\temp"), u"C:\\Windows\\temp");
  // A name that is only the beginning of a set one isn't expanded, and its text keeps the case it
  // was written in.
  EXPECT_EQ(Expand(u"%uq_windi%"), u"%uq_windi%");
}

// An unknown name's closing "%" opens the next reference. Wine's
// ExpandEnvironmentStringsW keeps the whole unknown reference instead.
TEST(EnvironmentTest, ExpandEnvironmentText_SmallBufferReportsNeededSize) {
  ScopedEnv a("UQ_A", "alpha");
  char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
  uint32_t needed = 0;
  // A buffer of 4 can't hold the 6 units needed, yet the call succeeds: callers must compare the
  // needed size with their own to notice.
  EXPECT_TRUE(ExpandEnvironmentText(u"%UQ_A%", buffer, 4, &needed).ok());
  EXPECT_EQ(needed, 6u);  // "alpha" and its terminator
  EXPECT_EQ(ExpandEnvironmentText(nullptr, buffer, 4, &needed).osError(), kErrorInvalidParameter);
  // The failed call resets the size, which still held 6 from the call before.
  EXPECT_EQ(needed, 0u);
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
