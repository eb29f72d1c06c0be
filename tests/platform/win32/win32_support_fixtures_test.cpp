// The Windows sandbox: drive c: and the application-data folder are the real
// places, and the library's folders in them are emptied around each test.
#include <gtest/gtest.h>

#include <string>

#include "support/environment.h"
#include "support/sandbox.h"

namespace UQ {
namespace Test {
namespace {

TEST(Win32SandboxTest, FixedPlaces_AreTheRealOnesAndEmptiedAroundTheTest) {
  std::string appData;
  ASSERT_TRUE(GetEnv("APPDATA", &appData));
  for (char& c : appData) {
    if (c == '\\') c = '/';
  }
  {
    Sandbox sandbox;
    EXPECT_EQ(sandbox.Path("drive_c/VexoAvScan/VexoLog.xml"), "C:/VexoAvScan/VexoLog.xml");
    EXPECT_EQ(sandbox.Path("appdata/VexoAvScan/WScanCache"), appData + "/VexoAvScan/WScanCache");
    EXPECT_EQ(sandbox.WinPath("drive_c\\x"), u"C:\\x");
    EXPECT_EQ(sandbox.root()[1], ':');
    sandbox.WriteFile("drive_c/VexoAvScan/VexoLog.xml", "<Root/>");
    sandbox.WriteFile("appdata/VexoAvScan/WScanCache", "x");
    ASSERT_TRUE(sandbox.Exists("drive_c/VexoAvScan/VexoLog.xml"));
  }
  Sandbox next;
  EXPECT_FALSE(next.Exists("drive_c/VexoAvScan"));
  EXPECT_FALSE(next.Exists("appdata/VexoAvScan"));
}

}  // namespace
}  // namespace Test
}  // namespace UQ
