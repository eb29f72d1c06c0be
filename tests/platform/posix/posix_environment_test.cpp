// Where the POSIX backend finds the application-data folder.
#include <gtest/gtest.h>

#include "platform/uqplatform.h"
#include "support/scoped_env.h"

namespace UQ {
namespace Platform {
namespace {

using UQ::Test::ScopedEnv;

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
    EXPECT_EQ(ShellAppDataFolder(&path), tc.ok) << (tc.xdg ? tc.xdg : "(unset)");
    if (tc.ok) {
      EXPECT_EQ(path, tc.path);
    }
  }
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
