// Where the DLL looks for its files on Windows, as the README's table says:
// data files in "Data\" beside the DLL, cache files in the profile's
// "%APPDATA%\VexoAvScan\", the log configuration at "c:\VexoAvScan\VexoLog.xml"
// with log files under "c:\VexoAvScan\Log\<exe>\<pid>_<date>.log". The paths
// are built here from those words, not from the sandbox's own mapping.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/environment.h"
#include "support/fake_scan_file_info.h"
#include "support/library_loader.h"
#include "support/rule_document.h"
#include "support/sandbox.h"
#include "uqavcache.h"

namespace UQ {
namespace {

using UQ::Test::FakeScanFileInfo;

constexpr int kId = kAntiVirusCacheInterfaceId;

bool Exists(const std::u16string& path) {
  uint32_t attributes = 0;
  return Platform::QueryFileAttributes(path, &attributes).ok();
}

TEST(Win32FileLocations, DataBesideTheDllCacheInProfileAppDataLogUnderDriveC) {
  UQ::Test::Sandbox sandbox;  // holds drive c: and the application-data folder for this test
  std::string appData;
  ASSERT_TRUE(UQ::Test::GetEnv("APPDATA", &appData));
  const std::u16string cacheFolder = UQ::Test::ToUtf16(appData) + u"\\VexoAvScan\\";

  const FakeScanFileInfo listed(UQ::Test::DigestFromNumber(21));
  UQ::Test::RuleDocument rules;
  rules.AddBlack(
      {{"md5", UQ::Test::HexOf(listed.digest())}, {"sec", "3"}, {"dan", "2"}, {"name", "Beside.Dll"}});
  sandbox.MakeDir("bin/Data");
  UQ::Test::WriteRuleFile(sandbox.Path("bin/Data/BC01.data"), rules.Text());
  sandbox.WriteFile("drive_c/VexoAvScan/VexoLog.xml", R"(<Root><Global LogLevel="5" LogToFile="1"/></Root>)");
  ASSERT_TRUE(Exists(u"c:\\VexoAvScan\\VexoLog.xml"));

  UQ::Test::LoadedLibrary lib = UQ::Test::LoadLibraryCopy(sandbox.Path("bin"));
  ASSERT_NE(lib.module, nullptr);
  IAntiVirusCache* av = nullptr;
  ASSERT_TRUE(lib.create(kId, &av));
  av->Init();
  av->Start();
  FakeScanFileInfo file(listed.digest());
  MatchResult r{};
  EXPECT_TRUE(av->MatchMd5(&file, &r));  // the rule file beside the DLL was read
  EXPECT_STREQ(r.name, "Beside.Dll");
  MatchResult white{};
  white.category = kCategoryWhite;
  av->SetCacheItem(&file, 3, &white);
  av->Stop();
  av->SaveCache();
  av->Uninit();
  lib.destroy(kId, av);

  EXPECT_TRUE(Exists(cacheFolder + u"WScanCache"));
  EXPECT_TRUE(Exists(cacheFolder + u"BScanCache"));

  std::u16string program;
  ASSERT_TRUE(Platform::ModuleFileName(nullptr, 1024, &program).ok());
  const std::u16string exe = program.substr(program.find_last_of(u"\\/") + 1);
  Platform::FindData log;
  const std::u16string pattern = u"c:\\VexoAvScan\\Log\\" + exe + u"\\" +
                                 UQ::Test::ToUtf16(std::to_string(Platform::CurrentProcessId())) + u"_*.log";
  EXPECT_TRUE(Platform::FindFirstEntry(pattern, &log).ok()) << UQ::Test::ToUtf8(pattern);
  EXPECT_GT(log.size, 0u);
}

// A DLL installed below a path longer than MAX_PATH still finds the data
// folder beside it: its own file name is asked with a buffer that grows.
TEST(Win32FileLocations, DllBeyondMaxPath_ReadsTheDataBesideIt) {
  UQ::Test::Sandbox sandbox;
  const std::string bin = "bin/" + std::string(150, 'a') + "/" + std::string(150, 'b');
  const FakeScanFileInfo listed(UQ::Test::DigestFromNumber(22));
  UQ::Test::RuleDocument rules;
  rules.AddBlack(
      {{"md5", UQ::Test::HexOf(listed.digest())}, {"sec", "3"}, {"dan", "2"}, {"name", "Deep.Dll"}});
  sandbox.MakeDir(bin + "/Data");
  UQ::Test::WriteRuleFile(sandbox.Path(bin + "/Data/BC01.data"), rules.Text());
  ASSERT_GT(sandbox.Path(bin).size(), 260u);

  UQ::Test::LoadedLibrary lib = UQ::Test::LoadLibraryCopy(sandbox.Path(bin));
  ASSERT_NE(lib.module, nullptr);
  IAntiVirusCache* av = nullptr;
  ASSERT_TRUE(lib.create(kId, &av));
  av->Init();
  av->Start();
  FakeScanFileInfo file(listed.digest());
  MatchResult r{};
  EXPECT_TRUE(av->MatchMd5(&file, &r));
  EXPECT_STREQ(r.name, "Deep.Dll");
  av->Stop();
  av->Uninit();
  lib.destroy(kId, av);
}

}  // namespace
}  // namespace UQ
