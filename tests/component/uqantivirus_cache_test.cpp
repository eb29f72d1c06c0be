// The component through its interface: states and gates, the white/black
// pairing of cache operations, hit data, and the rule set holder.
#include "component/uqantivirus_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "cache/uqavcacheimpl.h"
#include "support/fake_scan_file_info.h"
#include "support/log_capture.h"
#include "support/rule_document.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using UQ::Test::DigestFromNumber;
using UQ::Test::FakeScanFileInfo;
using UQ::Test::Verdict;

const MatchResult kWhite = Verdict(kCategoryWhite);
// kRisk and kDanger differ in category, level and name, so a test that stores one of them per scan
// type can tell from the answer which half came back.
const MatchResult kRisk = Verdict(kCategoryRisk, 2, "Adware.Gen");
const MatchResult kDanger = Verdict(kCategoryDanger, 1, "Trojan.Gen");

// Looks at raw bytes rather than fields, so bytes left over behind the end of a short verdict name
// count as a failure too. The caller must pass at least n readable bytes; n of 0 gives true.
bool IsAllZero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// A query pre-filled with garbage, so that "comes back zero" is a real check.
CacheQueryResult Garbage() {
  CacheQueryResult q;
  // A call that returns without writing its output leaves hitTypes at 0xA5A5A5A5, which no
  // comparison in these tests accepts.
  std::memset(&q, 0xA5, sizeof(q));
  return q;
}

// The component is built but not initialised. Each test calls Run() when it needs a running one,
// so that others can first check the behaviour before Init.
class ComponentTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the sandbox folders still exist while the component
  // shuts down. It also runs for tests that never called Init and for one that already called
  // Uninit, so Uninit must accept both.
  ~ComponentTest() override { component.Uninit(); }

  // The order matters: Init leaves the component stopped, and without Start the lookups come back
  // zero.
  void Run() {
    component.Init();
    component.Start();
  }
  CacheQueryResult Get(IScanFileInfo* f, uint32_t types) {
    CacheQueryResult q = Garbage();
    component.GetCacheItem(f, types, &q);
    return q;
  }
  // Unlike Get, this counts as a use of the entry: it raises hitCount and refreshes lastHitTime.
  // Tests that check hit data must choose between the two with care.
  CacheQueryResult Scan(IScanFileInfo* f, uint32_t types) {
    CacheQueryResult q = Garbage();
    component.ScanMatchCache(f, types, &q);
    return q;
  }
  // Valid only between Init and Uninit. Outside that span cacheForTesting() returns null and this
  // would dereference it.
  UQAvCacheImpl& cache() { return *component.cacheForTesting(); }
  // Points at the live entry inside the table, or is null when the digest has none. Call it again
  // after each store or delete instead of keeping the pointer, since those operations can remove
  // the entry.
  WhiteCacheEntry* White(const FakeScanFileInfo& f) {
    auto it = cache().whiteCacheForTesting().find(Md5Key::FromDigest(f.digest().data()));
    return it == cache().whiteCacheForTesting().end() ? nullptr : &it->second;
  }
  BlackCacheEntry* Black(const FakeScanFileInfo& f) {
    auto it = cache().blackCacheForTesting().find(Md5Key::FromDigest(f.digest().data()));
    return it == cache().blackCacheForTesting().end() ? nullptr : &it->second;
  }

  UQ::Test::Sandbox sandbox;  // before the component: its cache files live in the sandbox
  UQAntiVirusCache component;
  FakeScanFileInfo fileA{DigestFromNumber(1)};
  FakeScanFileInfo fileB{DigestFromNumber(2)};
};

// ---- States and gates -----------------------------------------------------------

