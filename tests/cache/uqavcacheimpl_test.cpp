// The entry operations of UQAvCacheImpl, one at a time: results, the hit
// data they keep, the records they log, and what an allocation failure leaves.
#include "cache/uqavcacheimpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "cache/cache_test_entries.h"
#include "support/fake_scan_file_info.h"
#include "support/log_capture.h"

namespace UQ {
namespace {

using UQ::Test::DigestFromNumber;
using UQ::Test::FakeScanFileInfo;
using UQ::Test::LogCapture;
using UQ::Test::Verdict;

// The address of a temporary, valid until the end of the full expression.
const MatchResult* At(const MatchResult& v) { return &v; }

// Widens each char to one UTF-16 unit without decoding. That is right for ASCII such as the hex
// digits it is given here; text with bytes above 0x7F would come out wrong.
std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Each test gets its own fixture object, and so its own empty cache. The helpers look straight
// into the two tables instead of using the lookup operations, because those are themselves under
// test.
class UQAvCacheImplTest : public ::testing::Test {
 protected:
  // Gives the address of the entry inside the table, not a copy, so a test can plant a hit count
  // or a stamp through it. It returns null when the digest is absent. Fetch it again after
  // anything that may insert or erase.
  WhiteCacheEntry* White(const FakeScanFileInfo& f) {
    auto it = cache.whiteCacheForTesting().find(Md5Key::FromDigest(f.digest().data()));
    return it == cache.whiteCacheForTesting().end() ? nullptr : &it->second;
  }
  BlackCacheEntry* Black(const FakeScanFileInfo& f) {
    auto it = cache.blackCacheForTesting().find(Md5Key::FromDigest(f.digest().data()));
    return it == cache.blackCacheForTesting().end() ? nullptr : &it->second;
  }
  std::u16string Hex(const FakeScanFileInfo& f) { return U16(UQ::Test::HexOf(f.digest())); }

  void TearDown() override { cache.ClearCaches(); }

  // Constructed without Init: no cache file is read, the tables start empty.
  UQAvCacheImpl cache;
  // Two files with different digests, so one can serve as the untouched or missing counterpart of
  // the other within a test.
  FakeScanFileInfo fileA{DigestFromNumber(1)};
  FakeScanFileInfo fileB{DigestFromNumber(2)};
};

// The guard against an empty digest comes before any table work. For each operation the two calls,
// one with a zero digest and one with a null file, are both refused and together leave exactly one
// record.
TEST_F(UQAvCacheImplTest, ZeroDigest_EveryOperation_RefusedWithItsWarning) {
  struct Case {
    const char16_t* function;
    // This number is compared along with the function and the message, so a change to what the
    // cache logs has to be repeated here.
    int line;
    const char16_t* message;
    std::function<bool(UQAvCacheImpl&, IScanFileInfo*)> call;
  };
  // Each Set gets a verdict of the kind its own table stores, so its refusal must come from the
  // digest and not from the category.
  const MatchResult white = Verdict(kCategoryWhite);
  const MatchResult black = Verdict(kCategoryDanger, 1, "X");
  // The four lookups all capture this one result by reference, so the single hitTypes check at the
  // end covers them together.
  CacheQueryResult q{};
  const Case kCases[] = {
      {u"ScanMatchWhiteData", 399, u"scan whitedata md5 empty",
       [&](UQAvCacheImpl& c, IScanFileInfo* f) { return c.ScanMatchWhiteData(f, 3, &q); }},
      {u"ScanMatchBlackData", 452, u"scan blackdata md5 empty",
       [&](UQAvCacheImpl& c, IScanFileInfo* f) { return c.ScanMatchBlackData(f, 3, &q); }},
      {u"GetWhiteCacheItem", 599, u"get whitedata md5 empty",
       [&](UQAvCacheImpl& c, IScanFileInfo* f) { return c.GetWhiteCacheItem(f, 3, &q); }},
      {u"GetBlackCacheItem", 650, u"get blackdata md5 empty",
       [&](UQAvCacheImpl& c, IScanFileInfo* f) { return c.GetBlackCacheItem(f, 3, &q); }},
      {u"SetWhiteCacheItem", 723, u"set whitedata md5 empty",
       [&](UQAvCacheImpl& c, IScanFileInfo* f) { return c.SetWhiteCacheItem(f, 3, &white); }},
      {u"SetBlackCacheItem", 806, u"set blackdata md5 empty",
       [&](UQAvCacheImpl& c, IScanFileInfo* f) { return c.SetBlackCacheItem(f, 3, &black); }},
      {u"DeleteWhiteCacheItem", 888, u"del whitedata md5 empty",
       [&](UQAvCacheImpl& c, IScanFileInfo* f) { return c.DeleteWhiteCacheItem(f, 3); }},
      {u"DeleteBlackCacheItem", 937, u"del blackdata md5 empty",
       [&](UQAvCacheImpl& c, IScanFileInfo* f) { return c.DeleteBlackCacheItem(f, 3); }},
  };
  FakeScanFileInfo zero;  // sixteen zero bytes
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.function, c.function + std::char_traits<char16_t>::length(c.function)));
    // A new capture for each round, so that the count of one applies to this operation alone.
    LogCapture log;
    EXPECT_FALSE(c.call(cache, &zero));
    EXPECT_FALSE(c.call(cache, nullptr));
    EXPECT_TRUE(
        log.Has(LogLevelWarning, u"UQ::UQAvCacheImpl::" + std::u16string(c.function), c.line, c.message));
    EXPECT_EQ(log.Count(), 1u);
  }
  EXPECT_EQ(cache.whiteCacheForTesting().size(), 0u);
  EXPECT_EQ(cache.blackCacheForTesting().size(), 0u);
  EXPECT_EQ(q.hitTypes, 0u);
}

