// Library data: parsing of the content, the version decisions of the merge
// and what each record does to the two caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/uqhashcalc.h"
#include "cache/cache_test_entries.h"
#include "cache/librarydata.h"
#include "cache/uqavcacheimpl.h"
#include "log/format.h"
#include "platform/faultinjection.h"
#include "support/datafile_producer.h"
#include "support/library_producer.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using namespace Test;

// Whether the merge steps changed anything, for one-line assertions; each
// step must also report success.
bool WhiteChanged(OwnedCache& cache, const std::vector<LibraryRecord>& records) {
  // The flag starts as false, so a step that leaves it untouched reads as "no change". The check
  // is non-fatal because ASSERT macros cannot be used in a function that returns a value.
  bool changed = false;
  EXPECT_TRUE(cache.impl.LocalDataMergeWhiteCache(records, &changed).ok());
  return changed;
}
// Takes the same records as WhiteChanged. A record of the other kind is not ignored: a white
// record makes the black step drop the entry with that key, and that counts as a change.
bool BlackChanged(OwnedCache& cache, const std::vector<LibraryRecord>& records) {
  bool changed = false;
  EXPECT_TRUE(cache.impl.LocalDataMergeBlackCache(records, &changed).ok());
  return changed;
}
// Whether CacheDataMerge merged a library, whatever memory did.
bool Merged(OwnedCache& cache, uint32_t hot, uint32_t change, const std::vector<LibraryRecord>& hotRecords,
            const std::vector<LibraryRecord>& changeRecords) {
  bool merged = false;
  cache.impl.CacheDataMerge(hot, change, hotRecords, changeRecords, &merged)
      .IgnoreError();  // `merged` answers
  return merged;
}
// Whether MergeLocalLibData merged a library, whatever its Status.
bool MergedFromFiles(OwnedCache& cache) {
  bool merged = false;
  cache.impl.MergeLocalLibData(&merged).IgnoreError();  // `merged` answers
  return merged;
}

struct BlackRecordFields {
  Md5Key key;
  // The category picks the level that counts: 3 takes firstLevel and 2 takes secondLevel, so {3,
  // 2, 9} parses to level 2 and {2, 9, 3} to level 3.
  uint16_t category, firstLevel, secondLevel;
  std::string name;  // the 32 bytes, zero-padded
};

