// The application-data folder on Windows: the profile's, from the shell,
// whatever the process's own APPDATA variable says.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/environment.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace UQ {
namespace Platform {
namespace {

TEST(Win32EnvironmentTest, ShellAppDataFolder_IsTheProfilesAndIgnoresTheVariable) {
  std::string profile;
  ASSERT_TRUE(UQ::Test::GetEnv("APPDATA", &profile));  // set by the system at logon
  std::u16string path;
  ASSERT_TRUE(ShellAppDataFolder(&path).ok());
  EXPECT_EQ(path, UQ::Test::ToUtf16(profile));
  UQ::Test::ScopedEnv moved("APPDATA", "C:\\elsewhere");
  ASSERT_TRUE(ShellAppDataFolder(&path).ok());
  EXPECT_EQ(path, UQ::Test::ToUtf16(profile));
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