// A white store returns false when it creates the entry, although the entry is stored; true means
// an existing one was updated. A new entry also takes the mask whole: 0x7 stays 0x7, including the
// bit that is no scan type.
TEST_F(UQAvCacheImplTest, SetWhite_NewEntry_ReturnsFalseAndKeepsMaskAsGiven) {
  const MatchResult white = Verdict(kCategoryWhite);
  const uint32_t before = static_cast<uint32_t>(Platform::CurrentTimeSeconds());
  EXPECT_FALSE(cache.SetWhiteCacheItem(&fileA, 0x7, &white));
  const WhiteCacheEntry* e = White(fileA);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->types.Load(), 0x7u);
  EXPECT_EQ(e->hitCount.Load(), 1u);
  EXPECT_GE(e->lastHitTime.Load(), before);
  // The clock may tick between the reading above and the store, so the stamp is allowed a few
  // seconds rather than having to be equal.
  EXPECT_LE(e->lastHitTime.Load(), before + 5);
}

TEST_F(UQAvCacheImplTest, SetWhite_ExistingEntry_WidensTypesOnly) {
  const MatchResult white = Verdict(kCategoryWhite);
  cache.SetWhiteCacheItem(&fileA, ScanType1, &white);
  WhiteCacheEntry* e = White(fileA);
  ASSERT_NE(e, nullptr);
  // Values that a fresh entry would not have. If the second store reset the hit data, the count
  // would fall back to 1 and the stamp would jump to the present.
  e->hitCount.Store(9);
  e->lastHitTime.Store(1234);
  // On an existing entry the mask is filtered, unlike on a new one: 0x10 is dropped and just the
  // second scan type is added to the first.
  EXPECT_TRUE(cache.SetWhiteCacheItem(&fileA, ScanType2 | 0x10, &white));
  EXPECT_EQ(e->types.Load(), ScanType1 | ScanType2);
  EXPECT_EQ(e->hitCount.Load(), 9u);
  EXPECT_EQ(e->lastHitTime.Load(), 1234u);
}