TEST_F(ComponentTest, States_OnlyRunningComponentAnswers) {
  // The two expectations are separate because they test different things: `answers` needs an open
  // gate and the stored entry, `matchWritesDefault` only the open gate. They differ in the last
  // row alone.
  struct Case {
    const char* state;
    std::function<void(UQAntiVirusCache&)> enter;  // runs after a white entry for fileA was stored
    bool answers;
    bool matchWritesDefault;  // MatchMd5 zeroes `result` (the gate passed, no rule set hit)
  };
  const Case kCases[] = {
      {"running", [](UQAntiVirusCache&) {}, true, true},
      {"stopped", [](UQAntiVirusCache& c) { c.Stop(); }, false, false},
      {"switched off", [](UQAntiVirusCache& c) { c.SetCacheSwitch(false); }, false, false},
      {"switched off and on",
       [](UQAntiVirusCache& c) {
         // Switching off hides the stored entry but does not drop it, and switching on again needs
         // no new Start.
         c.SetCacheSwitch(false);
         c.SetCacheSwitch(true);
       },
       true, true},
      {"initialised again", [](UQAntiVirusCache& c) { c.Init(); }, false, false},
      {"initialised again, started",
       [](UQAntiVirusCache& c) {
         // A second Init stops the component but keeps its entries: nothing was saved to a file,
         // yet the white verdict is answered again after Start.
         c.Init();
         c.Start();
       },
       true, true},
      {"uninitialised", [](UQAntiVirusCache& c) { c.Uninit(); }, false, false},
      {"uninitialised, started",
       [](UQAntiVirusCache& c) {
         // Uninit drops the cache, and Start opens the gate without creating a new one. The lookup
         // therefore finds nothing, while MatchMd5 gets past the gate and zeroes its result.
         c.Uninit();
         c.Start();
       },
       false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.state);
    // Hides the fixture's component of the same name, which stays uninitialised throughout this
    // test.
    UQAntiVirusCache component;  // no cache file is saved, so each case starts empty
    component.Init();
    component.Start();
    component.SetCacheItem(&fileA, 3, &kWhite);
    c.enter(component);

    CacheQueryResult q = Garbage();
    // A refused lookup still zeroes the whole query, so callers never read stale bytes. MatchMd5
    // below behaves differently when the gate is closed.
    component.GetCacheItem(&fileA, 3, &q);
    EXPECT_EQ(q.hitTypes, c.answers ? 3u : 0u);
    if (!c.answers) {
      EXPECT_TRUE(IsAllZero(&q, sizeof(q)));
    }

    // No rule matches fileA, so MatchMd5 returns false in every row and the return value cannot
    // show the state of the gate. The fill can: a closed gate leaves the 0x5A bytes alone, an open
    // one overwrites them with zeros.
    MatchResult r;
    std::memset(&r, 0x5A, sizeof(r));
    EXPECT_FALSE(component.MatchMd5(&fileA, &r));
    EXPECT_EQ(IsAllZero(&r, sizeof(r)), c.matchWritesDefault);
    component.Uninit();
  }
}

TEST_F(ComponentTest, BeforeInit_NothingWorksAndNothingCrashes) {
  CacheQueryResult q = Scan(&fileA, 3);
  EXPECT_TRUE(IsAllZero(&q, sizeof(q)));
  // With nothing initialised, both calls must return without creating a cache or a rule set
  // holder, which the last two checks confirm.
  component.Reload(0xF);
  component.SaveCache();
  component.Start();  // started without a cache or a rule set
  component.SetCacheItem(&fileA, 3, &kWhite);
  component.DeleteCacheItem(&fileA, 3);
  q = Get(&fileA, 3);
  EXPECT_TRUE(IsAllZero(&q, sizeof(q)));
  MatchResult r;
  std::memset(&r, 0x5A, sizeof(r));
  // Start has opened the gate, so the result is zeroed even though there is no rule set to match
  // against.
  EXPECT_FALSE(component.MatchRules(&fileA, &r));
  EXPECT_TRUE(IsAllZero(&r, sizeof(r)));
  EXPECT_EQ(component.cacheForTesting(), nullptr);
  EXPECT_EQ(component.retiredRuleSetCountForTesting(), 0u);
}

TEST_F(ComponentTest, TypesWithoutScanBits_TouchNothing) {
  Run();
  component.SetCacheItem(&fileA, 3, &kWhite);
  // None of these values has bit 1 or 2 set: 0xFFFFFFFC & 3 is 0. If the upper bits counted,
  // storing kDanger or deleting would remove fileA's white entry.
  for (uint32_t types : {0u, 4u, 0xFFFFFFFCu}) {
    CacheQueryResult q = Scan(&fileA, types);
    EXPECT_TRUE(IsAllZero(&q, sizeof(q))) << types;
    component.SetCacheItem(&fileB, types, &kWhite);
    component.SetCacheItem(&fileA, types, &kDanger);
    component.DeleteCacheItem(&fileA, types);
  }
  // The 1 is the hit counted when the entry was created; a scan that got through would have raised
  // it.
  EXPECT_EQ(White(fileA)->hitCount.Load(), 1u);
  EXPECT_EQ(White(fileB), nullptr);
  EXPECT_EQ(Black(fileA), nullptr);
}

