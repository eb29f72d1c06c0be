#include <gtest/gtest.h>

#include "platform/uqplatform.h"
#include "support/sandbox.h"

namespace UQ {
namespace Platform {
namespace {

TEST(FindFirstEntryTest, MatchesWildcardsInLastComponent) {
  UQ::Test::Sandbox sandbox;
  sandbox.WriteFile("data/alpha.log", "12345");
  sandbox.MakeDir("data/sub.d");
  const struct {
    std::string pattern;
    std::u16string found;  // empty: no match
  } cases[] = {
      {"data\\*.log", u"alpha.log"},
      {"data\\?????.log", u"alpha.log"},
      {"data\\????.log", u""},
      {"data\\a*a*.l?g", u"alpha.log"},   // backtracking over two stars
      {"data\\*.LOG", u"alpha.log"},      // ASCII case does not matter, as on Windows
      {"data\\alpha.log", u"alpha.log"},  // no wildcard: that entry
      {"data\\beta.log", u""},
      {"data\\*.d", u"sub.d"},
      {"data\\*.txt", u""},
      {"missing\\*", u""},
      {"da*a\\alpha.log", u""},  // wildcards in a folder component are invalid
      {"data\\", u""},
  };
  for (const auto& tc : cases) {
    FindData found;
    const bool ok = FindFirstEntry(sandbox.WinPath(tc.pattern), &found);
    EXPECT_EQ(ok, !tc.found.empty()) << tc.pattern;
    if (ok) {
      EXPECT_EQ(found.name, tc.found) << tc.pattern;
    }
  }
}

TEST(FindFirstEntryTest, ReportsAttributesAndSize) {
  UQ::Test::Sandbox sandbox;
  sandbox.WriteFile("data/alpha.log", "12345");
  sandbox.MakeDir("data/sub.d");
  FindData found;
  ASSERT_TRUE(FindFirstEntry(sandbox.WinPath("data\\*.log"), &found));
  EXPECT_EQ(found.attributes, kFileAttributeNormal);
  EXPECT_EQ(found.size, 5u);
  ASSERT_TRUE(FindFirstEntry(sandbox.WinPath("data\\s*"), &found));
  EXPECT_EQ(found.attributes, kFileAttributeDirectory);
  EXPECT_EQ(found.size, 0u);
  // "*" and "*.*" match every name, and a folder lists "." as Windows does.
  ASSERT_TRUE(FindFirstEntry(sandbox.WinPath("data\\sub.d\\*.*"), &found));
  EXPECT_TRUE(found.name == u"." || found.name == u"..");
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