// A store done in place leaves exactly what the white then the black step
// leave under the exclusive hold; one refused leaves everything untouched.
TEST_F(UQAvCacheImplTest, SetInPlace_AsTheTwoStepsForPresentEntries_RefusesStoresThatAddOrRemove) {
  const MatchResult white = Verdict(kCategoryWhite);
  const MatchResult black = Verdict(kCategoryDanger, 1, "X");
  const MatchResult otherLevel = Verdict(kCategoryDanger, 2, "X");
  // Thirty-one characters is the longest name that fits the 32-byte field with its terminator, so
  // this case would show a copy that cuts one character too many.
  const MatchResult otherName = Verdict(kCategoryRisk, 1, "A name of thirty-one characters");
  const MatchResult other = Verdict(0);
  struct Case {
    const char* name;
    bool whiteBefore;  // fileA holds a white entry of type 1 before the store
    bool blackBefore;  // fileA holds a black entry of type 1 before the store
    uint32_t types;
    const MatchResult* verdict;
    // Both the expected return value and the switch that decides whether the reference cache takes
    // the store at all.
    bool done;
  };
  // The rule behind the expected values: a store is done in place when the table its verdict
  // belongs to already holds the digest and the mask has a scan type bit. A white verdict over a
  // black entry would have to add a white one, so it is refused although the digest is known.
  const Case kCases[] = {
      {"widen white", true, false, ScanType2 | 0x10, &white, true},
      {"white bits already held", true, false, ScanType1, &white, true},
      {"white without a type bit", true, false, 0x10, &white, false},
      {"new white entry", false, false, ScanType1, &white, false},
      {"white over a black entry", false, true, ScanType1, &white, false},
      {"black over a white entry", true, false, ScanType1, &black, false},
      {"new black entry", false, false, ScanType1, &black, false},
      {"black held already", false, true, ScanType1, &black, true},
      {"black for a type not held", false, true, ScanType1 | ScanType2, &black, true},
      {"black of another level", false, true, ScanType1, &otherLevel, true},
      {"black of another category and name", false, true, ScanType1 | ScanType2, &otherName, true},
      {"black without a type bit", false, true, 0x10, &black, false},
      {"other category", true, false, ScanType1, &other, false},
      {"no verdict", true, false, ScanType1, nullptr, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The fixture's cache is shared by all rounds, so what the last case left has to go before
    // this one sets up its entries.
    cache.ClearCaches();
    if (c.whiteBefore) cache.SetWhiteCacheItem(&fileA, ScanType1, &white);
    if (c.blackBefore) cache.SetBlackCacheItem(&fileA, ScanType1, &black);
    // The same entries, hit data included, in a second cache that takes the
    // store through the two steps.
    UQAvCacheImpl reference;
    const Md5Key key = Md5Key::FromDigest(fileA.digest().data());
    // The entry is copied rather than stored a second time through the cache. Two separate stores
    // could fall on either side of a clock tick, and the descriptions would then differ in the
    // stamp alone.
    if (c.whiteBefore) reference.whiteCacheForTesting().insert(key, *White(fileA));
    if (c.blackBefore) reference.blackCacheForTesting().insert(key, *Black(fileA));
    // The white step goes first and true from it ends the store; on false the black step follows.
    // For a case that must be refused neither runs, so the reference keeps the starting entries
    // and the comparisons below prove that nothing was changed.
    if (c.done && !reference.SetWhiteCacheItem(&fileA, c.types, c.verdict)) {
      reference.SetBlackCacheItem(&fileA, c.types, c.verdict);
    }
    // Opened after the setup, so that just the records of the in-place call are seen.
    LogCapture log;
    EXPECT_EQ(cache.TrySetCacheItemInPlace(CacheKey::FromFile(&fileA), c.types, c.verdict), c.done);
    EXPECT_EQ(UQ::Test::DescribeWhite(cache), UQ::Test::DescribeWhite(reference));
    EXPECT_EQ(UQ::Test::DescribeBlack(cache), UQ::Test::DescribeBlack(reference));
    EXPECT_TRUE(log.Records().empty());
    // TearDown clears the fixture's cache but does not know this local one.
    reference.ClearCaches();
  }
  // A key without a digest is refused too, without the warning: the
  // exclusive path gives that.
  FakeScanFileInfo zero;
  LogCapture log;
  EXPECT_FALSE(cache.TrySetCacheItemInPlace(CacheKey::FromFile(&zero), ScanType1, &white));
  EXPECT_TRUE(log.Records().empty());
}

TEST_F(UQAvCacheImplTest, SetWhite_NoTypeBit_LogsInvalidTypeForExistingAndNewEntry) {
  const MatchResult white = Verdict(kCategoryWhite);
  cache.SetWhiteCacheItem(&fileA, ScanType1, &white);
  LogCapture log;
  EXPECT_FALSE(cache.SetWhiteCacheItem(&fileA, 0x4, &white));
  // The same mask on a digest that is not stored takes a different path with its own record, hence
  // the two line numbers below. Nothing may be inserted for it.
  EXPECT_FALSE(cache.SetWhiteCacheItem(&fileB, 0x4, &white));
  const std::u16string fn = u"UQ::UQAvCacheImpl::SetWhiteCacheItem";
  EXPECT_TRUE(log.Has(LogLevelError, fn, 763, u"set white cache data - invalid data type md5=" + Hex(fileA)));
  EXPECT_TRUE(log.Has(LogLevelError, fn, 778, u"set white cache data - invalid data type md5=" + Hex(fileB)));
  EXPECT_EQ(White(fileA)->types.Load(), ScanType1);
  EXPECT_EQ(White(fileB), nullptr);
}

TEST_F(UQAvCacheImplTest, SetOtherCategory_RemovesEntryOfThatCache) {
  // fileA goes into both tables, so that the end of the test can show a removal from the black one
  // leaving the white one alone.
  cache.SetWhiteCacheItem(&fileA, 3, At(Verdict(kCategoryWhite)));
  const MatchResult risk = Verdict(kCategoryRisk, 1, "R");
  cache.SetBlackCacheItem(&fileA, 3, &risk);
  const uint32_t kOthers[] = {kCategoryNone, kCategoryRisk, kCategoryDanger, 7};
  for (uint32_t category : kOthers) {
    // Each round removes the entry, so it is stored again before the next category is tried.
    cache.SetWhiteCacheItem(&fileB, 3, At(Verdict(kCategoryWhite)));
    // The result is false even though an entry was erased. A caller can't learn of the removal
    // from it, so the table is checked directly.
    EXPECT_FALSE(cache.SetWhiteCacheItem(&fileB, 3, At(Verdict(category))));
    EXPECT_EQ(White(fileB), nullptr) << category;
  }
  EXPECT_FALSE(cache.SetBlackCacheItem(&fileA, 3, At(Verdict(kCategoryWhite))));
  EXPECT_EQ(Black(fileA), nullptr);
  EXPECT_NE(White(fileA), nullptr);  // the other cache is not touched
}

// A black entry keeps category, level and name separately for each scan type, while the hit count
// belongs to the entry as a whole. A new black entry returns true, where a new white one returns
// false.
TEST_F(UQAvCacheImplTest, SetBlack_PerTypeHalves) {
  // The level is wider than the field that stores it: 0x10002 keeps its low 16 bits, 0x0002, and
  // is read back as 2.
  const MatchResult danger = Verdict(kCategoryDanger, 0x10002, "Trojan.A");
  EXPECT_TRUE(cache.SetBlackCacheItem(&fileA, ScanType2, &danger));
  BlackCacheEntry* e = Black(fileA);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->types.Load(), ScanType2);
  EXPECT_EQ(e->hitCount.Load(), 1u);
  EXPECT_EQ(e->type2Category, 3);
  EXPECT_EQ(e->type2Level, 2);  // low 16 bits
  EXPECT_STREQ(e->type2Name, "Trojan.A");
  // A count no new entry has, so that the second store would be caught if it rebuilt the entry
  // instead of filling the other half.
  e->hitCount.Store(5);

  const MatchResult risk = Verdict(kCategoryRisk, 3, "Adware.B");
  EXPECT_TRUE(cache.SetBlackCacheItem(&fileA, ScanType1, &risk));
  EXPECT_EQ(e->types.Load(), ScanType1 | ScanType2);
  EXPECT_EQ(e->type1Category, 2);
  EXPECT_EQ(e->type1Level, 3);
  EXPECT_STREQ(e->type1Name, "Adware.B");
  EXPECT_STREQ(e->type2Name, "Trojan.A");  // the type-2 half is kept
  EXPECT_EQ(e->hitCount.Load(), 5u);
}

