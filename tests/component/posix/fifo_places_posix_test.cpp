// FIFOs planted as every data file and as the white cache file: an ordinary
// open would wait for their other end for ever. The component's calls all
// return, with no rules and empty caches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "component/uqantivirus_cache.h"
#include "support/fake_scan_file_info.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

TEST(FifoPlaces, FifoAsEveryDataFileAndTheCacheFile_EveryCallReturns) {
  UQ::Test::Sandbox sandbox;
  UQAntiVirusCache component(sandbox.MakeLocations());
  sandbox.MakeDir("appdata/VexoAvScan");
  for (const char* rel : {"data/BB01.data", "data/BC01.data", "data/BD01.data", "data/BE01.data",
                          "appdata/VexoAvScan/WScanCache"}) {
    ASSERT_EQ(::mkfifo(sandbox.Path(rel).c_str(), 0600), 0) << rel;
  }
  component.Init();
  component.Start();
  UQ::Test::FakeScanFileInfo file{UQ::Test::DigestFromNumber(7)};
  MatchResult result{};
  EXPECT_FALSE(component.MatchMd5(&file, &result));
  component.Reload(kReloadRules | kReloadLibraryData);
  component.SaveCache();
  component.Stop();
  component.Uninit();
}

}  // namespace
}  // namespace UQ
