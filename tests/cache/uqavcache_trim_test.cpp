// Trimming: expiry by age, then size trimming by worth down to the budget.
// The passes run on a fixed clock through TrimTables; the configuration file
// and the save are exercised through TrimCaches in a child whose data folder
// is a sandbox.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cache/cache_test_entries.h"
#include "cache/cachetrim.h"
#include "cache/uqavcacheimpl.h"
#include "platform/platform.h"
#include "support/datafile_producer.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using namespace Test;

constexpr int64_t kNow = 1700000000;
constexpr uint32_t kDay = 86400;

CacheConfig Config(uint32_t validDuration, uint32_t maxSize, uint32_t reserveRate, uint32_t baseValue = 0) {
  CacheConfig c;
  c.validDuration = validDuration;
  c.maxSize = maxSize;
  c.reserveRate = reserveRate;
  c.baseValue = baseValue;
  return c;
}

uint32_t Ago(int64_t seconds) { return uint32_t(kNow - seconds); }

TEST(CacheTrimTest, ExpiryPass_DropsEntriesMoreThanValidDaysOld_InBothTables) {
  OwnedCache c;
  const struct {
    uint64_t n;
    int64_t age;
    bool survives;
  } entries[] = {
      {1, 0, true},
      {2, 2 * kDay, true},      // exactly validDuration whole days
      {3, 3 * kDay - 1, true},  // not yet a third whole day
      {4, 3 * kDay, false},     // one day more
      {5, 400 * int64_t(kDay), false},
      {6, -50 * int64_t(kDay), true},  // ahead of the clock: not expired (and now stamped now)
  };
  for (const auto& e : entries) {
    PutWhite(c.impl, KeyOf(e.n), 1, 2, Ago(e.age));
    PutBlack(c.impl, KeyOf(100 + e.n), 2, 2, Ago(e.age));
  }
  ASSERT_TRUE(TrimTables(c.white(), c.black(), Config(2, 100, 50), kNow).ok());
  for (const auto& e : entries) {
    EXPECT_EQ(c.white().count(KeyOf(e.n)), e.survives ? 1u : 0u) << e.n;
    EXPECT_EQ(c.black().count(KeyOf(100 + e.n)), e.survives ? 1u : 0u) << e.n;
  }
  // Survivors keep their values, and the rebuilt tables take erases again.
  EXPECT_EQ(c.white().find(KeyOf(2))->second.lastHitTime.Load(), Ago(2 * kDay));
  EXPECT_TRUE(Erase(c.white(), KeyOf(1)));
  EXPECT_TRUE(Erase(c.black(), KeyOf(101)));
}

// 37,442 white and 2 black entries account exactly 1 MiB.
constexpr int kExactWhite = 37442;

