// Path helpers where Windows decides: the shell's application-data folder
// wins over the APPDATA variable, and nothing moves the data folder.
#include <gtest/gtest.h>

#include <string>

#include "base/path.h"
#include "support/scoped_env.h"

namespace UQ {
namespace {

using ScopedEnv = Test::ScopedEnvironment;

TEST(GetAppDataFolderTest, ShellFolderIsNotMovedByAppDataVariable) {
  std::u16string shell;
  ASSERT_TRUE(GetAppDataFolder(&shell).ok());
  ScopedEnv env;
  env.Set("APPDATA", "C:\\elsewhere");
  std::u16string out = u"stale";
  ASSERT_TRUE(GetAppDataFolder(&out).ok());
  EXPECT_EQ(out, shell);
}

TEST(ModuleFolderTest, DataFolderIsBesideTheModuleWhateverTheEnvironment) {
  ScopedEnv env;
  env.Set("UQ_DATA_DIR", "C:\\elsewhere");
  EXPECT_EQ(GetDataFilePath(u"BC01.data"), GetModuleFolder() + u"Data\\BC01.data");
}

}  // namespace
}  // namespace UQ