TEST_F(UQAvCacheImplTest, SetBlack_NoTypeBit_RefusedAndLoggedOnlyForExistingEntry) {
  const MatchResult risk = Verdict(kCategoryRisk, 1, "R");
  LogCapture log;
  EXPECT_FALSE(cache.SetBlackCacheItem(&fileA, 0x8, &risk));
  EXPECT_EQ(Black(fileA), nullptr);
  // A missing black entry is refused without a record, whereas the white store logs an error in
  // the same situation. Below, with the entry present, the black store logs too.
  EXPECT_EQ(log.Count(), 0u);
  cache.SetBlackCacheItem(&fileA, ScanType1, &risk);
  EXPECT_FALSE(cache.SetBlackCacheItem(&fileA, 0x8, &risk));
  EXPECT_TRUE(log.Has(LogLevelError, u"UQ::UQAvCacheImpl::SetBlackCacheItem", 863,
                      u"set black cache data - invalid data type md5=" + Hex(fileA)));
}

TEST_F(UQAvCacheImplTest, ScanMatchWhite_CountsEachHitTypeAndStampsTime) {
  cache.SetWhiteCacheItem(&fileA, 3, At(Verdict(kCategoryWhite)));
  WhiteCacheEntry* e = White(fileA);
  e->lastHitTime.Store(100);
  CacheQueryResult q{};
  // The Get lookup answers like the Scan one but leaves count and stamp as they were. The planted
  // stamp of 100 would give away any write.
  EXPECT_TRUE(cache.GetWhiteCacheItem(&fileA, 3, &q));
  EXPECT_EQ(e->hitCount.Load(), 1u);
  EXPECT_EQ(e->lastHitTime.Load(), 100u);
  EXPECT_EQ(q.hitTypes, 3u);

  q = CacheQueryResult{};
  const uint32_t before = static_cast<uint32_t>(Platform::CurrentTimeSeconds());
  // Both types are asked for and both are held, so the count goes up by two, from 1 to 3.
  EXPECT_TRUE(cache.ScanMatchWhiteData(&fileA, 3, &q));
  EXPECT_EQ(q.hitTypes, 3u);
  for (const MatchResult* r : {&q.type1Result, &q.type2Result}) {
    EXPECT_EQ(r->category, kCategoryWhite);
    EXPECT_EQ(r->level, 0u);
    EXPECT_EQ(r->name[0], '\0');
  }
  EXPECT_EQ(e->hitCount.Load(), 3u);  // one per type answered
  EXPECT_GE(e->lastHitTime.Load(), before);

  q = CacheQueryResult{};
  // A mask without a scan type bit finds nothing to answer in the entry, so it is no hit and the
  // count stays at 3.
  EXPECT_FALSE(cache.ScanMatchWhiteData(&fileA, 0x4, &q));
  EXPECT_EQ(q.hitTypes, 0u);
  EXPECT_EQ(e->hitCount.Load(), 3u);
}