TEST(CacheTrimTest, SizeCheck_TotalAtMaxSizeKeepsAll_AboveItTrimsToTheBudget) {
  const struct {
    const char* name;
    int extraWhite;
    CacheConfig config;
    size_t whiteLeft, blackLeft;
  } cases[] = {
      {"exactly maxSize MiB: no trimming", 0, Config(1, 1, 0), kExactWhite, 2},
      {"one entry more, reserve 0: all dropped", 1, Config(1, 1, 0), 0, 0},
      {"no MaxSize and no ReserveRate: budget 0 drops all", 0, Config(1, 0, 0), 0, 0},
      {"maxSize 2 holds it all", 1, Config(1, 2, 0), kExactWhite + 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedCache cache;
    for (int i = 0; i < kExactWhite + c.extraWhite; ++i) PutWhite(cache.impl, KeyOf(i + 1), 1, 1, Ago(10));
    PutBlack(cache.impl, KeyOf(1, 7), 2, 1, Ago(10));
    PutBlack(cache.impl, KeyOf(2, 7), 2, 1, Ago(10));
    ASSERT_TRUE(TrimTables(cache.white(), cache.black(), c.config, kNow).ok());
    EXPECT_EQ(cache.white().size(), c.whiteLeft);
    EXPECT_EQ(cache.black().size(), c.blackLeft);
  }
}

TEST(CacheTrimTest, FortyThousandWhite_MaxSize1Reserve50_Keeps18725BestScored) {
  OwnedCache c;
  for (uint32_t i = 0; i < 40000; ++i) PutWhite(c.impl, KeyOf(i + 1), 1, i + 1, Ago(60));
  ASSERT_TRUE(TrimTables(c.white(), c.black(), Config(1, 1, 50), kNow).ok());
  ASSERT_EQ(c.white().size(), 18725u);  // 18,725 x 28 = 524,300 >= 524,288
  uint32_t lowest = 0xFFFFFFFFu;
  for (const auto& item : c.white()) lowest = std::min(lowest, item.second.hitCount.Load());
  EXPECT_EQ(lowest, 40000u - 18725 + 1);
}

// A stamp days ahead, left by a clock since set back, counts as now: it
// neither outranks entries with more hits nor keeps its entry young for good.
TEST(CacheTrimTest, StampFarAhead_RanksAsNow) {
  OwnedCache c;
  // 37,449 fillers with 3 hits; the budget keeps 375 of them and nothing
  // with 2 hits, however far ahead its stamp.
  for (int i = 0; i < 37449; ++i) PutWhite(c.impl, KeyOf(i + 1), 1, 3, Ago(5));
  PutWhite(c.impl, KeyOf(1, 9), 1, 2, uint32_t(kNow + 2 * kDay));
  PutWhite(c.impl, KeyOf(2, 9), 1, 3, uint32_t(kNow + 1));  // within the lead: a shade above the fillers
  ASSERT_TRUE(TrimTables(c.white(), c.black(), Config(1, 1, 1), kNow).ok());
  EXPECT_EQ(c.white().count(KeyOf(1, 9)), 0u);
  EXPECT_EQ(c.white().count(KeyOf(2, 9)), 1u);
  EXPECT_EQ(c.white().size(), 375u);
}

// Trimming restamps a stamp further ahead than the lead to now, also when
// it has nothing else to do, so that an entry never hit again after the
// clock was set back expires once its valid duration has passed.
TEST(CacheTrimTest, StampFarAhead_IsRestampedNow_ThenExpires) {
  OwnedCache c;
  const struct {
    uint64_t n;
    uint32_t stamp, restamped;
  } entries[] = {
      {1, uint32_t(kNow + 10 * int64_t(kDay)), uint32_t(kNow)},
      {2, uint32_t(kNow + kStampLeadSeconds + 1), uint32_t(kNow)},
      {3, uint32_t(kNow + kStampLeadSeconds), uint32_t(kNow + kStampLeadSeconds)},
      {4, Ago(100), Ago(100)},
  };
  for (const auto& e : entries) {
    PutWhite(c.impl, KeyOf(e.n), 1, 2, e.stamp);
    PutBlack(c.impl, KeyOf(100 + e.n), 2, 2, e.stamp);
  }
  ASSERT_TRUE(TrimTables(c.white(), c.black(), Config(1, 100, 50), kNow).ok());
  for (const auto& e : entries) {
    ASSERT_EQ(c.white().count(KeyOf(e.n)), 1u) << e.n;
    ASSERT_EQ(c.black().count(KeyOf(100 + e.n)), 1u) << e.n;
    EXPECT_EQ(c.white().find(KeyOf(e.n))->second.lastHitTime.Load(), e.restamped) << e.n;
    EXPECT_EQ(c.black().find(KeyOf(100 + e.n))->second.lastHitTime.Load(), e.restamped) << e.n;
  }
  // Three days later, with a valid duration of one day, all of them have
  // expired, the entry once stamped ten days ahead too.
  ASSERT_TRUE(TrimTables(c.white(), c.black(), Config(1, 100, 50), kNow + 3 * kDay).ok());
  EXPECT_EQ(c.white().size(), 0u);
  EXPECT_EQ(c.black().size(), 0u);
}

// Fillers score 10; the key K is in both caches with the given hit counts.
struct BothCachesResult {
  size_t fillersLeft;
  bool whiteK, blackK;
};
BothCachesResult TrimWithKeyInBoth(uint32_t whiteHits, uint32_t blackHits) {
  OwnedCache c;
  for (int i = 0; i < 37500; ++i) PutWhite(c.impl, KeyOf(i + 1), 1, 10, Ago(100));
  const Md5Key k = KeyOf(77, 77);
  PutWhite(c.impl, k, 2, whiteHits, Ago(100));
  PutBlack(c.impl, k, 2, blackHits, Ago(100));
  EXPECT_TRUE(TrimTables(c.white(), c.black(), Config(1, 1, 1), kNow).ok());  // budget 10,485 bytes
  return {c.white().size() - c.white().count(k), c.white().count(k) == 1, c.black().count(k) == 1};
}

TEST(CacheTrimTest, KeyInBothCaches_CountsAsWhite_AndPastTheBudgetLosesItsWhiteEntry) {
  // Both items of K rank first and add 28 each: 373 fillers fit after them
  // (with 100 for the black item only 370 would).
  const BothCachesResult first = TrimWithKeyInBoth(1000, 999);
  EXPECT_EQ(first.fillersLeft, 373u);
  EXPECT_TRUE(first.whiteK);
  EXPECT_TRUE(first.blackK);
  // The black item ranks last and is dropped: the white entry goes, the black one stays.
  const BothCachesResult last = TrimWithKeyInBoth(1000, 0);
  EXPECT_FALSE(last.whiteK);
  EXPECT_TRUE(last.blackK);
}

void FillForTrim(UQAvCacheImpl& c) {
  for (int i = 0; i < 60; ++i) PutWhite(c, KeyOf(i + 1), 1, uint32_t(i), Ago(i % 3 == 0 ? 9 * kDay : 10));
  for (int i = 0; i < 30; ++i) PutBlack(c, KeyOf(i + 1, 3), 2, uint32_t(i), Ago(i % 4 == 0 ? 9 * kDay : 10));
  Erase(c.whiteCacheForTesting(), KeyOf(2));  // a deleted bucket in the table that is trimmed
}

// Trimming erases in place: it takes no table memory, so no failing
// allocation can leave a table half trimmed.
TEST(CacheTrimTest, TakesNoTableMemory_SoMemoryRunningOutChangesNothing) {
  const struct {
    const char* name;
    CacheConfig config;
  } cases[] = {
      {"expiry only", Config(2, 100, 50)},
      {"expiry and size trimming", Config(2, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected;
    {
      OwnedCache trimmed;
      FillForTrim(trimmed.impl);
      ASSERT_TRUE(TrimTables(trimmed.white(), trimmed.black(), c.config, kNow).ok());
      expected = Describe(trimmed.impl);
    }
    const int failures = ForEachAllocationFailure<OwnedCache>(
        [&](OwnedCache& s) { FillForTrim(s.impl); },
        [&](OwnedCache& s) { return TrimTables(s.white(), s.black(), c.config, kNow).ok(); },
        [&](OwnedCache& s, bool failed, bool trimmed) {
          EXPECT_FALSE(failed);
          EXPECT_TRUE(trimmed);
          EXPECT_EQ(Describe(s.impl), expected);
        });
    EXPECT_EQ(failures, 0);
  }
}

// Erasing in place leaves the table with its bucket count and many deleted
// buckets; the save must still write a body the loader accepts, shrunk to
// the survivors.
TEST(CacheTrimTest, MostEntriesExpired_SavedFileReloadsWithTheSurvivorsOnly) {
  Sandbox sb;
  const std::shared_ptr<const Locations> at = sb.MakeLocations();
  WriteDataFile(
      sb.Path("data") + "/BB01.data", DataFileFields(),
      "<Root><CacheExpired><ValidDuration>2</ValidDuration><MaxSize>10</MaxSize></CacheExpired></Root>");
  const uint32_t now = uint32_t(Platform::CurrentTimeSeconds());
  constexpr int kWhite = 20000, kBlack = 2000;
  const auto survives = [](int i) { return i % 50 == 0; };
  size_t bucketsBefore = 0;
  {
    OwnedCache cache(at);
    for (int i = 1; i <= kWhite; ++i)
      PutWhite(cache.impl, KeyOf(i), 1, 1, survives(i) ? now : now - 9 * kDay);
    for (int i = 1; i <= kBlack; ++i)
      PutBlack(cache.impl, KeyOf(i, 4), 2, 1, survives(i) ? now : now - 9 * kDay);
    bucketsBefore = cache.white().bucket_count();
    LogCapture log(LogLevelError);
    cache.impl.SaveCacheToFile();
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_LT(cache.white().bucket_count(), bucketsBefore);
  }
  OwnedCache loaded(at);
  ASSERT_TRUE(loaded.impl.LoadCacheFiles().ok());
  EXPECT_EQ(loaded.white().size(), size_t(kWhite / 50));
  EXPECT_EQ(loaded.black().size(), size_t(kBlack / 50));
  for (int i = 50; i <= kWhite; i += 50) ASSERT_EQ(loaded.white().count(KeyOf(i)), 1u) << i;
  for (int i = 50; i <= kBlack; i += 50) ASSERT_EQ(loaded.black().count(KeyOf(i, 4)), 1u) << i;
  EXPECT_EQ(loaded.white().count(KeyOf(1)), 0u);
  EXPECT_EQ(loaded.black().count(KeyOf(1, 4)), 0u);
}

// ---- Through TrimCaches and SaveCacheToFile, with "BB01.data" in the data folder.

// An entry stored while the clock was ten days ahead and hit once the clock
// was set right ages from that hit: a save five days later with a valid
// duration of one day keeps nothing.
TEST(CacheTrimTest, ClockSetBack_EntryHitAtNow_ExpiresAtASaveFiveDaysLater) {
  Sandbox sb;
  const std::shared_ptr<const Locations> at = sb.MakeLocations();
  sb.MakeDir("appdata/VexoAvScan");
  const uint32_t now = uint32_t(Platform::CurrentTimeSeconds());
  {
    OwnedCache cache(at);
    PutWhite(cache.impl, KeyOf(1), 1, 1, now + 10 * kDay);
    PutBlack(cache.impl, KeyOf(2), 2, 1, now + 10 * kDay);
    CacheQueryResult q{};
    FakeScanFileInfo white(DigestFromNumber(1, 0x5eed)), black(DigestFromNumber(2, 0x5eed));
    ASSERT_TRUE(cache.impl.ScanMatchWhiteData(&white, 1, &q));
    ASSERT_TRUE(cache.impl.ScanMatchBlackData(&black, 2, &q));
    ASSERT_TRUE(TrimTables(cache.white(), cache.black(), Config(1, 10, 100), int64_t(now) + 5 * kDay).ok());
    EXPECT_EQ(cache.white().size(), 0u);
    EXPECT_EQ(cache.black().size(), 0u);
    cache.impl.SaveCacheToFile();
  }
  OwnedCache loaded(at);
  ASSERT_TRUE(loaded.impl.LoadCacheFiles().ok());
  EXPECT_EQ(loaded.white().size(), 0u);
  EXPECT_EQ(loaded.black().size(), 0u);
}

// An entry stamped ten days ahead and never hit again is written as now,
// with or without a configuration (the trimming also restamps it in
// memory), and so expires once its valid duration has passed.
TEST(CacheTrimTest, StampFarAhead_NeverHit_IsWrittenAsNow_ThenExpires) {
  Sandbox sb;
  const std::shared_ptr<const Locations> at = sb.MakeLocations();
  sb.MakeDir("appdata/VexoAvScan");
  const std::string config = sb.Path("data") + "/BB01.data";
  for (const bool configured : {false, true}) {
    SCOPED_TRACE(configured ? "configured" : "no configuration");
    std::remove(config.c_str());
    if (configured) {
      WriteDataFile(config, DataFileFields(),
                    "<Root><CacheExpired><ValidDuration>1</ValidDuration><MaxSize>10</MaxSize>"
                    "<ReserveRate>100</ReserveRate></CacheExpired></Root>");
    }
    const uint32_t before = uint32_t(Platform::CurrentTimeSeconds());
    const uint32_t ahead = before + 10 * kDay;
    {
      OwnedCache cache(at);
      PutWhite(cache.impl, KeyOf(1), 1, 1, ahead);
      PutBlack(cache.impl, KeyOf(2), 2, 1, ahead);
      cache.impl.SaveCacheToFile();
      const uint32_t inMemory = cache.white().find(KeyOf(1))->second.lastHitTime.Load();
      if (configured) {
        EXPECT_GE(inMemory, before);
        EXPECT_LT(inMemory, ahead);
      } else {
        EXPECT_EQ(inMemory, ahead);  // nothing trims without a configuration; only the file says now
      }
    }
    const uint32_t after = uint32_t(Platform::CurrentTimeSeconds());
    OwnedCache loaded(at);
    ASSERT_TRUE(loaded.impl.LoadCacheFiles().ok());
    ASSERT_EQ(loaded.white().count(KeyOf(1)), 1u);
    ASSERT_EQ(loaded.black().count(KeyOf(2)), 1u);
    for (uint32_t stamp : {loaded.white().find(KeyOf(1))->second.lastHitTime.Load(),
                           loaded.black().find(KeyOf(2))->second.lastHitTime.Load()}) {
      EXPECT_GE(stamp, before);
      EXPECT_LE(stamp, after);
    }
    ASSERT_TRUE(
        TrimTables(loaded.white(), loaded.black(), Config(1, 10, 100), int64_t(after) + 2 * kDay).ok());
    EXPECT_EQ(loaded.white().size(), 0u);
    EXPECT_EQ(loaded.black().size(), 0u);
  }
}

TEST(CacheTrimTest, TrimCaches_ConfigurationFromDataFolder) {
  Sandbox sb;
  const std::shared_ptr<const Locations> at = sb.MakeLocations();
  const std::string dataDir = sb.Path("data");
  const std::string config = dataDir + "/BB01.data";
  const uint32_t now = uint32_t(Platform::CurrentTimeSeconds());
  // 40,000 fresh white entries (1,120,000 bytes, above 1 MiB) with hit
  // counts 1 to 40,000, and an expired white and an expired black one.
  constexpr int kFresh = 40000;
  const struct {
    const char* name;
    const char* document;  // null: no file
    bool trimmed;
    size_t freshLeft;  // of kFresh
    bool expiredLeft;
    const char16_t* refusal = nullptr;  // the reason of the one error record, if any
    uint32_t headerSize = 80;           // of the container
  } cases[] = {
      {"no file", nullptr, false, kFresh, true},
      {"no CacheExpired", "<Root><Other/></Root>", false, kFresh, true, u"no CacheExpired element"},
      {"root of another name", "<Other/>", false, kFresh, true, u"no Root document element"},
      {"not well-formed", "<Root><CacheExpired></Root>", false, kFresh, true,
       u"content is not a well-formed XML document"},
      {"broken container", "<Root><CacheExpired/></Root>", false, kFresh, true, u"not a readable data file",
       81},
      {"valid duration 2, room for all",
       "<Root><CacheExpired><ValidDuration>2</ValidDuration>"
       "<MaxSize>10</MaxSize></CacheExpired></Root>",
       true, kFresh, false},
      {"no MaxSize and no ReserveRate: a budget of 0 drops everything",
       "<Root><CacheExpired><ValidDuration>30</ValidDuration></CacheExpired></Root>", true, 0, false},
      {"MaxSize 4096 holds everything: the size check does not wrap",
       "<Root><CacheExpired><MaxSize>4096</MaxSize><ReserveRate>50</ReserveRate></CacheExpired></Root>", true,
       kFresh, false},
      {"MaxSize 2^32 + 1 reads as 1 MiB: half of it kept",
       "<Root><CacheExpired><MaxSize>4294967297</MaxSize><ReserveRate>50</ReserveRate>"
       "</CacheExpired></Root>",
       true, 18725, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(config.c_str());
    DataFileFields container;
    container.headerSize = c.headerSize;
    if (c.document != nullptr) WriteDataFile(config, container, c.document);
    {
      OwnedCache cache(at);
      for (int i = 1; i <= kFresh; ++i) PutWhite(cache.impl, KeyOf(uint64_t(i)), 1, uint32_t(i), now);
      PutWhite(cache.impl, KeyOf(1, 2), 1, 1, now - 10 * kDay);
      PutBlack(cache.impl, KeyOf(3), 2, 1, now - 10 * kDay);
      LogCapture log(LogLevelError);
      cache.impl.SaveCacheToFile();
      if (c.refusal == nullptr) {
        EXPECT_EQ(log.Count(), 0u);
      } else {
        EXPECT_EQ(log.Count(), 1u);
        EXPECT_TRUE(log.Has(
            LogLevelError, u"UQ::UQAvCacheImpl::TrimCaches", 1005,
            u"cache configuration not loaded - " + at->DataFilePath(u"BB01.data") + u": " + c.refusal));
      }
    }
    OwnedCache loaded(at);
    ASSERT_TRUE(loaded.impl.LoadCacheFiles().ok());
    EXPECT_EQ(loaded.white().size(), c.freshLeft + (c.expiredLeft ? 1 : 0));
    EXPECT_EQ(loaded.white().count(KeyOf(1, 2)), c.expiredLeft ? 1u : 0u);
    EXPECT_EQ(loaded.black().count(KeyOf(3)), c.expiredLeft ? 1u : 0u);
    // Size trimming keeps the most hits.
    if (c.freshLeft > 0) {
      EXPECT_EQ(loaded.white().count(KeyOf(uint64_t(kFresh))), 1u);
    }
    OwnedCache direct(at);
    EXPECT_EQ(direct.impl.TrimCaches().ok(), c.trimmed);
  }
}

}  // namespace
}  // namespace UQ