TEST_F(ComponentTest, NullArguments_AreRefused) {
  Run();
  CacheQueryResult q = Garbage();
  // The output is valid, so it must be zeroed although the file is null. The calls after it have
  // no usable output or input and must simply return.
  component.ScanMatchCache(nullptr, 3, &q);
  EXPECT_TRUE(IsAllZero(&q, sizeof(q)));
  component.ScanMatchCache(&fileA, 3, nullptr);
  component.GetCacheItem(&fileA, 3, nullptr);
  component.SetCacheItem(&fileA, 3, nullptr);
  component.SetCacheItem(nullptr, 3, &kWhite);
  component.DeleteCacheItem(nullptr, 3);
  EXPECT_FALSE(component.MatchMd5(&fileA, nullptr));

  MatchResult r;
  std::memset(&r, 0x5A, sizeof(r));
  EXPECT_FALSE(component.MatchMd5(nullptr, &r));
  EXPECT_TRUE(IsAllZero(&r, sizeof(r)));
  EXPECT_EQ(cache().whiteCacheForTesting().size() + cache().blackCacheForTesting().size(), 0u);
}

// ---- Storing verdicts ---------------------------------------------------------------

TEST_F(ComponentTest, SetWhite_NewEntry_RemovesBlack) {
  Run();
  component.SetCacheItem(&fileA, 3, &kDanger);
  ASSERT_NE(Black(fileA), nullptr);
  // The black entry covered both types and the white store names only type 2, yet the whole black
  // entry goes. Type 1 is then answered by neither table, so asking for 3 gives only ScanType2.
  component.SetCacheItem(&fileA, ScanType2, &kWhite);
  EXPECT_EQ(Black(fileA), nullptr);
  CacheQueryResult q = Get(&fileA, 3);
  EXPECT_EQ(q.hitTypes, ScanType2);
  EXPECT_EQ(q.type2Result.category, kCategoryWhite);
  EXPECT_TRUE(IsAllZero(&q.type1Result, sizeof(q.type1Result)));
}

TEST_F(ComponentTest, SetWhite_Repeated_WidensAndLeavesBlackAlone) {
  Run();
  component.SetCacheItem(&fileA, ScanType1, &kWhite);
  // A black entry next to the white one (as the library merge can leave it).
  cache().SetBlackCacheItem(&fileA, ScanType2, &kRisk);
  // A white entry is already present, so this store only adds its type bits, 1 | 2 = 3, and does
  // not go on to remove the black entry.
  component.SetCacheItem(&fileA, ScanType2, &kWhite);
  EXPECT_EQ(White(fileA)->types.Load(), ScanType1 | ScanType2);
  EXPECT_NE(Black(fileA), nullptr);
  // The white cache answers first; black is not consulted after a white hit.
  CacheQueryResult q = Scan(&fileA, 3);
  EXPECT_EQ(q.hitTypes, 3u);
  EXPECT_EQ(q.type2Result.category, kCategoryWhite);
  // Still the count from its creation: the white answer ended the scan before the black entry was
  // touched.
  EXPECT_EQ(Black(fileA)->hitCount.Load(), 1u);
}

