#include <gtest/gtest.h>

#include "platform/attributes_of.h"
#include "platform/platform.h"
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
    const bool ok = FindFirstEntry(sandbox.WinPath(tc.pattern), &found).ok();
    EXPECT_EQ(ok, !tc.found.empty()) << tc.pattern;
    if (ok) {
      EXPECT_EQ(found.name, tc.found) << tc.pattern;
    }
  }
}

// The "?" of the long-form prefix is no wildcard in a folder component.
TEST(FindFirstEntryTest, LongFormPattern_MatchesAsWithoutThePrefix) {
  constexpr uint32_t kFileNotFound = 2, kPathNotFound = 3, kInvalidName = 123;  // osError() codes
  UQ::Test::Sandbox sandbox;
  sandbox.WriteFile("drive_c/data/alpha.log", "12345");
  const struct {
    std::u16string pattern;
    std::u16string found;  // empty: no match
    uint32_t error;        // when there is none
  } cases[] = {
      {u"\\\\?\\c:\\data\\*.log", u"alpha.log", 0},       {u"\\\\?\\c:\\data\\alph?.*", u"alpha.log", 0},
      {u"\\\\?\\c:\\data\\alpha.log", u"alpha.log", 0},   {u"\\\\?\\c:\\data\\*.txt", u"", kFileNotFound},
      {u"\\\\?\\c:\\d?ta\\alpha.log", u"", kInvalidName},  // a wildcard after the prefix still is one
      {u"\\\\?\\c:\\missing\\*", u"", kPathNotFound},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.pattern.begin(), tc.pattern.end()));
    FindData found;
    const Status searched = FindFirstEntry(tc.pattern, &found);
    EXPECT_EQ(searched.ok(), !tc.found.empty());
    if (searched.ok()) {
      EXPECT_EQ(found.name, tc.found);
      EXPECT_EQ(found.size, 5u);
    } else {
      EXPECT_EQ(searched.osError(), tc.error);
    }
  }
}

TEST(FindFirstEntryTest, ReportsAttributesAndSize) {
  UQ::Test::Sandbox sandbox;
  sandbox.WriteFile("data/alpha.log", "12345");
  sandbox.MakeDir("data/sub.d");
  FindData found;
  ASSERT_TRUE(FindFirstEntry(sandbox.WinPath("data\\*.log"), &found).ok());
  // As the attribute query reports them (Windows adds its archive bit).
  EXPECT_EQ(found.attributes, AttributesOf(sandbox.WinPath("data\\alpha.log")));
  EXPECT_EQ(found.attributes & (kFileAttributeDirectory | kFileAttributeReadOnly), 0u);
  EXPECT_EQ(found.size, 5u);
  ASSERT_TRUE(FindFirstEntry(sandbox.WinPath("data\\s*"), &found).ok());
  EXPECT_EQ(found.attributes, kFileAttributeDirectory);
  EXPECT_EQ(found.size, 0u);
  // "*" and "*.*" match every name, and a folder lists "." as Windows does.
  ASSERT_TRUE(FindFirstEntry(sandbox.WinPath("data\\sub.d\\*.*"), &found).ok());
  EXPECT_TRUE(found.name == u"." || found.name == u"..");
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