TEST_F(UQAvCacheImplTest, ScanMatchBlack_CountsOnceAndCopiesHalves) {
  cache.SetBlackCacheItem(&fileA, ScanType2, At(Verdict(kCategoryDanger, 2, "Worm.C")));
  cache.SetBlackCacheItem(&fileA, ScanType1, At(Verdict(kCategoryRisk, 1, "Tool.D")));
  BlackCacheEntry* e = Black(fileA);
  e->lastHitTime.Store(100);
  CacheQueryResult q{};
  EXPECT_TRUE(cache.GetBlackCacheItem(&fileA, 3, &q));
  EXPECT_EQ(e->hitCount.Load(), 1u);
  EXPECT_EQ(e->lastHitTime.Load(), 100u);

  q = CacheQueryResult{};
  // Two halves are answered but the count rises by just one, from 1 to 2. The white table would
  // have counted this query twice.
  EXPECT_TRUE(cache.ScanMatchBlackData(&fileA, 3, &q));
  EXPECT_EQ(q.hitTypes, 3u);
  EXPECT_EQ(q.type2Result.category, 3u);
  EXPECT_EQ(q.type2Result.level, 2u);
  EXPECT_STREQ(q.type2Result.name, "Worm.C");
  EXPECT_EQ(q.type1Result.category, 2u);
  EXPECT_EQ(q.type1Result.level, 1u);
  EXPECT_STREQ(q.type1Result.name, "Tool.D");
  EXPECT_EQ(q.type1Result.reserved, 0);
  EXPECT_EQ(e->hitCount.Load(), 2u);
  EXPECT_GT(e->lastHitTime.Load(), 100u);
}