TEST_F(ComponentTest, SetBlack_RemovesWhiteAndStoresHalvesPerType) {
  Run();
  component.SetCacheItem(&fileA, 3, &kWhite);
  // A black verdict for one type removes the white entry for both. The kRisk store that follows
  // adds the other half to the same black entry and leaves the kDanger half as it was.
  component.SetCacheItem(&fileA, ScanType2, &kDanger);
  EXPECT_EQ(White(fileA), nullptr);
  component.SetCacheItem(&fileA, ScanType1, &kRisk);

  CacheQueryResult q = Get(&fileA, ScanType1);
  EXPECT_EQ(q.hitTypes, ScanType1);
  EXPECT_EQ(q.type1Result.category, kCategoryRisk);
  EXPECT_EQ(q.type1Result.level, 2u);
  EXPECT_STREQ(q.type1Result.name, "Adware.Gen");
  EXPECT_TRUE(IsAllZero(&q.type2Result, sizeof(q.type2Result)));

  q = Get(&fileA, 3);
  EXPECT_EQ(q.hitTypes, 3u);
  EXPECT_EQ(q.type2Result.category, kCategoryDanger);
  EXPECT_STREQ(q.type2Result.name, "Trojan.Gen");
}

TEST_F(ComponentTest, SetCategoryZero_RemovesBoth) {
  Run();
  component.SetCacheItem(&fileA, 3, &kWhite);
  // Goes to the cache directly, because the component's own SetCacheItem would remove the white
  // entry while storing a black one.
  cache().SetBlackCacheItem(&fileA, 3, &kRisk);
  const MatchResult none = Verdict(kCategoryNone);
  // Only type 1 is named, but both entries, each stored for types 3, must disappear completely.
  component.SetCacheItem(&fileA, ScanType1, &none);
  EXPECT_EQ(White(fileA), nullptr);
  EXPECT_EQ(Black(fileA), nullptr);
  CacheQueryResult q = Get(&fileA, 3);
  EXPECT_TRUE(IsAllZero(&q, sizeof(q)));
}

TEST_F(ComponentTest, Delete_RemovesWholeEntry) {
  Run();
  component.SetCacheItem(&fileA, 3, &kWhite);
  component.SetCacheItem(&fileB, 3, &kDanger);
  // One shared type bit is enough: the entry holds 3, the call passes 1, and 3 & 1 is not zero, so
  // type 2 is forgotten as well.
  component.DeleteCacheItem(&fileA, ScanType1);
  component.DeleteCacheItem(&fileB, ScanType2);
  EXPECT_EQ(Get(&fileA, 3).hitTypes, 0u);
  EXPECT_EQ(Get(&fileB, 3).hitTypes, 0u);
  EXPECT_EQ(cache().whiteCacheForTesting().size() + cache().blackCacheForTesting().size(), 0u);
}

TEST_F(ComponentTest, VerdictName_ThirtyTwoBytesWithoutNul_StoredAsThirtyOnePlusNul) {
  Run();
  MatchResult v = Verdict(kCategoryDanger, 2);
  // Fills all 32 bytes, leaving no terminator. The store has to cut the name to 31 characters, or
  // reading the answer as a C string would run past the array.
  std::memset(v.name, 'Q', sizeof(v.name));
  component.SetCacheItem(&fileA, ScanType2, &v);
  CacheQueryResult q = Scan(&fileA, ScanType2);
  EXPECT_EQ(q.type2Result.name[31], '\0');
  EXPECT_EQ(std::string(q.type2Result.name), std::string(31, 'Q'));
}

// ---- Hit data ---------------------------------------------------------------------

TEST_F(ComponentTest, ScanCountsHits_GetDoesNot) {
  Run();
  component.SetCacheItem(&fileA, 3, &kWhite);
  component.SetCacheItem(&fileB, 3, &kRisk);
  // A time far in the past, so that any refresh is visible. Creation already set the field to a
  // recent time, which a scan within the same second might not change.
  White(fileA)->lastHitTime.Store(7);
  Black(fileB)->lastHitTime.Store(7);

  Get(&fileA, 3);
  Get(&fileB, 3);
  EXPECT_EQ(White(fileA)->hitCount.Load(), 1u);
  EXPECT_EQ(Black(fileB)->hitCount.Load(), 1u);
  EXPECT_EQ(White(fileA)->lastHitTime.Load(), 7u);

  // Taken before the scans as a lower bound. The clock counts whole seconds, so a scan may store
  // this same value, hence the comparison with GE.
  const uint32_t before = static_cast<uint32_t>(Platform::CurrentTimeSeconds());
  EXPECT_EQ(Scan(&fileA, 3).hitTypes, 3u);
  EXPECT_EQ(Scan(&fileB, 3).hitTypes, 3u);
  // White counts 1 for creation plus 2 for the two types answered, giving 3. Black counts 1 plus 1
  // for the whole lookup, giving 2.
  EXPECT_EQ(White(fileA)->hitCount.Load(), 3u);  // one per type answered
  EXPECT_EQ(Black(fileB)->hitCount.Load(), 2u);  // once per lookup
  EXPECT_GE(White(fileA)->lastHitTime.Load(), before);
  EXPECT_GE(Black(fileB)->lastHitTime.Load(), before);
}

