// Path helpers where the POSIX backend decides: the application-data folder
// when the shell's lookup has nothing, and the data folder's override.
#include <gtest/gtest.h>

#include <string>

#include "base/path.h"
#include "support/scoped_env.h"

namespace UQ {
namespace {

using ScopedEnv = Test::ScopedEnvironment;

TEST(GetAppDataFolderTest, ShellUnavailable_FallsBackToAppDataVariable) {
  ScopedEnv env;
  env.Set("XDG_CONFIG_HOME", nullptr);
  env.Set("HOME", nullptr);
  env.Set("APPDATA", "C:\\Users\\u\\AppData\\Roaming");
  std::u16string out = u"stale";
  EXPECT_TRUE(GetAppDataFolder(&out).ok());
  EXPECT_EQ(out, u"C:\\Users\\u\\AppData\\Roaming");

  env.Set("APPDATA", std::string(518, 'a').c_str());
  EXPECT_TRUE(GetAppDataFolder(&out).ok());
  EXPECT_EQ(out.size(), 518u);

  env.Set("APPDATA", std::string(519, 'a').c_str());  // does not fit with its terminator
  EXPECT_TRUE(GetAppDataFolder(&out).notFound());
  EXPECT_EQ(out, u"");

  env.Set("APPDATA", nullptr);
  EXPECT_TRUE(GetAppDataFolder(&out).notFound());
  EXPECT_EQ(out, u"");
}

TEST(ModuleFolderTest, DataFolderMovedByEnvironment) {
  ScopedEnv env;
  const std::u16string beside = GetModuleFolder() + u"Data\\BC01.data";
  const std::pair<const char*, std::u16string> cases[] = {
      {"/srv/uq data/", u"\\srv\\uq data\\BC01.data"},
      {"/srv/data", u"\\srv\\data\\BC01.data"},
      {"relative", u"relative\\BC01.data"},
      {"", beside},  // set but empty: not moved
  };
  for (const auto& c : cases) {
    env.Set("UQ_DATA_DIR", c.first);
    EXPECT_EQ(GetDataFilePath(u"BC01.data"), c.second) << c.first;
  }
}

}  // namespace
}  // namespace UQ