// A hit stamps the entry with the clock, also one stamped days or years
// ahead by a clock since set back; only a stamp at most kStampLeadSeconds
// ahead (a racing hit's) stays.
TEST_F(UQAvCacheImplTest, ScanHit_StampsNow_UnlessTheStampIsAtMostTheLeadAhead) {
  cache.SetWhiteCacheItem(&fileA, 3, At(Verdict(kCategoryWhite)));
  cache.SetBlackCacheItem(&fileB, 3, At(Verdict(kCategoryDanger, 2, "Worm.C")));
  const uint32_t now = static_cast<uint32_t>(Platform::CurrentTimeSeconds());
  // One stamp long past, one ten days ahead, the largest a 32-bit field can hold, and one a single
  // second ahead. The first three must be replaced by the present time. The 32-bit maximum matters
  // because a rule that took the later of two times would keep it for good.
  const struct {
    uint32_t stamp;
    bool kept;
  } kCases[] = {{100, false}, {now + 10 * 86400, false}, {0xFFFFFFFFu, false}, {now + 1, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stamp);
    White(fileA)->lastHitTime.Store(c.stamp);
    Black(fileB)->lastHitTime.Store(c.stamp);
    CacheQueryResult q{};
    EXPECT_TRUE(cache.ScanMatchWhiteData(&fileA, 3, &q));
    EXPECT_TRUE(cache.ScanMatchBlackData(&fileB, 3, &q));
    const uint32_t after = static_cast<uint32_t>(Platform::CurrentTimeSeconds());
    for (uint32_t stamp : {White(fileA)->lastHitTime.Load(), Black(fileB)->lastHitTime.Load()}) {
      if (!c.kept) {
        // The new stamp must lie between the clock readings taken before and after the lookups,
        // which holds however slowly the test runs.
        EXPECT_GE(stamp, now);
        EXPECT_LE(stamp, after);
      } else if (after <= c.stamp) {  // else the clock passed the stamp meanwhile
        EXPECT_EQ(stamp, c.stamp);
      }
    }
  }
}

// The digest is stored, but not for the type asked. Both lookups treat that as a failure worth an
// error record, not as a plain miss, and neither counts a hit.
TEST_F(UQAvCacheImplTest, BlackLookup_OtherTypeOnly_LogsConvertFailure) {
  cache.SetBlackCacheItem(&fileA, ScanType1, At(Verdict(kCategoryRisk, 1, "R")));
  LogCapture log;
  CacheQueryResult q{};
  EXPECT_FALSE(cache.ScanMatchBlackData(&fileA, ScanType2, &q));
  EXPECT_FALSE(cache.GetBlackCacheItem(&fileA, ScanType2, &q));
  EXPECT_EQ(q.hitTypes, 0u);
  EXPECT_EQ(Black(fileA)->hitCount.Load(), 1u);
  EXPECT_TRUE(log.Has(LogLevelError, u"UQ::UQAvCacheImpl::ScanMatchBlackData", 478,
                      u"black data match failed - convertblackdata"));
  EXPECT_TRUE(log.Has(LogLevelError, u"UQ::UQAvCacheImpl::GetBlackCacheItem", 675,
                      u"get black cache data - convert data failed md5=" + Hex(fileA)));
  EXPECT_EQ(log.Count(), 2u);
}

// The mask decides whether a delete is allowed, not which part goes. One shared type bit is enough
// and the whole entry is erased; with no shared bit the entry stays and an error is logged.
TEST_F(UQAvCacheImplTest, Delete_RemovesWholeEntryOrLogsInvalidType) {
  cache.SetWhiteCacheItem(&fileA, ScanType2, At(Verdict(kCategoryWhite)));
  cache.SetBlackCacheItem(&fileB, 3, At(Verdict(kCategoryRisk, 1, "R")));
  LogCapture log;
  EXPECT_FALSE(cache.DeleteWhiteCacheItem(&fileA, ScanType1));
  EXPECT_FALSE(cache.DeleteBlackCacheItem(&fileB, 0x4));
  EXPECT_FALSE(cache.DeleteWhiteCacheItem(&fileB, 3));  // not present: silent
  EXPECT_TRUE(log.Has(LogLevelError, u"UQ::UQAvCacheImpl::DeleteWhiteCacheItem", 921,
                      u"del white cache data - invalid data type md5=" + Hex(fileA)));
  EXPECT_TRUE(log.Has(LogLevelError, u"UQ::UQAvCacheImpl::DeleteBlackCacheItem", 968,
                      u"del black cache data - invalid data type md5=" + Hex(fileB)));
  EXPECT_EQ(log.Count(), 2u);
  EXPECT_NE(White(fileA), nullptr);
  EXPECT_NE(Black(fileB), nullptr);

  EXPECT_TRUE(cache.DeleteBlackCacheItem(&fileB, ScanType1));
  EXPECT_EQ(Black(fileB), nullptr);  // the type-2 half went with it
  // The entry holds just the second type, yet mask 3 is accepted because the two overlap in that
  // bit.
  EXPECT_TRUE(cache.DeleteWhiteCacheItem(&fileA, 3));
  EXPECT_EQ(White(fileA), nullptr);
}