TEST_F(ComponentTest, ZeroDigest_StoresNothing) {
  Run();
  FakeScanFileInfo zero;
  // Both kinds of verdict are tried because they go to separate tables.
  component.SetCacheItem(&zero, 3, &kWhite);
  component.SetCacheItem(&zero, 3, &kDanger);
  EXPECT_EQ(cache().whiteCacheForTesting().size() + cache().blackCacheForTesting().size(), 0u);
  EXPECT_EQ(Scan(&zero, 3).hitTypes, 0u);
}

// ---- Rule sets ----------------------------------------------------------------------

TEST_F(ComponentTest, Reload_FreesEachReplacedSetThatNoMatchReads) {
  component.Reload(2);  // before Init: no holder, nothing happens
  EXPECT_EQ(component.retiredRuleSetCountForTesting(), 0u);
  Run();
  MatchResult r{};
  for (int i = 0; i < 3; ++i) {
    component.Reload(2);
    // Each reload replaces the current set. With no match running, the old one is freed at once
    // instead of waiting on the retired list, so the count stays 0 on every pass.
    EXPECT_EQ(component.retiredRuleSetCountForTesting(), 0u);
    EXPECT_FALSE(component.MatchMd5(&fileA, &r));  // the new (empty) set answers
  }
  component.Reload(0x8);  // library data only
  // The fixture's destructor calls Uninit a second time after this.
  component.Uninit();
  EXPECT_EQ(component.retiredRuleSetCountForTesting(), 0u);
  EXPECT_EQ(component.cacheForTesting(), nullptr);
}

// Stopped and switched off, the component still saves and reloads: the host
// saves after Stop, and an update may arrive while scanning is paused.
TEST(ComponentStates, SaveAndReloadIgnoreStartStopAndTheSwitch) {
  UQ::Test::Sandbox sandbox;
  UQAntiVirusCache component(sandbox.MakeLocations());
  component.Init();
  component.Start();
  FakeScanFileInfo file{DigestFromNumber(7)};
  // A black verdict, so the file to look for after the save is BScanCache.
  component.SetCacheItem(&file, ScanType1, &kRisk);
  component.Stop();
  component.SetCacheSwitch(false);
  component.SaveCache();
  EXPECT_TRUE(sandbox.Exists("appdata/VexoAvScan/BScanCache"));
  // Written only after Init, so the rule can reach the component through the Reload below and in
  // no other way.
  UQ::Test::RuleDocument rules;
  rules.AddBlack({{"md5", UQ::Test::HexOf(file.digest())}, {"sec", "3"}, {"dan", "1"}, {"name", "Late"}});
  UQ::Test::WriteRuleFile(sandbox.Path("data/BC01.data"), rules.Text());
  component.Reload(kReloadRules);
  // Both calls are needed, since Stop and the switch each close the gate on their own.
  component.SetCacheSwitch(true);
  component.Start();
  MatchResult r{};
  EXPECT_TRUE(component.MatchMd5(&file, &r));  // the set loaded while stopped
  EXPECT_STREQ(r.name, "Late");
  component.Uninit();
}

// ---- Locations ---------------------------------------------------------------------

