#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace UQ {
namespace Platform {
namespace {

using Posix::FromPosixPath;
using Posix::ToPosixPath;

using UQ::Test::ScopedEnv;

TEST(PosixPathTest, ToPosixPath_ConvertsWindowsForms) {
  ScopedEnv c("UQ_DRIVE_C", "/sandbox/c");
  ScopedEnv d("UQ_DRIVE_D", "/sandbox/d/");
  ScopedEnv e("UQ_DRIVE_E", nullptr);
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"c:\\VexoAvScan\\VexoLog.xml", "/sandbox/c/VexoAvScan/VexoLog.xml"},
      {u"C:/a/b", "/sandbox/c/a/b"},  // upper or lower letter, either separator
      {u"\\\\?\\c:\\long\\path", "/sandbox/c/long/path"},
      {u"d:\\x", "/sandbox/d/x"},  // a trailing "/" in the variable is not doubled
      {u"e:\\x\\y", "/x/y"},       // unset drive: the root
      {u"e:\\", "/"},
      {u"c:", "/sandbox/c/"},  // bare drive
      {u"e:", "/"},
      {u"c:rel\\f", "/sandbox/c/rel/f"},  // drive-relative: below the drive's folder
      {u"\\opt\\x\\lib.so", "/opt/x/lib.so"},
      {u"relative\\name", "relative/name"},
      {u"\\\\?\\\\opt\\x", "/opt/x"},
      {u"1:\\x", "1:/x"},  // not a drive letter
      {u"\u4e2d\u6587\\\u00e9", "\xe4\xb8\xad\xe6\x96\x87/\xc3\xa9"},
      {u"\xd800x", "\xef\xbf\xbdx"},           // a lone surrogate cannot name a file: U+FFFD
      {std::u16string(u"a\\b\0c", 5), "a/b"},  // the system sees up to the first zero
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(ToPosixPath(tc.in), tc.out) << UQ::Test::ToUtf8(tc.in);
  }
}

TEST(PosixPathTest, FromPosixPath_TurnsSlashesIntoBackslashesAndMapsBack) {
  EXPECT_EQ(FromPosixPath("/opt/x/lib.so"), u"\\opt\\x\\lib.so");
  EXPECT_EQ(ToPosixPath(FromPosixPath("/opt/\xe4\xb8\xad/lib.so")), "/opt/\xe4\xb8\xad/lib.so");
}

TEST(PosixPathTest, DrivePath_ReachesSandboxDriveFolder) {
  UQ::Test::Sandbox sandbox;
  sandbox.WriteFile("drive_c/VexoAvScan/VexoLog.xml", "<Root/>");
  File file;
  ASSERT_TRUE(file.Open(u"c:\\VexoAvScan\\VexoLog.xml", kAccessRead, kShareRead, kOpenExisting).ok());
  char buffer[16];
  uint32_t done = 0;
  ASSERT_TRUE(file.Read(buffer, sizeof buffer, &done).ok());
  EXPECT_EQ(std::string(buffer, done), "<Root/>");
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