TEST_F(UQAvCacheImplTest, VerdictName_AlwaysTerminatedInEntryAndQuery) {
  MatchResult v = Verdict(kCategoryDanger, 1);
  std::memset(v.name, 'N', sizeof(v.name));  // 32 bytes, no terminator
  cache.SetBlackCacheItem(&fileA, ScanType2, &v);
  BlackCacheEntry* e = Black(fileA);
  EXPECT_EQ(std::string(e->type2Name), std::string(31, 'N'));

  // An entry that came in unterminated (e.g. from an old cache file) is
  // still answered terminated.
  std::memset(e->type2Name, 'Z', sizeof(e->type2Name));
  CacheQueryResult q;
  // Filled with non-zero bytes so that the terminator found below must have been written by the
  // lookup. A zeroed result would hide a missing one.
  std::memset(&q, 0xCC, sizeof(q));
  q.hitTypes = 0;
  cache.GetBlackCacheItem(&fileA, ScanType2, &q);
  EXPECT_EQ(std::string(q.type2Result.name), std::string(31, 'Z'));
}

TEST_F(UQAvCacheImplTest, ClearCaches_EmptiesBothTables_EntriesTakeNoHeapBlockOfTheirOwn) {
  // Where operator new does not count, the sanitizers' leak checks see the
  // same.
  const long before = UQ::Test::LiveAllocations();
  // Odd numbers go to the white table and even ones to the black, 100 entries each.
  for (uint64_t i = 1; i <= 200; ++i) {
    FakeScanFileInfo f(DigestFromNumber(i));
    if (i % 2)
      cache.SetWhiteCacheItem(&f, 3, At(Verdict(kCategoryWhite)));
    else
      cache.SetBlackCacheItem(&f, 3, At(Verdict(kCategoryRisk, 1, "R")));
  }
  if (UQ::Test::CountingNewActive()) {
    // The entries live in the tables' groups, whose storage is not from
    // operator new: 200 stored verdicts, no block each.
    EXPECT_EQ(UQ::Test::LiveAllocations() - before, 0);
  }
  cache.ClearCaches();
  EXPECT_EQ(UQ::Test::LiveAllocations(), before);
  EXPECT_EQ(cache.whiteCacheForTesting().size(), 0u);
  EXPECT_EQ(cache.blackCacheForTesting().size(), 0u);
  // Cleared tables take new entries and erase again.
  cache.SetWhiteCacheItem(&fileA, 3, At(Verdict(kCategoryWhite)));
  // The store above returns false for a new entry, so the successful delete is what proves that it
  // went in.
  EXPECT_TRUE(cache.DeleteWhiteCacheItem(&fileA, 3));
}

// The digests of both tables, without the entries' values.
std::set<std::string> Keys(UQAvCacheImpl& cache) {
  // The letter in front keeps the tables apart: one digest stored in both gives two keys. Values
  // are left out because a newly added entry carries a stamp from the clock, which can't be
  // predicted.
  std::set<std::string> keys;
  for (const auto& item : cache.whiteCacheForTesting()) keys.insert("W" + UQ::Test::HexKey(item.first));
  for (const auto& item : cache.blackCacheForTesting()) keys.insert("B" + UQ::Test::HexKey(item.first));
  return keys;
}

// Fills the white table with digests 100.. and the black one with 5000..
void Fill(UQAvCacheImpl& c, int white, int black) {
  // The two number ranges stay apart as long as fewer than 4901 white entries are asked for;
  // Fill(c, 300, 300) uses 100 to 399 and 5000 to 5299.
  for (int i = 0; i < white; ++i) UQ::Test::PutWhite(c, UQ::Test::KeyOf(100 + i), 3, 1, 1);
  for (int i = 0; i < black; ++i) UQ::Test::PutBlack(c, UQ::Test::KeyOf(5000 + i), 3, 1, 1);
}