// Folders passed in replace both the data folder beside the program and the
// application-data folder of the environment.
TEST(ComponentLocations, RulesAndCacheFilesUseTheFoldersPassedIn) {
  UQ::Test::Sandbox sandbox;
  sandbox.MakeDir("data");
  UQ::Test::RuleDocument rules;
  rules.AddBlack(
      {{"md5", UQ::Test::HexOf(DigestFromNumber(1))}, {"sec", "3"}, {"dan", "1"}, {"name", "Listed"}});
  UQ::Test::WriteRuleFile(sandbox.Path("data/BC01.data"), rules.Text());
  FakeScanFileInfo listed{DigestFromNumber(1)};
  {
    UQAntiVirusCache component(
        std::make_shared<FixedLocations>(sandbox.WinPath("data"), sandbox.WinPath("caches")));
    component.Init();
    component.Start();
    MatchResult r{};
    EXPECT_TRUE(component.MatchMd5(&listed, &r));
    EXPECT_STREQ(r.name, "Listed");
    component.SetCacheItem(&listed, ScanType1, &kRisk);
    component.SaveCache();
    component.Uninit();
  }
  // Only a black verdict was stored, yet the white file is expected too: a save writes both
  // tables, even an empty one.
  EXPECT_TRUE(sandbox.Exists("caches/WScanCache"));
  EXPECT_TRUE(sandbox.Exists("caches/BScanCache"));
  EXPECT_FALSE(sandbox.Exists("appdata/VexoAvScan"));
}

// ---- Boundary ------------------------------------------------------------------------

// A host whose calls throw: each operation answers as a refusal, and the
// exception leaves one level-3 record that names the operation.
TEST(ComponentBoundary, HostThatThrows_OperationRefusesAndLogsItsName) {
  UQ::Test::Sandbox sandbox;
  sandbox.MakeDir("data");
  UQ::Test::RuleDocument rules;
  // A rule on the file name gives MatchRules a reason to call the host; with no rules it might
  // finish without reaching a call that throws.
  rules.AddRule({{"exp", "n"}, {"sec", "3"}, {"dan", "1"}, {"name", "Rule"}}, {"n|FileName|a.exe"});
  UQ::Test::WriteRuleFile(sandbox.Path("data/BC01.data"), rules.Text());
  UQAntiVirusCache component(sandbox.MakeLocations());
  component.Init();
  component.Start();
  UQ::Test::ThrowingScanFileInfo file;
  MatchResult result = kRisk;
  CacheQueryResult query = Garbage();
  // `refused` runs after `call` and reads the shared result and query by reference, so it sees
  // what that one operation left behind.
  struct Row {
    const char16_t* operation;
    std::function<void()> call;
    std::function<bool()> refused;
  };
  const Row rows[] = {
      {u"UQ::UQAntiVirusCache::MatchMd5", [&] { EXPECT_FALSE(component.MatchMd5(&file, &result)); },
       [&] { return IsAllZero(&result, sizeof(result)); }},
      {u"UQ::UQAntiVirusCache::MatchRules", [&] { EXPECT_FALSE(component.MatchRules(&file, &result)); },
       [&] { return IsAllZero(&result, sizeof(result)); }},
      {u"UQ::UQAntiVirusCache::ScanMatchCache", [&] { component.ScanMatchCache(&file, 3, &query); },
       [&] { return IsAllZero(&query, sizeof(query)); }},
      {u"UQ::UQAntiVirusCache::GetCacheItem", [&] { component.GetCacheItem(&file, 3, &query); },
       [&] { return IsAllZero(&query, sizeof(query)); }},
      {u"UQ::UQAntiVirusCache::SetCacheItem", [&] { component.SetCacheItem(&file, 3, &kRisk); },
       [&] { return component.cacheForTesting()->blackCacheForTesting().empty(); }},
      {u"UQ::UQAntiVirusCache::DeleteCacheItem", [&] { component.DeleteCacheItem(&file, 3); },
       [] { return true; }},
  };
  for (const Row& row : rows) {
    const std::u16string operation = row.operation;
    // Copying each char16_t into a char is enough here because the operation names are plain
    // ASCII.
    SCOPED_TRACE(std::string(operation.begin(), operation.end()));
    // Both outputs start non-zero again for every row; otherwise zeros left by an earlier row
    // would let a later operation pass without writing anything.
    result = kRisk;
    query = Garbage();
    // Created anew in each pass, so the count of exactly one record below belongs to this row's
    // call alone.
    UQ::Test::LogCapture capture(LogLevelError);
    row.call();
    EXPECT_TRUE(row.refused());
    EXPECT_EQ(capture.Count(), 1u);
    EXPECT_TRUE(capture.Has(LogLevelError, operation, 90,
                            operation + u" stopped by an exception; the call answers as a refusal"));
  }
  component.Uninit();
}

}  // namespace
}  // namespace UQ
