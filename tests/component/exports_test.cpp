// The library's boundary: the two exports, and one whole host lifecycle
// through a loaded copy of the shared library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "support/datafile_producer.h"
#include "support/fake_scan_file_info.h"
#include "support/library_loader.h"
#include "support/library_producer.h"
#include "support/rule_document.h"
#include "support/sandbox.h"
#include "uqavcache.h"

namespace UQ {
namespace {

using UQ::Test::DigestFromNumber;
using UQ::Test::FakeScanFileInfo;
using UQ::Test::HexOf;

// Two tests call the exports directly and check argument handling and object identity. The fixture
// test writes rule and library data files into a sandbox, loads a copy of the library from the
// same folder, and takes two objects in turn through create, Init, Start, queries, Stop, Uninit
// and destroy. The first object also saves its cache before Uninit, and the second must answer
// from what was saved.
constexpr int kId = kAntiVirusCacheInterfaceId;

TEST(CreateObject, RefusesBadArgumentsAndLeavesPointerAlone) {
  // An arbitrary non-null address that is only compared, never dereferenced. It shows that a
  // refused call does not reset the caller's pointer to null, while the null presets show that it
  // does not store an object there.
  IAntiVirusCache* const kPreset = reinterpret_cast<IAntiVirusCache*>(0x1234);
  struct Case {
    int id;
    bool nullObject;
    IAntiVirusCache* preset;
  };
  const Case kCases[] = {{kId, false, kPreset},
                         {0x20000, false, nullptr},
                         {0, false, nullptr},
                         {-1, false, kPreset},
                         {kId, true, nullptr}};
  for (const Case& c : kCases) {
    IAntiVirusCache* p = c.preset;
    EXPECT_FALSE(CreateObject(c.id, c.nullObject ? nullptr : &p)) << std::hex << c.id;
    EXPECT_EQ(p, c.preset);
  }
}

TEST(CreateObject, EachCallMakesANewObject_DestroyNeedsTheId) {
  IAntiVirusCache* a = nullptr;
  IAntiVirusCache* b = nullptr;
  ASSERT_TRUE(CreateObject(kId, &a));
  ASSERT_TRUE(CreateObject(kId, &b));
  EXPECT_NE(a, nullptr);
  // Both objects are alive at this point, so a shared instance would show up as equal pointers.
  EXPECT_NE(a, b);
  DestroyObject(kId + 1, a);  // wrong id: nothing happens, `a` stays usable
  DestroyObject(kId, nullptr);
  CacheQueryResult q;
  // Filled with 0xFF so that the zero expected below must have been written by GetCacheItem; a
  // zeroed struct would pass even if the call did nothing. The query also runs before any Init or
  // Start.
  std::memset(&q, 0xFF, sizeof(q));
  FakeScanFileInfo file(DigestFromNumber(9));
  a->GetCacheItem(&file, 3, &q);
  EXPECT_EQ(q.hitTypes, 0u);
  DestroyObject(kId, a);
  DestroyObject(kId, b);
}

// ---- A host's whole lifecycle through a loaded copy --------------------------------

class HostLifecycle : public ::testing::Test {
 protected:
  // Replaces the whole rule file with one black and one white entry. The level is text here and
  // comes back as a number: "2" is matched as 2u.
  void WriteRules(const FakeScanFileInfo& black, const char* level, const FakeScanFileInfo& white) {
    UQ::Test::RuleDocument doc;
    doc.AddBlack({{"md5", HexOf(black.digest())}, {"sec", "3"}, {"dan", level}, {"name", "Trojan.Lib"}});
    doc.AddWhite({{"md5", HexOf(white.digest())}});
    UQ::Test::WriteRuleFile(sandbox.Path("lib/Data/BC01.data"), doc.Text());
  }
  // Writes a library data file that lists just this one digest, under the given version.
  void WriteHotLibrary(uint64_t version, const FakeScanFileInfo& white) {
    UQ::Test::DataFileFields fields;
    fields.version = version;
    UQ::Test::WriteDataFile(sandbox.Path("lib/Data/BE01.data"), fields,
                            UQ::Test::LibraryContent({white.digest()}, {}));
  }