// An operation that can't get memory must report false and leave both tables exactly as they were,
// values included. When memory suffices, exactly one key is added.
TEST(UQAvCacheImplAllocationTest, EntryOperationWhenMemoryRunsOut_RefusedAndBothTablesUnchanged) {
  FakeScanFileInfo file(DigestFromNumber(1));
  // Written in the form that Keys gives, table letter and then hex digits, so it can be inserted
  // into the expected set as it is.
  const std::string white = "W" + UQ::Test::HexOf(file.digest());
  const std::string black = "B" + UQ::Test::HexOf(file.digest());
  const MatchResult kWhite = Verdict(kCategoryWhite);
  const MatchResult kRisk = Verdict(kCategoryRisk, 1, "R");
  const struct {
    const char* name;
    std::function<void(UQAvCacheImpl&)> setup;
    std::function<bool(UQAvCacheImpl&, IScanFileInfo*)> op;
    bool result;  // when memory suffices
    std::string added;
  } cases[] = {
      {"new white entry, empty cache", [](UQAvCacheImpl&) {},
       [&](UQAvCacheImpl& c, IScanFileInfo* f) { return c.SetWhiteCacheItem(f, 3, &kWhite); }, false, white},
      {"new black entry, loaded cache", [](UQAvCacheImpl& c) { Fill(c, 50, 50); },
       [&](UQAvCacheImpl& c, IScanFileInfo* f) { return c.SetBlackCacheItem(f, 1, &kRisk); }, true, black},
      {"new white entry that grows the table", [](UQAvCacheImpl& c) { Fill(c, 25, 0); },
       [&](UQAvCacheImpl& c, IScanFileInfo* f) { return c.SetWhiteCacheItem(f, 2, &kWhite); }, false, white},
      {"new black entry after many erases",
       [](UQAvCacheImpl& c) {
         Fill(c, 0, 600);
         // Leaves 10 of the 600 entries, numbers 5590 to 5599, in a table that once held them all.
         for (int i = 0; i < 590; ++i) UQ::Test::Erase(c.blackCacheForTesting(), UQ::Test::KeyOf(5000 + i));
       },
       [&](UQAvCacheImpl& c, IScanFileInfo* f) { return c.SetBlackCacheItem(f, 2, &kRisk); }, true, black},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before;
    std::set<std::string> expected;
    const int failures = UQ::Test::ForEachAllocationFailure<UQ::Test::OwnedCache>(
        [&](UQ::Test::OwnedCache& s) {
          c.setup(s.impl);
          // Taken after the setup, so it already contains the filled entries. The full description
          // serves the failure branch, the set of keys the success branch.
          before = UQ::Test::Describe(s.impl);
          expected = Keys(s.impl);
          expected.insert(c.added);
        },
        [&](UQ::Test::OwnedCache& s) { return c.op(s.impl, &file); },
        [&](UQ::Test::OwnedCache& s, bool failed, bool result) {
          if (failed) {
            // For the white cases false is also the normal answer, so the result alone can't tell
            // a refusal from a store. The comparison of the tables does.
            EXPECT_FALSE(result);
            EXPECT_EQ(UQ::Test::Describe(s.impl), before);
          } else {
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(Keys(s.impl), expected);
          }
        });
    // Without at least one failed allocation the refusal branch above would never have run and the
    // case would prove nothing.
    EXPECT_GT(failures, 0);
  }
}

TEST(UQAvCacheImplAllocationTest, RemovingEntries_NeedsNoMemory) {
  UQ::Test::OwnedCache c;
  Fill(c.impl, 300, 300);
  // The second argument is needed to arrive at the digests that KeyOf gave Fill; otherwise the
  // deletes would miss. The file objects are made before the fault is armed, so that building them
  // can't set it off.
  FakeScanFileInfo white(UQ::Test::DigestFromNumber(100, 0x5eed)),
      black(UQ::Test::DigestFromNumber(5000, 0x5eed));
  FakeScanFileInfo black2(UQ::Test::DigestFromNumber(5001, 0x5eed));
  // From here to Disarm the first allocation would fail, so each removal has to manage with the
  // memory already held.
  AllocationFault::FailNth(1);
  EXPECT_TRUE(c.impl.DeleteWhiteCacheItem(&white, 3));
  EXPECT_TRUE(c.impl.DeleteBlackCacheItem(&black, 3));
  // Removal by way of a store: the category is not a black one, so the entry is erased and false
  // returned. The count on the next line shows that it is gone.
  EXPECT_FALSE(c.impl.SetBlackCacheItem(&black2, 3, At(Verdict(kCategoryNone))));
  EXPECT_EQ(c.impl.blackCacheForTesting().count(UQ::Test::KeyOf(5001)), 0u);
  c.impl.ClearCaches();
  // False means the armed fault never went off, so none of the removals tried to allocate. It is
  // disarmed before Keys, which builds a set and needs memory itself.
  EXPECT_FALSE(AllocationFault::Disarm());
  EXPECT_EQ(Keys(c.impl).size(), 0u);
}

}  // namespace
}  // namespace UQ