// Overwrites four bytes in place, lowest byte first, so 129 is stored as 81 00 00 00 in hex. The
// string must already reach offset + 3, because nothing is appended.
void SetLe32(std::string& bytes, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = char(v >> (8 * i));
}
uint32_t GetLe32(const std::string& bytes, size_t offset) {
  // Reads through uint8_t because plain char may be signed; a byte of 0x80 or above would then be
  // sign-extended and set the higher bits of the sum.
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Needed after an edit that changes the body, or the content would be refused for its CRC before
// the rule under test is the one that fails.
void SetBodyCrc(std::string& content) { SetLibraryBodyCrc(content); }

// Valid library content holding these records.
std::string LibraryContent(const std::vector<Md5Key>& white, const std::vector<BlackRecordFields>& black) {
  auto digestOf = [](const Md5Key& key) {
    std::array<uint8_t, 16> digest;
    std::memcpy(digest.data(), key.bytes, digest.size());
    return digest;
  };
  std::vector<std::array<uint8_t, 16>> whiteDigests;
  for (const Md5Key& key : white) whiteDigests.push_back(digestOf(key));
  std::vector<LibraryBlackRecord> blackRecords;
  for (const BlackRecordFields& b : black) {
    blackRecords.push_back({digestOf(b.key), b.category, b.firstLevel, b.secondLevel, b.name});
  }
  // The qualifier names the support function explicitly, because this wrapper bears the same name.
  return Test::LibraryContent(whiteDigests, blackRecords);
}

// Turns records into one comparable string, such as "0c00:2/1/W " for key, category, level and
// name. Just the first four hex digits of the key are kept, so keys compared this way must differ
// in their first two bytes. An empty list gives an empty string.
std::string RecordsText(const std::vector<LibraryRecord>& records) {
  std::string out;
  for (const LibraryRecord& r : records) {
    out += HexKey(r.key).substr(0, 4) + ":" + std::to_string(r.category) + "/" + std::to_string(r.level) +
           "/" + r.name + " ";
  }
  return out;
}

const Md5Key kA = KeyOf(0xA), kB = KeyOf(0xB), kC = KeyOf(0xC);

// Each case applies one edit to a fresh copy of valid content and expects the refusal that names
// the broken rule. Fields unrelated to that rule are kept consistent, so that no other check
// answers first. In the two wrapping cases a product cut to 32 bits would still give 32 + 54 = 86,
// the true body length, so the lengths have to be computed wider than that.
TEST(LibraryDataTest, ContentBreakingAHeaderRule_YieldsNoRecords) {
  // Two white records of 16 bytes and one black record of 54 make a body of 86 bytes and, after
  // the 128-byte header, a content of 214. The edits rely on these header offsets: 4 header size,
  // 12 content length, 16 body length, 24 and 28 white count and record size, 32 and 36 black
  // count and record size.
  const std::string valid = LibraryContent({kA, kB}, {{kC, 2, 0, 1, "Worm.X"}});
  const struct {
    const char* name;
    std::function<void(std::string&)> edit;
    const char16_t* refusal;  // the rule it names
  } cases[] = {
      {"magic", [](std::string& c) { c[3] = 'b'; }, u"no library magic"},
      {"header size", [](std::string& c) { SetLe32(c, 4, 127); }, u"header size is not 128"},
      {"content length field one short", [](std::string& c) { SetLe32(c, 12, uint32_t(c.size() - 1)); },
       u"content length differs from the content"},
      {"content shorter than the header", [](std::string& c) { c.resize(100); },
       u"content shorter than its header"},
      {"body length 0",
       [](std::string& c) {
         // Leaves one byte after the header and sets both counts to 0. The content length is then
         // right and the body length of 0 equals counts times sizes, so the range rule is what
         // refuses it.
         c.resize(129);
         SetLe32(c, 12, 129);
         SetLe32(c, 16, 0);
         SetLe32(c, 24, 0);
         SetLe32(c, 32, 0);
       },
       u"body length out of range"},
      {"body length not counts times sizes",
       [](std::string& c) {
         // Grows the content, its length field, the body length (86 to 102) and the CRC together.
         // The counts still describe 2 x 16 + 54 = 86 bytes, and that is the one disagreement
         // left.
         c.append(16, 'z');
         SetLe32(c, 12, uint32_t(c.size()));
         SetLe32(c, 16, GetLe32(c, 16) + 16);
         SetBodyCrc(c);
       },
       u"body length differs from the records"},
      {"white record size", [](std::string& c) { SetLe32(c, 28, 15); }, u"wrong record size"},
      {"black record size", [](std::string& c) { SetLe32(c, 36, 55); }, u"wrong record size"},
      {"body CRC", [](std::string& c) { c.back() ^= 1; }, u"body CRC mismatch"},
      {"body past the content's end",
       [](std::string& c) {
         // Three white records and one black need 3 x 16 + 54 = 102 bytes, which matches the new
         // body length, but just 86 bytes follow the header.
         SetLe32(c, 24, 3);
         SetLe32(c, 16, GetLe32(c, 16) + 16);
       },
       u"body length out of range"},
      {"white count wraps in 32 bits",  // (2 + 2^28) x 16 = 32 mod 2^32
       [](std::string& c) { SetLe32(c, 24, 2 + (1u << 28)); }, u"body length differs from the records"},
      {"black count wraps in 32 bits",  // 2^31 x 54 = 0 mod 2^32
       [](std::string& c) { SetLe32(c, 32, 1 + (1u << 31)); }, u"body length differs from the records"},
  };
  std::vector<LibraryRecord> records;
  // The unedited content must parse first; otherwise a refusal below could not be put down to the
  // edit.
  ASSERT_TRUE(ParseLibraryRecords(valid, &records).ok());
  ASSERT_EQ(records.size(), 3u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content = valid;
    c.edit(content);
    const Status refusal = ParseLibraryRecords(content, &records);
    EXPECT_TRUE(refusal.corruption());
    // On the first case the vector still holds the three records of the valid content, so this
    // also shows that a refusal clears the output.
    EXPECT_TRUE(records.empty());
    // A status without a step is compared as empty text, which fails the check instead of reading
    // through a null pointer.
    EXPECT_EQ(std::u16string(refusal.step() != nullptr ? refusal.step() : u""), c.refusal);
  }
}

// A record that breaks a rule is no refusal: parsing still succeeds, the list stops there, and the
// records before it are kept. The two lists end independently. With a zero digest between kA and
// kB, kB is lost but the black record kC is still read.
TEST(LibraryDataTest, RecordRules_EndTheirList_LevelFollowsCategory) {
  // Fills the whole name field and leaves no room for a terminating zero, so 31 characters are
  // expected back.
  const std::string name32(32, 'N');
  const struct {
    const char* name;
    std::vector<Md5Key> white;
    std::vector<BlackRecordFields> black;
    const char* records;
  } cases[] = {
      {"zero digest ends the white records",
       {kA, Md5Key::Zero(), kB},
       {{kC, 2, 0, 1, "W"}},
       "0a00:1/0/ 0c00:2/1/W "},
      {"category 3 uses the first level, 2 the second",
       {},
       {{kA, 3, 2, 9, "Hi"}, {kB, 2, 9, 3, "Lo"}},
       "0a00:3/2/Hi 0b00:2/3/Lo "},
      {"category 4 ends the black records",
       {},
       {{kA, 2, 0, 0, "a"}, {kB, 4, 0, 0, "b"}, {kC, 2, 0, 0, "c"}},
       "0a00:2/0/a "},
      {"category 1 is no black record", {}, {{kA, 1, 0, 0, "a"}}, ""},
      {"first level above 2", {}, {{kA, 3, 3, 0, "a"}}, ""},
      {"second level above 3", {}, {{kA, 2, 0, 4, "a"}}, ""},
      {"empty name", {}, {{kA, 2, 0, 0, ""}, {kB, 2, 0, 0, "b"}}, ""},
      {"a full 32-byte name is cut to 31",
       {},
       {{kA, 2, 0, 0, name32}},
       "0a00:2/0/NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LibraryRecord> records;
    EXPECT_TRUE(ParseLibraryRecords(LibraryContent(c.white, c.black), &records).ok());
    EXPECT_EQ(RecordsText(records), c.records);
  }
}

LibraryRecord White(const Md5Key& key) {
  // Value initialization leaves the level 0 and the name empty.
  LibraryRecord r{};
  r.key = key;
  r.category = 1;
  return r;
}
LibraryRecord Black(const Md5Key& key, uint32_t category, uint32_t level, const char* name) {
  LibraryRecord r{};
  r.key = key;
  r.category = category;
  r.level = level;
  // Copies at most one byte less than the field holds. The last byte stays zero from the
  // initialization above, so a longer name is cut but still terminated.
  std::strncpy(r.name, name, sizeof(r.name) - 1);
  return r;
}

// Each record is handed to both merge steps, as each step looks after one cache: it adds records
// of its own kind and removes the entry when the record is of the other kind. A black record for a
// white key therefore reports a change from both steps, while one for an unknown key changes the
// black cache alone.
TEST(CacheMergeTest, EachRecordAppliesAsTheVerdictOperationsWould) {
  const struct {
    const char* name;
    bool whiteBefore, blackBefore;
    LibraryRecord record;
    bool whiteChanged, blackChanged;
    const char* after;  // "W" and/or "B" present afterwards
  } cases[] = {
      {"new white record adds a white entry", false, false, White(kA), true, false, "W"},
      {"white record for a white entry changes nothing", true, false, White(kA), false, false, "W"},
      {"white record removes a black entry", false, true, White(kA), true, true, "W"},
      {"new black record adds a black entry", false, false, Black(kA, 3, 2, "Trojan.Y"), false, true, "B"},
      {"black record removes a white entry", true, false, Black(kA, 2, 1, "Trojan.Y"), true, true, "B"},
      {"black record for a black entry changes nothing", false, true, Black(kA, 3, 2, "Trojan.Y"), false,
       false, "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedCache cache;
    if (c.whiteBefore) PutWhite(cache.impl, kA, 3, 5, 123);
    if (c.blackBefore) PutBlack(cache.impl, kA, 1, 5, 123, 2, 1, "Old");
    // Taken before the steps run, to be compared when neither of them reports a change.
    const std::string before = Describe(cache.impl);
    EXPECT_EQ(WhiteChanged(cache, {c.record}), c.whiteChanged);
    EXPECT_EQ(BlackChanged(cache, {c.record}), c.blackChanged);
    std::string present;
    if (cache.white().count(kA)) present += "W";
    if (cache.black().count(kA)) present += "B";
    EXPECT_EQ(present, c.after);
    // Two flags of "no change" must mean that the description is identical, so an entry that is
    // already of the record's kind is not rewritten by the merge.
    if (!c.whiteChanged && !c.blackChanged) {
      EXPECT_EQ(Describe(cache.impl), before);
    }
  }
  // What a new record stores: ScanType2, one hit, the record's verdict.
  OwnedCache cache;
  EXPECT_TRUE(WhiteChanged(cache, {White(kA)}));
  EXPECT_TRUE(BlackChanged(cache, {Black(kB, 3, 2, "Trojan.Y")}));
  const WhiteCacheEntry* w = &cache.white().find(kA)->second;
  EXPECT_EQ(w->types.Load(), uint32_t(ScanType2));
  EXPECT_EQ(w->hitCount.Load(), 1u);
  const BlackCacheEntry* b = &cache.black().find(kB)->second;
  EXPECT_EQ(b->types.Load(), uint32_t(ScanType2));
  EXPECT_EQ(b->hitCount.Load(), 1u);
  EXPECT_EQ(b->type2Category, 3u);
  EXPECT_EQ(b->type2Level, 2u);
  EXPECT_STREQ(b->type2Name, "Trojan.Y");
}

TEST(CacheMergeTest, ZeroDigest_IsSkippedWithAWarning) {
  LogCapture log;
  OwnedCache cache;
  LibraryRecord zero = White(Md5Key::Zero());
  // The zero record comes first and kA is still added, so the merge skips it and goes on. That
  // differs from the parser, where a zero digest ends the white list.
  EXPECT_TRUE(WhiteChanged(cache, {zero, White(kA)}));
  // As a category 2 record it would be added to the black cache if its digest were not zero, so an
  // unchanged black cache shows that it was skipped.
  zero.category = 2;
  EXPECT_FALSE(BlackChanged(cache, {zero}));
  EXPECT_TRUE(log.Has(LogLevelWarning, u"UQ::UQAvCacheImpl::LocalDataMergeWhiteCache", 1184,
                      u"merge white cache md5 empty"));
  EXPECT_TRUE(log.Has(LogLevelWarning, u"UQ::UQAvCacheImpl::LocalDataMergeBlackCache", 1226,
                      u"merge black cache md5 empty"));
  EXPECT_EQ(cache.white().size(), 1u);
  EXPECT_EQ(cache.black().size(), 0u);
}

constexpr char16_t kDecide[] = u"UQ::UQAvCacheImpl::CacheDataMerge";
// Numbers that CacheDataMerge logs with its three "no merge needed" messages. The log checks
// compare them together with the function name and the text, so they must stay in step with what
// the merge logs.
constexpr int kHotMessage = 1101, kChangeMessage = 1127, kEqualMessage = 1153;

// Rebuilds the expected text for one of the three messages. A number other than the hot or change
// one selects the equal-versions text.
std::u16string Message(int line, uint32_t local, uint32_t cached) {
  const char16_t* format =
      line == kHotMessage ? u"热库不需要合并，热库本地版本：%d, 热库缓存版本：%d"
      : line == kChangeMessage
          ? u"变更库不需要合并，变更库本地版本：%d, 变更库缓存版本：%d"
          : u"热库版本等于变更库版本，热库不需要合并，热库本地版本：%d, 热库缓存版本：%d";
  std::u16string out;
  // The format prints with %d, so the unsigned versions are converted first; 0x80000000 would
  // appear as -2147483648.
  EXPECT_TRUE(FormatWString(out, format, int32_t(local), int32_t(cached)).ok());
  return out;
}

// The library with the lower version is considered first and the newer one after it. If the first
// merge changes something, the other library's records follow without a version test of their own:
// with hot 6 and change 7 over cached 5 and 7, both are applied. If it changes nothing, the second
// library is tested against its own cached version. With equal versions the hot library alone is
// considered. A cached version moves just when its library changed something.
TEST(CacheMergeTest, CacheDataMerge_VersionDecisions) {
  // The libraries carry different keys, so the keys found afterwards tell whose records were
  // applied.
  const Md5Key hotKey = KeyOf(1, 1), changeKey = KeyOf(2, 2);
  const struct {
    const char* name;
    uint32_t hot, change, cachedHot, cachedChange;
    bool hotRecords, changeRecords;
    bool result, hotMerged, changeMerged;
    // Expected header versions. A merge that changes nothing leaves its version alone: hot 6 over
    // cached 5 without hot records keeps 5.
    uint32_t newCachedHot, newCachedChange;
    int messageLine;  // 0: no level-5 message
  } cases[] = {
      {"change newer, hot already merged", 5, 7, 5, 6, true, true, true, false, true, 5, 7, kHotMessage},
      {"change newer, both new", 6, 7, 5, 6, true, true, true, true, true, 6, 7, 0},
      {"after the hot merge the change records follow", 6, 7, 5, 7, true, true, true, true, true, 6, 7, 0},
      {"change newer, nothing new", 5, 7, 5, 7, true, true, false, false, false, 5, 7, kHotMessage},
      {"hot merge changes nothing: change test follows", 6, 7, 5, 6, false, true, true, false, true, 5, 7, 0},
      {"hot newer, both new", 7, 5, 6, 4, true, true, true, true, true, 7, 5, 0},
      {"hot newer, change already merged", 7, 5, 6, 5, true, true, true, true, false, 7, 5, kChangeMessage},
      {"hot newer, nothing new", 7, 5, 7, 5, true, true, false, false, false, 7, 5, kChangeMessage},
      {"change merge changes nothing: hot test follows", 7, 5, 6, 4, true, false, true, true, false, 7, 4, 0},
      {"equal versions, already merged", 5, 5, 5, 0, true, true, false, false, false, 5, 0, kEqualMessage},
      {"equal versions, new: hot records only", 6, 6, 5, 0, true, true, true, true, false, 6, 0, 0},
      {"compared without sign", 0x80000000u, 1, 2, 0, true, true, true, true, true, 0x80000000u, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedCache cache;
    // The header of the caches holds the versions of the libraries merged last; they are what the
    // decision compares with.
    cache.impl.cacheFileHeaderForTesting().hotVersion = c.cachedHot;
    cache.impl.cacheFileHeaderForTesting().changeVersion = c.cachedChange;
    std::vector<LibraryRecord> hot, change;
    if (c.hotRecords) hot.push_back(White(hotKey));
    if (c.changeRecords) change.push_back(White(changeKey));
    LogCapture log;
    bool merged = false;
    EXPECT_TRUE(cache.impl.CacheDataMerge(c.hot, c.change, hot, change, &merged).ok());
    EXPECT_EQ(merged, c.result);
    EXPECT_EQ(cache.white().count(hotKey), c.hotMerged ? 1u : 0u);
    EXPECT_EQ(cache.white().count(changeKey), c.changeMerged ? 1u : 0u);
    EXPECT_EQ(cache.impl.cacheFileHeaderForTesting().hotVersion, c.newCachedHot);
    EXPECT_EQ(cache.impl.cacheFileHeaderForTesting().changeVersion, c.newCachedChange);
    if (c.messageLine == 0) {
      // Where no message is expected the log must be completely empty, not merely free of the
      // three known texts.
      EXPECT_EQ(log.Count(), 0u);
    } else {
      // The hot and the equal-versions messages both report the hot pair; the change message
      // reports the change pair.
      const bool change = c.messageLine == kChangeMessage;
      EXPECT_TRUE(
          log.Has(LogLevelInfo, kDecide, c.messageLine,
                  Message(c.messageLine, change ? c.change : c.hot, change ? c.cachedChange : c.cachedHot)))
          << (log.Count() ? ToUtf8(log.Records()[0].message) : "");
    }
  }
  // No records at all: nothing is decided or logged.
  OwnedCache cache;
  LogCapture log;
  EXPECT_FALSE(Merged(cache, 9, 9, {}, {}));
  EXPECT_EQ(log.Count(), 0u);
}

// ---- Through MergeLocalLibData, with the library files in the data folder.

constexpr char16_t kNoMerge[] = u"data merge failed or no merge";
constexpr char16_t kMergeFunction[] = u"UQ::UQAvCacheImpl::MergeLocalLibData";

// White records 1..40 and black records 100..139 (category 2 or 3), and
// records of the other kind for keys already in the caches.
std::vector<LibraryRecord> RecordsForMerge() {
  // Many separate keys give the merge many allocations, so the out-of-memory tests can interrupt
  // it at many points.
  std::vector<LibraryRecord> records;
  for (int i = 1; i <= 40; ++i) records.push_back(LibraryRecord{KeyOf(i), 1, 0, ""});
  // Even numbers get category 2 and odd ones 3, so 100 gives 2 and 101 gives 3.
  for (int i = 100; i < 140; ++i)
    records.push_back(LibraryRecord{KeyOf(i), uint32_t(2 + i % 2), 1, "Virus.M"});
  records.push_back(LibraryRecord{KeyOf(900), 2, 1, "Virus.W"});  // removes a white entry
  records.push_back(LibraryRecord{KeyOf(901), 1, 0, ""});         // removes a black entry
  return records;
}

// Prepares entries that the last two records of RecordsForMerge turn over: 900 goes from white to
// black and 901 from black to white.
void FillForMerge(UQAvCacheImpl& c) {
  PutWhite(c, KeyOf(900), 2, 1, 1);
  PutBlack(c, KeyOf(901), 2, 1, 1);
  // No record names this key, so it has to survive the merge.
  PutWhite(c, KeyOf(902), 2, 1, 1);
}

// Lists which keys are in which cache, as W or B and the hex key. Levels, names and hit counts are
// left out, so an interrupted and repeated merge can be compared with an uninterrupted one.
std::string MergedKeys(UQAvCacheImpl& c) {
  std::string keys;
  std::vector<std::string> sorted;
  for (const auto& item : c.whiteCacheForTesting()) sorted.push_back("W" + HexKey(item.first));
  for (const auto& item : c.blackCacheForTesting()) sorted.push_back("B" + HexKey(item.first));
  // Sorting makes the text independent of the order in which the tables are walked.
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& k : sorted) keys += k + "\n";
  return keys;
}

// First an undisturbed merge gives the expected keys. Then the merge is run with failing
// allocations, and after each failure it is repeated on the same, partly merged cache, which must
// end up with the same keys.
TEST(CacheMergeTest, WhenMemoryRunsOut_VersionStaysUnmergedAndTheNextMergeCompletesIt) {
  const std::vector<LibraryRecord> records = RecordsForMerge();
  std::string expected;
  {
    OwnedCache merged;
    FillForMerge(merged.impl);
    ASSERT_TRUE(Merged(merged, 5, 0, records, {}));
    expected = MergedKeys(merged.impl);
  }
  const int failures =
      ForEachAllocationFailure<OwnedCache>([&](OwnedCache& s) { FillForMerge(s.impl); },
                                           [&](OwnedCache& s) { return Merged(s, 5, 0, records, {}); },
                                           [&](OwnedCache& s, bool failed, bool merged) {
                                             // The merge reports a merged library exactly when no
                                             // allocation failed.
                                             EXPECT_NE(merged, failed);
                                             if (failed) {
                                               // The version must not move before the records are
                                               // complete. Had 5 been stored here, the next merge
                                               // would take the library as already merged and the
                                               // remaining records would be lost.
                                               EXPECT_EQ(s.impl.cacheFileHeaderForTesting().hotVersion, 0u);
                                               Describe(s.impl);  // every entry still readable
                                               EXPECT_TRUE(Merged(s, 5, 0, records, {}));
                                             }
                                             EXPECT_EQ(s.impl.cacheFileHeaderForTesting().hotVersion, 5u);
                                             EXPECT_EQ(MergedKeys(s.impl), expected);
                                           },
                                           false);  // the records before the failure stay merged
  // Guards against a run in which no allocation failed and the recovery above was not exercised.
  EXPECT_GT(failures, 0);
}

TEST(CacheMergeTest, WhenMemoryRunsOutInTheSecondLibrary_TheFirstStaysMergedAndIsReported) {
  // Hot 6 and change 7 are both new: the hot library is merged first.
  std::vector<LibraryRecord> change;
  // Forty records here against one in the hot library leave plenty of allocations to fail after
  // the hot merge is done.
  for (int i = 500; i < 540; ++i) change.push_back(LibraryRecord{KeyOf(i), 1, 0, ""});
  const std::vector<LibraryRecord> hot = {White(kA)};
  // Counts the failures that struck after the hot library was complete, which is the situation
  // this test is about.
  int secondFailed = 0;
  ForEachAllocationFailure<OwnedCache>(
      [](OwnedCache&) {}, [&](OwnedCache& s) { return Merged(s, 6, 7, hot, change); },
      [&](OwnedCache& s, bool failed, bool merged) {
        // The hot version is stored once that library is merged, so it tells on which side of that
        // point the failure fell.
        const bool hotMerged = s.impl.cacheFileHeaderForTesting().hotVersion == 6;
        // A failure in the change library must not hide the hot merge: the flag stays true, since
        // the caches did change.
        EXPECT_EQ(merged, hotMerged);
        EXPECT_EQ(s.white().count(kA), hotMerged ? 1u : 0u);
        // The change version is stored after its last record, so a failure leaves it at 0 even
        // when part of its records are in.
        EXPECT_EQ(s.impl.cacheFileHeaderForTesting().changeVersion, failed ? 0u : 7u);
        secondFailed += failed && hotMerged;
      },
      false);
  // Without such a failure the checks above would have covered just the hot library.
  EXPECT_GT(secondFailed, 0);
}

TEST(CacheMergeTest, MergeLocalLibData_ReadsBothLibrariesFromDataFolder) {
  Sandbox sb;
  const std::shared_ptr<const Locations> at = sb.MakeLocations();
  const std::string dataDir = sb.Path("data");
  {
    OwnedCache cache(at);
    LogCapture log;
    // Starts as true, so the false expected below must have been written by the call.
    bool merged = true;
    EXPECT_TRUE(cache.impl.MergeLocalLibData(&merged).ok());  // missing libraries are no failure
    EXPECT_FALSE(merged);
    EXPECT_TRUE(log.Has(LogLevelWarning, kMergeFunction, 1068, kNoMerge));
  }
  DataFileFields hotFields, changeFields;
  hotFields.version = 0x100000009ull;  // the low 32 bits count
  // The hot version counts as 9, so 10 makes the change library the newer one and its records come
  // last. That decides kB, which is black in the hot library and white in this one.
  changeFields.version = 10;
  WriteDataFile(dataDir + "/BE01.data", hotFields, LibraryContent({kA}, {{kB, 3, 1, 0, "Hot.Bad"}}));
  WriteDataFile(dataDir + "/BD01.data", changeFields, LibraryContent({kB}, {}));
  OwnedCache cache(at);
  bool merged = false;
  EXPECT_TRUE(cache.impl.MergeLocalLibData(&merged).ok());
  EXPECT_TRUE(merged);
  EXPECT_EQ(cache.impl.cacheFileHeaderForTesting().hotVersion, 9u);
  EXPECT_EQ(cache.impl.cacheFileHeaderForTesting().changeVersion, 10u);
  // The change library, merged after the hot one, turned kB white again.
  EXPECT_EQ(cache.white().count(kA), 1u);
  EXPECT_EQ(cache.white().count(kB), 1u);
  EXPECT_EQ(cache.black().count(kB), 0u);
  LogCapture log;
  // The flag is still true from the first merge and has to be reset by this call.
  EXPECT_TRUE(cache.impl.MergeLocalLibData(&merged).ok());  // nothing new is no failure
  EXPECT_FALSE(merged);
  EXPECT_TRUE(log.Has(LogLevelWarning, kMergeFunction, 1068, kNoMerge));
  for (const CapturedRecord& r : log.Records()) EXPECT_NE(r.level, LogLevelError);  // valid libraries

  // Libraries that are there but refused: one error record each, naming the
  // file and the broken rule, then the merge's own warning.
  std::string crcBroken = LibraryContent({kC}, {});
  // Flips a bit in the last body byte after the CRC was computed, so the container is still
  // readable and the content is refused.
  crcBroken.back() ^= 1;
  // Newer than the merged version 9, so the version test would let this library in; its content is
  // what keeps it out.
  hotFields.version = 20;
  WriteDataFile(dataDir + "/BE01.data", hotFields, crcBroken);
  DataFileFields badContainer = changeFields;
  badContainer.headerSize = 81;
  WriteDataFile(dataDir + "/BD01.data", badContainer, LibraryContent({kC}, {}));
  // Drops the earlier records, so the error count below belongs to this call alone.
  log.Clear();
  const Status refused = cache.impl.MergeLocalLibData(&merged);
  EXPECT_FALSE(merged);
  EXPECT_TRUE(refused.corruption()) << ToUtf8(refused.ToString());  // the first refused library's reason
  // Both refused libraries hold kC, so its absence shows that neither of them was applied.
  EXPECT_EQ(cache.white().count(kC), 0u);
  size_t errors = 0;
  for (const CapturedRecord& r : log.Records()) errors += r.level == LogLevelError;
  EXPECT_EQ(errors, 2u);
  EXPECT_TRUE(log.Has(LogLevelError, kMergeFunction, 1060,
                      u"library file refused - " + at->DataFilePath(u"BE01.data") + u": body CRC mismatch"));
  EXPECT_TRUE(log.Has(
      LogLevelError, kMergeFunction, 1060,
      u"library file refused - " + at->DataFilePath(u"BD01.data") + u": not a data file (header check)"));
  EXPECT_TRUE(log.Has(LogLevelWarning, kMergeFunction, 1068, kNoMerge));
}

// A library file is opened once, and that open tells whether it is there: a
// folder at its name is no library either, while a file the system refuses
// to open is refused with the open's error.
TEST(CacheMergeTest, LoadLibraryFile_OneOpenTellsWhetherThereIsOne) {
  namespace Fault = Platform::FaultInjection;
  using Platform::FaultPoint;
  Sandbox sb;
  DataFileFields fields;
  fields.version = 0x100000009ull;
  WriteDataFile(sb.Path("BE01.data"), fields, LibraryContent({kA}, {{kB, 3, 1, 0, "Hot.Bad"}}));
  sb.MakeDir("BD01.data");
  // The folder is the one case that needs an attribute query, after its open did not yield a file.
  // A missing name is settled by the open itself.
  const struct {
    const char* name;
    uint32_t version;
    size_t records;
    int attributeQueries;
  } cases[] = {{"BE01.data", 9, 2, 0}, {"missing.data", 0, 0, 0}, {"BD01.data", 0, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the call counts, so each case counts its own open.
    Fault::Reset();
    // Stale values that the call must overwrite: a library that is not there gives version 0 and
    // no records, not 77 and three.
    uint32_t version = 77;
    std::vector<LibraryRecord> records(3);
    EXPECT_TRUE(LoadLibraryFile(sb.WinPath(c.name), &version, &records).ok());
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(records.size(), c.records);
    EXPECT_EQ(Fault::CallCount(FaultPoint::kOpenForRead), 1);
    EXPECT_EQ(Fault::CallCount(FaultPoint::kQueryAttributes), c.attributeQueries);
  }
  Fault::Reset();
  Fault::Arm(FaultPoint::kOpenForRead, 0, -1, u"BE01.data");
  uint32_t version = 77;
  std::vector<LibraryRecord> records(3);
  const Status unopened = LoadLibraryFile(sb.WinPath("BE01.data"), &version, &records);
  // Cleared before the checks, so the armed fault does not outlast the one call it is meant for.
  Fault::Reset();
  EXPECT_EQ(unopened.code(), Status::Code::kFailed);
  EXPECT_EQ(ToUtf8(unopened.ToString()), "open the data file (error 4)");
  // A refused open clears the outputs just as a missing library does; the status is what tells the
  // two apart.
  EXPECT_EQ(version, 0u);
  EXPECT_TRUE(records.empty());
}

// The messages MergeLocalLibData logged from "data merge failed or no merge"
// on, one per line.
std::u16string FromTheNoMergeWarning(const LogCapture& log) {
  std::u16string text;
  bool seen = false;
  for (const CapturedRecord& r : log.Records()) {
    // Records of other functions, such as the version messages of CacheDataMerge, are left out.
    if (r.function != kMergeFunction) continue;
    // Stays true once the warning has been met. Error records logged before it are dropped, and a
    // log without the warning gives an empty text.
    seen = seen || r.message == kNoMerge;
    // A record of another level is marked "? ", so a reason logged at the wrong level fails the
    // comparison.
    if (seen) text += (r.level == LogLevelWarning ? u"W " : u"? ") + r.message + u"\n";
  }
  return text;
}

// The merge steps do not roll back. The test lets the first of two records through, fails on the
// second, and expects an out-of-memory status together with a change flag that is still true.
TEST(CacheMergeTest, MergeStepOutOfMemory_ComesBackAsStatus_TheRecordsBeforeStayApplied) {
  for (const bool white : {true, false}) {
    SCOPED_TRACE(white ? "white" : "black");
    OwnedCache cache;
    const std::vector<LibraryRecord> records =
        white ? std::vector<LibraryRecord>{White(kA), White(kB)}
              : std::vector<LibraryRecord>{Black(kA, 3, 1, "Worm.A"), Black(kB, 3, 1, "Worm.B")};
    // The first record gets its entry; the second one's allocation fails.
    const int allocationsForOne = ForEachAllocationFailure<OwnedCache>(
        [](OwnedCache&) {},
        [&](OwnedCache& s) {
          bool changed = false;
          (white ? s.impl.LocalDataMergeWhiteCache({records[0]}, &changed)
                 : s.impl.LocalDataMergeBlackCache({records[0]}, &changed))
              .IgnoreError();  // the change flag is the answer here
          return changed;
        },
        [](OwnedCache&, bool, bool) {}, false);
    Status failure;
    bool changed = false;
    // Places the failure one allocation beyond those counted for a single record.
    AllocationFault::FailNth(allocationsForOne + 1);
    // Running out of memory must come back as a status; an exception leaving the merge step fails
    // the test.
    EXPECT_NO_THROW(failure = white ? cache.impl.LocalDataMergeWhiteCache(records, &changed)
                                    : cache.impl.LocalDataMergeBlackCache(records, &changed));
    EXPECT_TRUE(AllocationFault::Disarm());
    EXPECT_TRUE(failure.outOfMemory());
    // The flag is set in spite of the failure, because the caller has to know that the cache was
    // altered.
    EXPECT_TRUE(changed);
    const size_t kept = white ? cache.white().count(kA) + cache.white().count(kB)
                              : cache.black().count(kA) + cache.black().count(kB);
    // One of the two keys is in: the first record was applied and the second was not.
    EXPECT_EQ(kept, 1u);
  }
}

// The reason for a failure follows the fixed warning as a second warning. With nothing to merge
// there is no second line, and with two refused libraries just the first one's reason is given.
TEST(CacheMergeTest, FailedMerge_LogsItsReasonAfterTheUnchangedWarning) {
  Sandbox sb;
  const std::shared_ptr<const Locations> at = sb.MakeLocations();
  const std::string dataDir = sb.Path("data");
  const std::u16string hotPath = at->DataFilePath(u"BE01.data");
  const std::u16string changePath = at->DataFilePath(u"BD01.data");
  const std::u16string warning = std::u16string(u"W ") + kNoMerge + u"\n";
  DataFileFields fields;
  fields.version = 5;
  std::string crcBroken = LibraryContent({kC}, {});
  crcBroken.back() ^= 1;
  DataFileFields badContainer = fields;
  badContainer.headerSize = 81;
  const struct {
    const char* name;
    std::function<void()> prepare;  // after both files were removed
    // Complete expected text from FromTheNoMergeWarning, so an additional reason fails the case as
    // well.
    std::u16string logged;
  } cases[] = {
      {"nothing there: no failure, no reason", [] {}, warning},
      {"refused content", [&] { WriteDataFile(dataDir + "/BE01.data", fields, crcBroken); },
       warning + u"W " + hotPath + u": body CRC mismatch\n"},
      {"refused container",
       [&] { WriteDataFile(dataDir + "/BD01.data", badContainer, LibraryContent({kC}, {})); },
       warning + u"W " + changePath + u": not a data file (header check)\n"},
      {"the first refused library is the reason",
       [&] {
         WriteDataFile(dataDir + "/BE01.data", fields, crcBroken);
         WriteDataFile(dataDir + "/BD01.data", badContainer, LibraryContent({kC}, {}));
       },
       warning + u"W " + hotPath + u": body CRC mismatch\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without libraries. The results are not checked, since a file may well be
    // absent already.
    std::remove((dataDir + "/BE01.data").c_str());
    std::remove((dataDir + "/BD01.data").c_str());
    c.prepare();
    OwnedCache cache(at);
    LogCapture log;
    EXPECT_FALSE(MergedFromFiles(cache));
    EXPECT_EQ(FromTheNoMergeWarning(log), c.logged);
  }

  // Memory runs out in the merge itself: the library was fine.
  std::remove((dataDir + "/BD01.data").c_str());
  WriteDataFile(dataDir + "/BE01.data", fields, LibraryContent({kA}, {}));
  OwnedCache cache(at);
  LogCapture log;
  // The failure strikes in the white merge step, as the reason logged below shows; the library has
  // been read and accepted by then.
  AllocationFault::FailNth(1);
  bool merged = true;
  const Status failure = cache.impl.MergeLocalLibData(&merged);
  EXPECT_TRUE(AllocationFault::Disarm());
  EXPECT_FALSE(merged);
  EXPECT_TRUE(failure.outOfMemory());
  EXPECT_EQ(FromTheNoMergeWarning(log), warning + u"W merge the white cache (out of memory)\n");
  // With the version still 0 the library counts as new, so a later merge can take it in.
  EXPECT_EQ(cache.impl.cacheFileHeaderForTesting().hotVersion, 0u);
}

// ---- Init: the cache files, then the merge with the versions they carry.

constexpr char16_t kHotMessageFunction[] = u"UQ::UQAvCacheImpl::CacheDataMerge";

// Walks through a first start and a restart. Caches saved with older versions are loaded and
// merged, then saved with the new versions; the restart must find the libraries already merged and
// leave the loaded tables as they are.
TEST(CacheInitTest, Init_LoadsFilesThenMergesWithTheirVersions) {
  Sandbox sb;
  const std::shared_ptr<const Locations> at = sb.MakeLocations();
  const std::string dataDir = sb.Path("data");
  // No library names this key, so it shows whether the entries loaded from the file survive the
  // merge.
  const Md5Key kD = KeyOf(0xD);
  {
    // Neither cache files nor libraries.
    OwnedCache cache(at);
    LogCapture log;
    cache.impl.Init();
    EXPECT_EQ(Describe(cache.impl), "");
    EXPECT_TRUE(log.Has(LogLevelWarning, kMergeFunction, 1068, kNoMerge));
  }
  const struct {
    const char* name;
    uint32_t hot, change;
    bool changeMerged;  // the change records are merged on the first start
    int restartLine;    // the level-5 message of the restart
  } cases[] = {
      {"change library newer", 5, 7, true, kHotMessage},
      {"equal versions", 8, 8, false, kEqualMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Saved caches from before the libraries: kB white, versions behind.
      OwnedCache old(at);
      PutWhite(old.impl, kB, 2, 4, 1700000000);
      PutWhite(old.impl, kD, 1, 3, 1700000000);
      // One below the libraries, so both count as new. For versions 5 and 7 the caches carry 4 and
      // 6; for 8 and 8 they carry 7 and 7, and there the hot library alone is merged and the
      // change version stays 7.
      old.impl.cacheFileHeaderForTesting().hotVersion = c.hot - 1;
      old.impl.cacheFileHeaderForTesting().changeVersion = c.change - 1;
      old.impl.SaveCacheToFile();
    }
    DataFileFields hotFields, changeFields;
    hotFields.version = c.hot;
    changeFields.version = c.change;
    WriteDataFile(dataDir + "/BE01.data", hotFields, LibraryContent({kA}, {{kB, 3, 1, 0, "Hot.Bad"}}));
    WriteDataFile(dataDir + "/BD01.data", changeFields, LibraryContent({kC}, {}));
    {
      OwnedCache first(at);
      first.impl.Init();
      // The merge ran on the loaded tables: kB turned black, kD stayed.
      EXPECT_EQ(first.white().count(kA), 1u);
      EXPECT_EQ(first.white().count(kB), 0u);
      EXPECT_EQ(first.black().count(kB), 1u);
      EXPECT_EQ(first.white().count(kD), 1u);
      EXPECT_EQ(first.white().count(kC), c.changeMerged ? 1u : 0u);
      EXPECT_EQ(first.impl.cacheFileHeaderForTesting().hotVersion, c.hot);
      EXPECT_EQ(first.impl.cacheFileHeaderForTesting().changeVersion,
                c.changeMerged ? c.change : c.change - 1);
      // Undo the merge in memory: a restart that merged again would redo it.
      Erase(first.black(), kB);
      PutWhite(first.impl, kB, 2, 4, 1700000000);
      first.impl.SaveCacheToFile();
    }
    OwnedCache restart(at);
    // What the saved files hold, read by a cache that loads them without merging.
    std::string saved;
    {
      OwnedCache loaded(at);
      ASSERT_TRUE(loaded.impl.LoadCacheFiles().ok());
      saved = Describe(loaded.impl);
    }
    LogCapture log;
    restart.impl.Init();
    // Init must leave exactly what was loaded, with kB still white.
    EXPECT_EQ(Describe(restart.impl), saved);
    EXPECT_EQ(restart.white().count(kB), 1u);
    // The hot version on disk and the cached one are equal by now, so the same number appears
    // twice in the message.
    EXPECT_TRUE(
        log.Has(LogLevelInfo, kHotMessageFunction, c.restartLine, Message(c.restartLine, c.hot, c.hot)));
    EXPECT_TRUE(log.Has(LogLevelWarning, kMergeFunction, 1068, kNoMerge));
  }
}

// The whole content of a POSIX file; empty when it cannot be read.
std::string ReadBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::string bytes;
  if (f == nullptr) return bytes;
  char buffer[4096];
  // Reads block by block and appends just the bytes obtained; a count of 0 ends the loop at the
  // end of the file or on an error.
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A failed assertion leaves this helper but not the calling test, which runs on with the test
  // marked as failed.
  ASSERT_NE(f, nullptr) << path;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// A cache file whose body is refused loses its verdicts; the library versions
// of its header must go with them, or the merge would skip the very libraries
// whose verdicts are gone.
TEST(CacheInitTest, RefusedBodyOrNoWhiteFile_ForgetsTheMergedVersions_SoInitMergesTheLibrariesAgain) {
  Sandbox sb;
  const std::shared_ptr<const Locations> at = sb.MakeLocations();
  const std::string dataDir = sb.Path("data");
  const std::string folder = sb.Path("appdata/VexoAvScan/");
  const std::string whitePath = folder + "WScanCache", blackPath = folder + "BScanCache";
  const Md5Key kD = KeyOf(0xD), kE = KeyOf(0xE);
  DataFileFields hotFields, changeFields;
  hotFields.version = 5;
  changeFields.version = 7;
  WriteDataFile(dataDir + "/BE01.data", hotFields, LibraryContent({kA}, {{kB, 3, 1, 0, "Hot.Bad"}}));
  WriteDataFile(dataDir + "/BD01.data", changeFields, LibraryContent({kC}, {}));
  // A body with a valid CRC whose first stored key is zero: refused.
  auto zeroFirstKey = [](std::string& file) {
    const size_t itemsAt = 28 + 12 + 8;  // header, table counts, the one group of 32 buckets
    // Overwrites 16 bytes with 16 zero bytes, so the length of the file and the position of what
    // follows are unchanged.
    file.replace(itemsAt, 16, 16, '\0');
    // Computes the CRC anew over what follows the 28-byte header and stores it at offset 12. The
    // zero key is then the reason for the refusal, not the CRC.
    SetLe32(file, 12, UQHashCalcCrc32::Compute(file.data() + 28, uint32_t(file.size() - 28)));
  };
  // Each case damages one of the two saved files and states which saved entries survive. Both
  // libraries must be merged again in each case, even when one file was still good.
  const struct {
    const char* name;
    std::function<void()> damage;
    bool whiteKept;
    bool blackKept;  // a refused white file does not keep the black one from loading
  } cases[] = {
      {"black file under the white name", [&] { WriteBytes(whitePath, ReadBytes(blackPath)); }, false, true},
      {"white body with a zero key",
       [&] {
         std::string file = ReadBytes(whitePath);
         zeroFirstKey(file);
         WriteBytes(whitePath, file);
       },
       false, true},
      {"white body altered (CRC mismatch)",
       [&] {
         std::string file = ReadBytes(whitePath);
         // The CRC is left as it was, so this body fails that check, unlike the zero-key cases.
         file.back() ^= 1;
         WriteBytes(whitePath, file);
       },
       false, true},
      {"white file missing", [&] { std::remove(whitePath.c_str()); }, false, true},
      {"black body with a zero key",
       [&] {
         std::string file = ReadBytes(blackPath);
         zeroFirstKey(file);
         WriteBytes(blackPath, file);
       },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Caches saved after both libraries were merged.
      OwnedCache old(at);
      PutWhite(old.impl, kD, 2, 4, 1700000000);
      PutBlack(old.impl, kE, 2, 4, 1700000000);
      // The same versions as the libraries on disk, while kA, kB and kC are missing from these
      // caches. If the versions were kept after the damage, Init would skip both libraries and the
      // three keys would stay missing.
      old.impl.cacheFileHeaderForTesting().hotVersion = 5;
      old.impl.cacheFileHeaderForTesting().changeVersion = 7;
      old.impl.SaveCacheToFile();
    }
    // Runs after the caches were saved and before Init reads them.
    c.damage();
    OwnedCache cache(at);
    cache.impl.Init();
    // These three keys come from the libraries alone, so finding them proves that the merge was
    // done again.
    EXPECT_EQ(cache.white().count(kA), 1u);
    EXPECT_EQ(cache.black().count(kB), 1u);
    EXPECT_EQ(cache.white().count(kC), 1u);
    // kD and kE exist just in the saved files, so they tell which of the two files was loaded.
    EXPECT_EQ(cache.white().count(kD), c.whiteKept ? 1u : 0u);
    EXPECT_EQ(cache.black().count(kE), c.blackKept ? 1u : 0u);
    // The repeated merge stores the versions again, so the next start has no reason to merge.
    EXPECT_EQ(cache.impl.cacheFileHeaderForTesting().hotVersion, 5u);
    EXPECT_EQ(cache.impl.cacheFileHeaderForTesting().changeVersion, 7u);
  }
}

}  // namespace
}  // namespace UQ