  void SetUp() override { sandbox.MakeDir("lib/Data"); }

  UQ::Test::Sandbox sandbox;
  // Four distinct digests, so an answer for one file cannot come from another's entry.
  FakeScanFileInfo fileA{DigestFromNumber(11)};
  FakeScanFileInfo fileB{DigestFromNumber(12)};
  FakeScanFileInfo fileC{DigestFromNumber(13)};
  FakeScanFileInfo fileD{DigestFromNumber(14)};
};

TEST_F(HostLifecycle, RulesCacheSaveReloadThroughLoadedCopy) {
  WriteRules(fileA, "2", fileB);
  UQ::Test::LoadedLibrary lib = UQ::Test::LoadLibraryCopy(sandbox.Path("lib"));
  ASSERT_NE(lib.module, nullptr);

  IAntiVirusCache* av = nullptr;
  ASSERT_TRUE(lib.create(kId, &av));
  av->Init();
  av->Start();

  MatchResult r{};
  ASSERT_TRUE(av->MatchMd5(&fileA, &r));
  EXPECT_EQ(r.category, kCategoryDanger);
  EXPECT_EQ(r.level, 2u);
  EXPECT_STREQ(r.name, "Trojan.Lib");
  EXPECT_TRUE(av->MatchMd5(&fileB, &r));
  EXPECT_EQ(r.category, kCategoryWhite);
  EXPECT_FALSE(av->MatchMd5(&fileC, &r));

  // Store verdicts, save, and find them again in a fresh object.
  MatchResult white{};
  white.category = kCategoryWhite;
  // Stored under both scan types, while fileA below is stored under ScanType2 alone. The later
  // lookups both ask with 3 and must get back only the types that were stored.
  av->SetCacheItem(&fileB, 3, &white);
  MatchResult danger{};
  danger.category = kCategoryDanger;
  danger.level = 2;
  std::strcpy(danger.name, "Trojan.Lib");
  av->SetCacheItem(&fileA, ScanType2, &danger);
  av->Stop();
  av->SaveCache();
  av->Uninit();
  lib.destroy(kId, av);
  EXPECT_TRUE(sandbox.Exists("appdata/VexoAvScan/WScanCache"));
  EXPECT_TRUE(sandbox.Exists("appdata/VexoAvScan/BScanCache"));

  av = nullptr;
  ASSERT_TRUE(lib.create(kId, &av));
  av->Init();
  av->Start();
  CacheQueryResult q{};
  av->GetCacheItem(&fileB, 3, &q);
  EXPECT_EQ(q.hitTypes, 3u);
  av->GetCacheItem(&fileA, 3, &q);
  EXPECT_EQ(q.hitTypes, ScanType2);
  EXPECT_EQ(q.type2Result.category, kCategoryDanger);
  EXPECT_STREQ(q.type2Result.name, "Trojan.Lib");

  // A new rule file takes effect on Reload(2) only.
  WriteRules(fileC, "1", fileD);
  EXPECT_FALSE(av->MatchMd5(&fileC, &r));
  av->Reload(2);
  EXPECT_TRUE(av->MatchMd5(&fileC, &r));
  EXPECT_EQ(r.level, 1u);
  // The reload replaces the set instead of adding to it: fileA was listed only in the first rule
  // file.
  EXPECT_FALSE(av->MatchMd5(&fileA, &r));

  // New library data is merged on Reload with bit 0x8 or 0x4.
  av->GetCacheItem(&fileC, ScanType2, &q);
  // The miss beforehand proves that the hit after Reload comes from the library data, since fileC
  // was never passed to SetCacheItem.
  EXPECT_EQ(q.hitTypes, 0u);
  WriteHotLibrary(5, fileC);
  av->Reload(0x8);
  av->GetCacheItem(&fileC, ScanType2, &q);
  EXPECT_EQ(q.hitTypes, ScanType2);
  WriteHotLibrary(6, fileD);
  av->Reload(0x4);
  av->GetCacheItem(&fileD, ScanType2, &q);
  EXPECT_EQ(q.hitTypes, ScanType2);

  av->Stop();
  av->Uninit();
  lib.destroy(kId, av);
}

}  // namespace
}  // namespace UQ
