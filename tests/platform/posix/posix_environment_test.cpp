// Where the POSIX backend finds the application-data folder.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "support/scoped_env.h"

namespace UQ {
namespace Platform {
namespace {

using UQ::Test::ScopedEnv;

// A POSIX environment can hold names that differ in case only; the exact
// name wins. (Windows keeps one variable for both.)
TEST(PosixEnvironmentTest, NamesDifferingInCaseOnly_ExactNameWins) {
  ScopedEnv upper("UQ_TWIN", "upper");
  ScopedEnv lower("uq_twin", "lower");
  std::u16string value;
  ASSERT_TRUE(EnvironmentVariable(u"UQ_TWIN", &value).ok());
  EXPECT_EQ(value, u"upper");
  ASSERT_TRUE(EnvironmentVariable(u"uq_twin", &value).ok());
  EXPECT_EQ(value, u"lower");
  ASSERT_TRUE(EnvironmentVariable(u"Uq_Twin", &value).ok());
  EXPECT_TRUE(value == u"upper" || value == u"lower");
  std::vector<char16_t> buffer(64, u'#');
  uint32_t needed = 0;
  ASSERT_TRUE(ExpandEnvironmentText(u"%UQ_TWIN%-%uq_twin%", buffer.data(), 64, &needed).ok());
  EXPECT_EQ(std::u16string(buffer.data()), u"upper-lower");
}

// In a path a value is written in the library's form: the host hands paths
// in with "\" separators, so "/home/u" could never be found in them. Only the
// values change; the text around them stays as written.
TEST(PosixEnvironmentTest, ExpandEnvironmentText_AsPath_ValuesTakeTheLibrarysPathForm) {
  ScopedEnv home("UQ_HOME_DIR", "/home/u/");
  ScopedEnv missing("UQ_NO_SUCH_VARIABLE", nullptr);
  struct Case {
    std::u16string in, asWritten, asPath;
  } cases[] = {
      {u"%UQ_HOME_DIR%Downloads\\", u"/home/u/Downloads\\", u"\\home\\u\\Downloads\\"},
      {u"a/b%UQ_HOME_DIR%", u"a/b/home/u/", u"a/b\\home\\u\\"},
      {u"%UQ_NO_SUCH_VARIABLE%/x", u"%UQ_NO_SUCH_VARIABLE%/x", u"%UQ_NO_SUCH_VARIABLE%/x"},
  };
  for (const Case& c : cases) {
    std::vector<char16_t> buffer(64, u'#');
    uint32_t needed = 0;
    ASSERT_TRUE(ExpandEnvironmentText(c.in.c_str(), buffer.data(), 64, &needed).ok());
    EXPECT_EQ(std::u16string(buffer.data()), c.asWritten);
    ASSERT_TRUE(ExpandEnvironmentText(c.in.c_str(), buffer.data(), 64, &needed, ExpandedValue::kAsPath).ok());
    EXPECT_EQ(std::u16string(buffer.data()), c.asPath);
  }
}

// Only ASCII letters fold here; Windows folds other letters' case as well.
TEST(PosixEnvironmentTest, Names_FoldAsciiLettersOnly) {
  ScopedEnv accented("UQ_\xc3\x89T\xc3\x89", "accented");  // "UQ_ÉTÉ"
  std::u16string value;
  EXPECT_TRUE(EnvironmentVariable(u"uq_\u00c9t\u00c9", &value).ok());
  EXPECT_FALSE(EnvironmentVariable(u"UQ_\u00e9T\u00e9", &value).ok());
}

TEST(PosixEnvironmentTest, ExpandEnvironmentText_UnknownNamesClosingPercentOpensTheNext) {
  ScopedEnv a("UQ_A", "alpha");
  ScopedEnv unset("UQ_NOPE", nullptr);
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"%UQ_NOPE%UQ_A%", u"%UQ_NOPEalpha"},  // the closing "%" of an unknown name opens the next
      {u"%%UQ_A%", u"%alpha"},
  };
  for (const auto& tc : cases) {
    std::vector<char16_t> buffer(64, u'#');
    uint32_t needed = 0;
    ASSERT_TRUE(ExpandEnvironmentText(tc.in.c_str(), buffer.data(), 64, &needed).ok());
    EXPECT_EQ(std::u16string(buffer.data()), tc.out);
  }
}

TEST(PosixEnvironmentTest, ShellAppDataFolder_PrefersXdgConfigHomeThenHomeConfig) {
  const struct {
    const char* xdg;
    const char* home;
    bool ok;
    std::u16string path;
  } cases[] = {
      {"/x/config", "/home/u", true, u"\\x\\config"},
      {"/x/config/", nullptr, true, u"\\x\\config"},
      {nullptr, "/home/u", true, u"\\home\\u\\.config"},
      {"", "/home/u", true, u"\\home\\u\\.config"},
      {"relative", "/home/u", true, u"\\home\\u\\.config"},
      {nullptr, nullptr, false, u""},
      {"", "", false, u""},
      {nullptr, "relative", false, u""},
  };
  for (const auto& tc : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", tc.xdg);
    ScopedEnv home("HOME", tc.home);
    std::u16string path;
    EXPECT_EQ(ShellAppDataFolder(&path).ok(), tc.ok) << (tc.xdg ? tc.xdg : "(unset)");
    if (tc.ok) {
      EXPECT_EQ(path, tc.path);
    }
  }
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
