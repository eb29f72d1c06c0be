// The POSIX sandbox points the variables that move the library's places at
// its tree, and restores them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace UQ {
namespace Test {
namespace {

TEST(PosixSandboxTest, Lifetime_PointsEnvironmentAtTreeThenRestoresIt) {
  ScopedEnv appdata("APPDATA", "C:\\Users\\u\\AppData\\Roaming");
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  {
    Sandbox sandbox;
    EXPECT_EQ(std::getenv("UQ_DRIVE_C"), sandbox.driveC());
    EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), sandbox.appData());
    EXPECT_EQ(std::getenv("APPDATA"), nullptr);
    EXPECT_EQ(sandbox.driveC(), sandbox.root() + "/drive_c");
    ::chmod(sandbox.Path("home").c_str(), 0555);  // a read-only folder goes too
  }
  EXPECT_STREQ(std::getenv("APPDATA"), "C:\\Users\\u\\AppData\\Roaming");
  EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), nullptr);
}

}  // namespace
}  // namespace Test
}  // namespace UQ
