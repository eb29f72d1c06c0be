// The two cache files: what a save writes, what a load accepts, and what a
// damaged file, a failed step of a save or a killed saver leave behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sparsehash/sparse_hash_map>
#include <string>
#include <thread>
#include <vector>

#include "base/uqhashcalc.h"
#include "cache/cache_test_entries.h"
#include "cache/cachefile.h"
#include "cache/cachefilefit.h"
#include "cache/uqavcacheimpl.h"
#include "platform/faultinjection.h"
#include "support/child_process.h"
#include "support/fake_scan_file_info.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using Platform::FaultPoint;
namespace Fault = Platform::FaultInjection;
using namespace Test;

constexpr char kWhiteRel[] = "appdata/VexoAvScan/WScanCache";
constexpr char kBlackRel[] = "appdata/VexoAvScan/BScanCache";
constexpr char kWhiteTmpRel[] = "appdata/VexoAvScan/WScanCacheTmp";
constexpr char kBlackTmpRel[] = "appdata/VexoAvScan/BScanCacheTmp";
constexpr char16_t kSaveFunction[] = u"UQ::UQAvCacheImpl::SaveCacheToFile";

// State `generation` of a small cache: every entry's values depend on it, and
// one key of each table was erased again so that deleted buckets are present.
// The black digests are KeyOf(blackBase + 1) on: a white count past
// blackBase would hold them white too, which the load settles (a save cut
// between its files); a test of something else keeps them apart.
void FillState(UQAvCacheImpl& c, uint32_t generation, int whiteCount = 60, int blackCount = 25,
               int blackBase = 1000) {
  for (int i = 1; i <= whiteCount; ++i) {
    PutWhite(c, KeyOf(i), 1 + i % 3, 3 * i + generation, 1700000000 + i + generation);
  }
  for (int i = 1; i <= blackCount; ++i) {
    PutBlack(c, KeyOf(blackBase + i), 1 + i % 3, i + generation, 1700000500 + i, uint16_t(2 + i % 2),
             uint16_t(i % 3), ("Virus.Gen" + std::to_string(i)).c_str());
  }
  Erase(c.whiteCacheForTesting(), KeyOf(7));
  Erase(c.blackCacheForTesting(), KeyOf(blackBase + 3));
  c.cacheFileHeaderForTesting().hotVersion = 40 + generation;
  c.cacheFileHeaderForTesting().changeVersion = 50 + generation;
  c.cacheFileHeaderForTesting().reserved = 0xA5A5A5A5u;
}

uint32_t GetLe32(const std::string& bytes, size_t offset) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void SetLe32(std::string& bytes, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = char(v >> (8 * i));
}
uint32_t GetBe32(const std::string& bytes, size_t offset) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void SetBe32(std::string& bytes, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = char(v >> (8 * (3 - i)));
}
uint32_t Crc(const std::string& bytes) {
  return UQHashCalcCrc32::Compute(bytes.data(), uint32_t(bytes.size()));
}

// A cache file with a correct header around `body`.
std::string CacheFileBytes(const char* magic, const std::string& body) {
  std::string file(kCacheFileHeaderSize, '\0');
  file.replace(0, 4, magic, 4);
  SetLe32(file, 8, uint32_t(body.size()));
  SetLe32(file, 12, Crc(body));
  return file + body;
}

void SaveState(uint32_t generation) {
  OwnedCache c;
  FillState(c.impl, generation);
  c.impl.SaveCacheToFile();
}

std::string ExpectedWhite(uint32_t generation) {
  OwnedCache c;
  FillState(c.impl, generation);
  return DescribeWhite(c.impl);
}
std::string ExpectedBlack(uint32_t generation) {
  OwnedCache c;
  FillState(c.impl, generation);
  return DescribeBlack(c.impl);
}

TEST(CacheFilesTest, Save_LoadInNewProcess_GivesSameEntriesAndVersions) {
  if (InChild()) {
    OwnedCache loaded;
    ASSERT_TRUE(loaded.impl.LoadCacheFiles().ok());
    EXPECT_EQ(DescribeWhite(loaded.impl), ExpectedWhite(3));
    EXPECT_EQ(DescribeBlack(loaded.impl), ExpectedBlack(3));
    EXPECT_EQ(loaded.impl.cacheFileHeaderForTesting().hotVersion, 43u);
    EXPECT_EQ(loaded.impl.cacheFileHeaderForTesting().changeVersion, 53u);
    EXPECT_EQ(loaded.impl.cacheFileHeaderForTesting().reserved, 0xA5A5A5A5u);
    // The loaded tables take updates like any other.
    EXPECT_TRUE(Erase(loaded.white(), KeyOf(1)));
    PutWhite(loaded.impl, KeyOf(999), 1, 1, 1);
    EXPECT_EQ(loaded.white().count(KeyOf(999)), 1u);
    return;
  }
  Sandbox sb;
  SaveState(3);
  ASSERT_TRUE(sb.Exists(kWhiteRel));
  ASSERT_TRUE(sb.Exists(kBlackRel));
  const ChildResult r = RunTestInChild("CacheFilesTest.Save_LoadInNewProcess_GivesSameEntriesAndVersions");
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(CacheFilesTest, FixedOperations_GiveFixedFileBytes) {
  Sandbox sb;
  SaveState(1);
  const std::string white = sb.ReadFile(kWhiteRel);
  const std::string black = sb.ReadFile(kBlackRel);

  // The header, field by field.
  ASSERT_GT(white.size(), kCacheFileHeaderSize);
  EXPECT_EQ(white.substr(0, 4), "wcva");
  EXPECT_EQ(black.substr(0, 4), "bcva");
  for (const std::string* file : {&white, &black}) {
    EXPECT_EQ(GetLe32(*file, 4), 0u);
    EXPECT_EQ(GetLe32(*file, 8), file->size() - kCacheFileHeaderSize);
    EXPECT_EQ(GetLe32(*file, 12), Crc(file->substr(kCacheFileHeaderSize)));
    EXPECT_EQ(GetLe32(*file, 16), 41u);
    EXPECT_EQ(GetLe32(*file, 20), 51u);
    EXPECT_EQ(GetLe32(*file, 24), 0xA5A5A5A5u);
    EXPECT_EQ(GetBe32(*file, 28), 0x24687531u);  // the table's own magic
  }
  // 59 white entries in 128 buckets: 12 bytes of counts, 3 groups of 8, 28 per entry.
  EXPECT_EQ(GetBe32(white, 32), 128u);
  EXPECT_EQ(GetBe32(white, 36), 59u);
  EXPECT_EQ(white.size(), 28u + 12 + 3 * 8 + 59 * 28);
  EXPECT_EQ(black.size(), 28u + 12 + 1 * 8 + 24 * 100);
  // The same operations give these bytes on every build.
  EXPECT_EQ(Crc(white), 0x92A45469u) << std::hex << Crc(white);
  EXPECT_EQ(Crc(black), 0x1CE72F10u) << std::hex << Crc(black);
}

TEST(CacheFilesTest, EmptyCaches_SaveAsMetadataOnly_CreateFolder_AndLoadEmpty) {
  Sandbox sb;
  ASSERT_FALSE(sb.Exists("appdata/VexoAvScan"));
  {
    LogCapture log;
    OwnedCache c;
    c.impl.SaveCacheToFile();
    EXPECT_TRUE(log.Has(LogLevelInfo, kSaveFunction, 1012, u"start check save cache to file"));
    EXPECT_TRUE(log.Has(LogLevelInfo, kSaveFunction, 1031, u"save cache to file succeed"));
  }
  // 32 buckets: the counts and one group.
  EXPECT_EQ(sb.ReadFile(kWhiteRel).size(), 28u + 12 + 8);
  EXPECT_EQ(sb.ReadFile(kBlackRel).size(), 28u + 12 + 8);
  OwnedCache loaded;
  EXPECT_TRUE(loaded.impl.LoadCacheFiles().ok());
  EXPECT_EQ(loaded.white().size(), 0u);
  EXPECT_EQ(loaded.black().size(), 0u);
}

TEST(CacheFilesTest, ReadHeader_BodyOfExactlyFiftyMiBPasses_OneByteMoreFails) {
  Sandbox sb;
  for (uint32_t length : {kMaxCacheBodyLength, kMaxCacheBodyLength + 1}) {
    sb.WriteFile("big", CacheFileBytes("wcva", std::string(length, 'x')));
    CacheFileHeader header;
    CacheFileBody body;
    EXPECT_EQ(ReadCacheFile(sb.WinPath("big"), &header, &body).ok(), length == kMaxCacheBodyLength) << length;
  }
}

struct LoadCase {
  const char* name;
  std::function<void(const Sandbox&)> damage;
  bool result;
  bool whiteLoaded;
  bool blackLoaded;
  bool whiteFileKept;
  bool blackFileKept;
  // The error records the load writes: the refused file, why and its fate,
  // then the refusal alone; none when `refused` is null.
  const char* refused = nullptr;
  const char16_t* why = nullptr;
};

void Rewrite(const Sandbox& sb, const char* rel, const std::function<void(std::string&)>& edit) {
  std::string bytes = sb.ReadFile(rel);
  edit(bytes);
  sb.WriteFile(rel, bytes);
}

// The checks of a whole file held in memory name the check that fails with
// what it found and required; the reads of the same file from disk refuse
// it with that check's step, which their log records carry.
TEST(CacheFilesTest, FileChecks_InMemoryAndOnDisk_NameOneCheckWithItsValues) {
  Sandbox sb;
  SaveState(1);
  const std::string good = sb.ReadFile(kWhiteRel);
  const uint32_t length = GetLe32(good, 8);
  std::string altered = good;
  altered.back() ^= 1;
  using Id = CacheFileCheckId;
  const struct {
    const char* name;
    std::function<void(std::string&)> damage;
    Id check;
    uint64_t found, expected;
  } cases[] = {
      {"intact", [](std::string&) {}, Id::kPassed, 0, 0},
      {"7 bytes", [](std::string& b) { b.resize(7); }, Id::kHeaderCutShort, 7, kCacheFileHeaderSize},
      {"magic", [](std::string& b) { b[0] = 'x'; }, Id::kMagic, GetLe32("xcva", 0), 0},
      {"version, in a short header", [](std::string& b) { b.resize(20), b[4] = 2; }, Id::kFormatVersion, 2,
       0},
      {"20 bytes", [](std::string& b) { b.resize(20); }, Id::kHeaderIncomplete, 20, kCacheFileHeaderSize},
      {"length 0", [](std::string& b) { SetLe32(b, 8, 0); }, Id::kBodyLength, 0, kMaxCacheBodyLength},
      {"length above 50 MiB", [](std::string& b) { SetLe32(b, 8, kMaxCacheBodyLength + 1); }, Id::kBodyLength,
       kMaxCacheBodyLength + 1, kMaxCacheBodyLength},
      {"file shorter than its length", [](std::string& b) { b.pop_back(); }, Id::kFileSize, length - 1,
       length},
      {"one body byte altered", [](std::string& b) { b.back() ^= 1; }, Id::kBodyCrc,
       Crc(altered.substr(kCacheFileHeaderSize)), GetLe32(good, 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    CacheFileInMemory file;
    const CacheFileCheck check =
        CheckCacheFileBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &file);
    EXPECT_EQ(int(check.id), int(c.check));
    EXPECT_EQ(check.found, c.found);
    EXPECT_EQ(check.expected, c.expected);
    EXPECT_EQ(check.lowest, c.check == Id::kBodyLength ? 1u : 0u);
    EXPECT_EQ(std::memcmp(file.header.magic, bytes.data(), 4), 0);  // what was found, also when refused

    sb.WriteFile(kWhiteRel, bytes);
    UQAvCacheImpl::WhiteTable table;
    std::optional<CacheFileHeader> header;
    const Status loaded = LoadCacheFileInto(sb.WinPath(kWhiteRel), &table, &header);
    CacheFileHeader readHeader;
    CacheFileBody body;
    const Status read = ReadCacheFile(sb.WinPath(kWhiteRel), &readHeader, &body);
    if (check.passed()) {
      EXPECT_TRUE(loaded.ok() && read.ok()) << ToUtf8(loaded.ToString()) << ToUtf8(read.ToString());
      EXPECT_EQ(file.bodyLength, length);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.body), file.bodyLength),
                good.substr(kCacheFileHeaderSize));
      EXPECT_EQ(int(file.kind), int(CacheFileKind::kWhite));
      UQAvCacheImpl::WhiteTable fromMemory;
      ASSERT_TRUE(ReadWhiteTable(file.body, file.bodyLength, &fromMemory).ok());
      EXPECT_EQ(fromMemory.size(), table.size());
      continue;
    }
    EXPECT_TRUE(loaded.corruption() && read.corruption());
    EXPECT_EQ(ToUtf8(loaded.step()), ToUtf8(check.step()));
    EXPECT_EQ(ToUtf8(read.step()), ToUtf8(check.step()));
  }
  // A file of the other kind: the loader refuses it with the kind check's step.
  sb.WriteFile(kWhiteRel, good);
  UQAvCacheImpl::BlackTable black;
  std::optional<CacheFileHeader> header;
  const Status loaded = LoadCacheFileInto(sb.WinPath(kWhiteRel), &black, &header);
  ASSERT_TRUE(header.has_value());
  const CacheFileCheck kind = CheckCacheFileKind(*header, CacheFileKind::kBlack);
  EXPECT_EQ(int(kind.id), int(Id::kKind));
  EXPECT_EQ(kind.found, uint64_t(CacheFileKind::kWhite));
  EXPECT_EQ(kind.expected, uint64_t(CacheFileKind::kBlack));
  EXPECT_EQ(ToUtf8(loaded.step()), ToUtf8(kind.step()));
}

TEST(CacheFilesTest, LoadCacheFiles_DamagedOrMisplacedFiles) {
  const LoadCase cases[] = {
      {"intact", [](const Sandbox&) {}, true, true, true, true, true},
      {"bad magic", [](const Sandbox& sb) { Rewrite(sb, kWhiteRel, [](std::string& b) { b[0] = 'x'; }); },
       false, false, true, true, true, kWhiteRel, u"no cache file magic, file kept"},
      {"version not 0", [](const Sandbox& sb) { Rewrite(sb, kWhiteRel, [](std::string& b) { b[4] = 1; }); },
       false, false, true, true, true, kWhiteRel, u"format version is not 0, file kept"},
      {"length 0",
       [](const Sandbox& sb) { Rewrite(sb, kWhiteRel, [](std::string& b) { SetLe32(b, 8, 0); }); }, false,
       false, true, true, true, kWhiteRel, u"body length out of range, file kept"},
      {"length above 50 MiB",
       [](const Sandbox& sb) {
         Rewrite(sb, kWhiteRel, [](std::string& b) { SetLe32(b, 8, kMaxCacheBodyLength + 1); });
       },
       false, false, true, true, true, kWhiteRel, u"body length out of range, file kept"},
      {"file shorter than its length",
       [](const Sandbox& sb) { Rewrite(sb, kWhiteRel, [](std::string& b) { b.pop_back(); }); }, false, false,
       true, true, true, kWhiteRel, u"file shorter than its body length, file kept"},
      {"one body byte altered",
       [](const Sandbox& sb) { Rewrite(sb, kWhiteRel, [](std::string& b) { b.back() ^= 1; }); }, false, false,
       true, true, true, kWhiteRel, u"body CRC mismatch, file kept"},
      {"black file under the white name",
       [](const Sandbox& sb) { sb.WriteFile(kWhiteRel, sb.ReadFile(kBlackRel)); }, false, false, true, false,
       true, kWhiteRel, u"file of the other cache, file deleted"},
      {"white file under the black name",
       [](const Sandbox& sb) { sb.WriteFile(kBlackRel, sb.ReadFile(kWhiteRel)); }, false, true, false, true,
       false, kBlackRel, u"file of the other cache, file deleted"},
      {"crafted white body with a correct CRC",
       [](const Sandbox& sb) {
         Rewrite(sb, kWhiteRel, [](std::string& b) { b = CacheFileBytes("wcva", b.substr(28) + '\0'); });
       },
       false, false, true, false, true, kWhiteRel, u"body fails the table checks, file deleted"},
      {"white file missing", [](const Sandbox& sb) { std::remove(sb.Path(kWhiteRel).c_str()); }, false, false,
       true, false, true},
      {"black file missing", [](const Sandbox& sb) { std::remove(sb.Path(kBlackRel).c_str()); }, true, true,
       false, true, false},
      {"black body altered",
       [](const Sandbox& sb) { Rewrite(sb, kBlackRel, [](std::string& b) { b.back() ^= 1; }); }, false, true,
       false, true, true, kBlackRel, u"body CRC mismatch, file kept"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    SaveState(2);
    c.damage(sb);
    OwnedCache loaded;
    LogCapture log(LogLevelError);
    EXPECT_EQ(loaded.impl.LoadCacheFiles().ok(), c.result);
    if (c.refused == nullptr) {
      EXPECT_EQ(log.Count(), 0u);
    } else {
      EXPECT_EQ(log.Count(), 2u);
      EXPECT_TRUE(log.Has(LogLevelError, u"UQ::UQAvCacheImpl::LoadCacheFiles", 990,
                          u"cache file refused - " + sb.WinPath(c.refused) + u": " + c.why));
      const std::u16string why = c.why;
      EXPECT_TRUE(log.Has(LogLevelError, u"UQ::UQAvCacheImpl::LoadCacheFiles", 990,
                          sb.WinPath(c.refused) + u": " + why.substr(0, why.find(u", file "))));
    }
    EXPECT_EQ(DescribeWhite(loaded.impl), c.whiteLoaded ? ExpectedWhite(2) : "");
    EXPECT_EQ(DescribeBlack(loaded.impl), c.blackLoaded ? ExpectedBlack(2) : "");
    EXPECT_EQ(sb.Exists(kWhiteRel), c.whiteFileKept);
    EXPECT_EQ(sb.Exists(kBlackRel), c.blackFileKept);
  }
}

// A refused white file costs the white verdicts only: the intact black file
// beside it is still loaded by Init, its verdicts answer, and the next save
// writes them back instead of an empty black table.
TEST(CacheFilesTest, DamagedWhiteFile_BlackVerdictsAnswerAfterInitAndSurviveTheNextSave) {
  const struct {
    const char* name;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"truncated to 40 bytes", [](std::string& b) { b.resize(40); }},
      {"CRC mismatch", [](std::string& b) { b[kCacheFileHeaderSize + 3] ^= 0x10; }},
      {"wrong magic", [](std::string& b) { b.replace(0, 4, "zcva"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    SaveState(2);
    Rewrite(sb, kWhiteRel, c.damage);
    {
      OwnedCache cache(sb.MakeLocations());
      cache.impl.Init();
      EXPECT_TRUE(cache.white().empty());
      EXPECT_EQ(DescribeBlack(cache.impl), ExpectedBlack(2));
      // The header is the black file's, but without the white file its merged
      // library versions do not count.
      EXPECT_EQ(cache.impl.cacheFileHeaderForTesting().reserved, 0xA5A5A5A5u);
      EXPECT_EQ(cache.impl.cacheFileHeaderForTesting().hotVersion, 0u);
      EXPECT_EQ(cache.impl.cacheFileHeaderForTesting().changeVersion, 0u);
      for (int i = 1; i <= 25; ++i) {
        if (i == 3) continue;  // erased by FillState
        FakeScanFileInfo file(DigestFromNumber(1000 + uint64_t(i)));
        CacheQueryResult q{};
        EXPECT_TRUE(cache.impl.GetBlackCacheItem(&file, 3, &q)) << i;
        EXPECT_EQ(q.hitTypes, uint32_t(1 + i % 3)) << i;
      }
      cache.impl.SaveCacheToFile();
    }
    OwnedCache restarted;
    EXPECT_TRUE(restarted.impl.LoadCacheFiles().ok());
    EXPECT_EQ(DescribeBlack(restarted.impl), ExpectedBlack(2));
  }
}

// LoadCacheFiles answers with the white file's refusal first, then the
// black one's; a missing black file is no failure.
TEST(CacheFilesTest, LoadCacheFiles_ReportsTheWhiteRefusalBeforeTheBlack) {
  const struct {
    const char* name;
    std::function<void(const Sandbox&)> damage;
    Status::Code code;
  } cases[] = {
      {"no files",
       [](const Sandbox& sb) {
         std::remove(sb.Path(kWhiteRel).c_str());
         std::remove(sb.Path(kBlackRel).c_str());
       },
       Status::Code::kNotFound},
      {"white missing, black damaged",
       [](const Sandbox& sb) {
         std::remove(sb.Path(kWhiteRel).c_str());
         Rewrite(sb, kBlackRel, [](std::string& b) { b.back() ^= 1; });
       },
       Status::Code::kNotFound},
      {"black damaged",
       [](const Sandbox& sb) { Rewrite(sb, kBlackRel, [](std::string& b) { b.back() ^= 1; }); },
       Status::Code::kCorruption},
      {"black missing", [](const Sandbox& sb) { std::remove(sb.Path(kBlackRel).c_str()); },
       Status::Code::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    SaveState(2);
    c.damage(sb);
    OwnedCache loaded;
    EXPECT_EQ(loaded.impl.LoadCacheFiles().code(), c.code);
  }
}

// A body of many chunks is read a chunk at a time while its table is built:
// a fault anywhere in it (its first group, its last key, its last byte, a
// read that fails part-way) refuses that file alone, as the table checks,
// the CRC and the read each decide, and the other file still loads. Where
// the account may read a file but not delete it (the open that asks for the
// right to delete is denied), the file still loads, and a refused one is
// kept in place.
TEST(CacheFilesTest, LoadCacheFiles_BodiesOfManyChunks_RefusedWhereTheFaultLies) {
  Sandbox sb;
  {
    OwnedCache c;
    FillState(c.impl, 3, 100000, 3000, 200000);  // a white body of 2.8 MB: eleven chunks of reading
    c.impl.SaveCacheToFile();
  }
  const std::string white = sb.ReadFile(kWhiteRel), black = sb.ReadFile(kBlackRel);
  // Changes a body and gives it a correct CRC again.
  const auto withCrc = [](const std::function<void(std::string&)>& edit) {
    return [edit](std::string& file) {
      std::string body = file.substr(kCacheFileHeaderSize);
      edit(body);
      file = file.substr(0, kCacheFileHeaderSize) + body;
      SetLe32(file, 12, Crc(body));
    };
  };
  const auto firstCount = withCrc([](std::string& b) { b[13] ^= 1; });
  constexpr size_t kWhiteItems = 100000 - 1, kBlackItems = 3000 - 1;  // one of each erased
  const struct {
    const char* name;
    const char* file;  // the file damaged, or null
    std::function<void(std::string&)> damage;
    int failedRead;       // the white file's read that fails, 0 for none
    bool deleteRefused;   // the opens asking for the right to delete fail
    const char16_t* why;  // in the records, or null for a clean load
    bool whiteLoaded, whiteKept, blackKept;
  } cases[] = {
      {"sound", nullptr, nullptr, 0, false, nullptr, true, true, true},
      {"first group's count wrong", kWhiteRel, firstCount, 0, false,
       u"body fails the table checks, file deleted", false, false, true},
      {"last key zero", kWhiteRel, withCrc([](std::string& b) { b.replace(b.size() - 28, 16, 16, '\0'); }), 0,
       false, u"body fails the table checks, file deleted", false, false, true},
      {"last white byte altered", kWhiteRel, [](std::string& b) { b.back() ^= 1; }, 0, false,
       u"body CRC mismatch, file kept", false, true, true},
      {"fifth read of the white file fails", nullptr, nullptr, 5, false, u"body cannot be read, file kept",
       false, true, true},
      {"last black byte altered", kBlackRel, [](std::string& b) { b.back() ^= 1; }, 0, false,
       u"body CRC mismatch, file kept", true, true, true},
      {"sound, delete refused", nullptr, nullptr, 0, true, nullptr, true, true, true},
      {"first group's count wrong, delete refused", kWhiteRel, firstCount, 0, true,
       u"body fails the table checks, file kept", false, true, true},
      {"black file under the white name, delete refused", kWhiteRel, [&black](std::string& b) { b = black; },
       0, true, u"file of the other cache, file kept", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sb.WriteFile(kWhiteRel, white);
    sb.WriteFile(kBlackRel, black);
    if (c.file != nullptr) Rewrite(sb, c.file, c.damage);
    OwnedCache loaded;
    LogCapture log(LogLevelError);
    if (c.failedRead > 0) Fault::Arm(FaultPoint::kRead, c.failedRead - 1, 1, u"WScanCache");
    if (c.deleteRefused) Fault::Arm(FaultPoint::kOpenForDelete, 0, -1);
    const Status status = loaded.impl.LoadCacheFiles();
    const int deleteOpens = Fault::CallCount(FaultPoint::kOpenForDelete);
    Fault::Reset();
    std::string records;
    for (const CapturedRecord& r : log.Records()) records += ToUtf8(r.message) + "\n";
    EXPECT_EQ(deleteOpens, 2);  // each file was asked for with the right to delete
    if (c.why == nullptr) {
      EXPECT_TRUE(status.ok()) << ToUtf8(status.ToString());
      EXPECT_EQ(log.Count(), 0u) << records;
    } else {
      EXPECT_FALSE(status.ok());
      EXPECT_NE(records.find(ToUtf8(c.why)), std::string::npos) << records;
    }
    EXPECT_EQ(loaded.white().size(), c.whiteLoaded ? kWhiteItems : 0u);
    EXPECT_EQ(loaded.black().size(), c.file == kBlackRel ? 0u : kBlackItems);
    EXPECT_EQ(sb.Exists(kWhiteRel), c.whiteKept);
    EXPECT_EQ(sb.Exists(kBlackRel), c.blackKept);
  }
}

// The load's answer tells the caller what became of the file: a format
// fault is kCorruption, and a header comes back only when it and the CRC
// passed, so that a refused body (kept header) is told from a refused guard.
TEST(CacheFilesTest, LoadCacheFileInto_FormatFaultsAreCorruption_HeaderOnlyBehindASoundGuard) {
  const struct {
    const char* name;
    std::function<void(const Sandbox&)> damage;
    Status::Code code;
    bool header;
  } cases[] = {
      {"intact", [](const Sandbox&) {}, Status::Code::kOk, true},
      {"bad magic", [](const Sandbox& sb) { Rewrite(sb, kWhiteRel, [](std::string& b) { b[0] = 'x'; }); },
       Status::Code::kCorruption, false},
      {"file shorter than its length",
       [](const Sandbox& sb) { Rewrite(sb, kWhiteRel, [](std::string& b) { b.pop_back(); }); },
       Status::Code::kCorruption, false},
      {"one body byte altered",
       [](const Sandbox& sb) { Rewrite(sb, kWhiteRel, [](std::string& b) { b.back() ^= 1; }); },
       Status::Code::kCorruption, false},
      {"black file under the white name",
       [](const Sandbox& sb) { sb.WriteFile(kWhiteRel, sb.ReadFile(kBlackRel)); }, Status::Code::kCorruption,
       true},
      {"crafted body with a correct CRC",
       [](const Sandbox& sb) {
         Rewrite(sb, kWhiteRel, [](std::string& b) { b = CacheFileBytes("wcva", b.substr(28) + '\0'); });
       },
       Status::Code::kCorruption, true},
      {"missing", [](const Sandbox& sb) { std::remove(sb.Path(kWhiteRel).c_str()); }, Status::Code::kNotFound,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    SaveState(2);
    c.damage(sb);
    UQAvCacheImpl::WhiteTable table;
    std::optional<CacheFileHeader> header;
    const Status loaded = LoadCacheFileInto(sb.WinPath(kWhiteRel), &table, &header);
    EXPECT_EQ(loaded.code(), c.code) << ToUtf8(loaded.ToString());
    EXPECT_EQ(header.has_value(), c.header);
    EXPECT_EQ(table.empty(), !loaded.ok());
  }
}

// Offsets inside a white body saved from FillState: 128 buckets in 3 groups.
constexpr size_t kGroups = 3;
constexpr size_t kItemsAt = 12 + kGroups * 8;
constexpr size_t kWhiteItem = 16 + 12;

std::string SavedWhiteBody() {
  Sandbox sb;
  SaveState(1);
  return sb.ReadFile(kWhiteRel).substr(kCacheFileHeaderSize);
}

struct BodyCase {
  const char* name;
  std::function<void(std::string&)> craft;
  CacheFileCheckId check;  // the table check that fails
  // What it found and required, where the case fixes them; -1: not compared.
  int64_t found = -1, expected = -1;
};

TEST(CacheFilesTest, CraftedBodyWithCorrectCrc_IsRefusedAndDeleted) {
  const std::string valid = SavedWhiteBody();
  ASSERT_EQ(GetBe32(valid, 4), 128u);
  ASSERT_TRUE(ValidateCacheBody(reinterpret_cast<const uint8_t*>(valid.data()), valid.size(), 12).ok());
  auto group = [](size_t g) { return 12 + 8 * g; };
  const BodyCase cases[] = {
      {"table magic", [](std::string& b) { b[3] ^= 1; }, CacheFileCheckId::kTableMagic, 0x24687530u,
       0x24687531u},
      {"no buckets", [](std::string& b) { b = b.substr(0, 4) + std::string(8, '\0'); },
       CacheFileCheckId::kBucketCount, 0},
      {"bucket count not a power of two, lengths consistent",  // 144 buckets are 3 groups as well
       [](std::string& b) { SetBe32(b, 4, 144); }, CacheFileCheckId::kBucketCount, 144},
      {"bucket count escaped to 8 bytes", [](std::string& b) { SetBe32(b, 4, 0xFFFFFFFFu); },
       CacheFileCheckId::kBucketCount, 0xFFFFFFFFu},
      {"huge bucket count, short body", [](std::string& b) { SetBe32(b, 4, 1u << 30); },
       CacheFileCheckId::kTableLength, int64_t(valid.size())},
      {
          "every bucket occupied",  // 4 buckets, 4 items: a lookup of an absent key would never end
          [](std::string& b) {
            std::string items = b.substr(kItemsAt, 4 * kWhiteItem);
            b = b.substr(0, 4) + std::string("\0\0\0\x04\0\0\0\x04\0\x04\x0f\0\0\0\0\0", 16) + items;
          },
          CacheFileCheckId::kTableLoad,
          4,
          int64_t(CacheTableLoad::MaxItems(4)),
      },
      {
          "item count one more, one item appended",
          [](std::string& b) {
            SetBe32(b, 8, GetBe32(b, 8) + 1);
            b += b.substr(kItemsAt, kWhiteItem);
            b[b.size() - kWhiteItem] ^= 0x55;
          },
          CacheFileCheckId::kItemCount,
          int64_t(GetBe32(valid, 8)),
          int64_t(GetBe32(valid, 8)) + 1,
      },
      {
          "group count differs from its bitmap",
          [&](std::string& b) {
            b[group(0) + 1] = char(b[group(0) + 1] + 1);
            b[group(1) + 1] = char(b[group(1) + 1] - 1);
          },
          CacheFileCheckId::kGroupCount,
          valid[group(0) + 1] + 1,
          valid[group(0) + 1],
      },
      {
          "occupied bucket past the table's end",
          [&](std::string& b) {
            // Move the first occupied bucket of the last group to its bit 40 (bucket 136 of 128).
            char* bitmap = &b[group(2) + 2];
            for (int bit = 0; bit < 32; ++bit) {
              if (bitmap[bit / 8] & (1 << (bit % 8))) {
                bitmap[bit / 8] = char(bitmap[bit / 8] & ~(1 << (bit % 8)));
                break;
              }
            }
            bitmap[5] = char(bitmap[5] | 1);
          },
          CacheFileCheckId::kBucketPastEnd,
          -1,
          128,
      },
      {"zero key", [](std::string& b) { b.replace(kItemsAt, 16, 16, '\0'); }, CacheFileCheckId::kZeroKey},
      {"value cut short", [](std::string& b) { b.pop_back(); }, CacheFileCheckId::kTableLength,
       int64_t(valid.size()) - 1, int64_t(valid.size())},
      {"trailing byte", [](std::string& b) { b.push_back('\0'); }, CacheFileCheckId::kTableLength,
       int64_t(valid.size()) + 1, int64_t(valid.size())},
      {"duplicate key", [](std::string& b) { b.replace(kItemsAt + kWhiteItem, 16, b.substr(kItemsAt, 16)); },
       CacheFileCheckId::kKeyTwice},
      {"duplicate of the last key",
       [](std::string& b) { b.replace(kItemsAt, 16, b.substr(b.size() - kWhiteItem, 16)); },
       CacheFileCheckId::kKeyTwice},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = valid;
    c.craft(body);
    EXPECT_FALSE(ValidateCacheBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(), 12).ok());
    // The table reader names the check that fails, with what it found.
    UQAvCacheImpl::WhiteTable table;
    CacheFileCheck why;
    EXPECT_TRUE(ReadWhiteTable(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &table, &why)
                    .corruption());
    EXPECT_EQ(int(why.id), int(c.check));
    if (c.found >= 0) {
      EXPECT_EQ(why.found, uint64_t(c.found));
    }
    if (c.expected >= 0) {
      EXPECT_EQ(why.expected, uint64_t(c.expected));
    }
    Sandbox sb;
    SaveState(1);
    sb.WriteFile(kWhiteRel, CacheFileBytes("wcva", body));
    OwnedCache loaded;
    EXPECT_FALSE(loaded.impl.LoadCacheFiles().ok());
    EXPECT_EQ(loaded.white().size(), 0u);
    EXPECT_EQ(DescribeBlack(loaded.impl), ExpectedBlack(1));  // the black file still loads
    EXPECT_FALSE(sb.Exists(kWhiteRel));
  }
  // A white body under the black magic: its entries are too short for black ones.
  Sandbox sb;
  SaveState(1);
  sb.WriteFile(kBlackRel, CacheFileBytes("bcva", valid));
  OwnedCache loaded;
  EXPECT_FALSE(loaded.impl.LoadCacheFiles().ok());
  EXPECT_EQ(loaded.black().size(), 0u);
  EXPECT_FALSE(sb.Exists(kBlackRel));
}

// A white table laid out by hand: `slots[b]` is the index into `keys` of the
// key in bucket b, or -1.
struct Layout {
  std::vector<Md5Key> keys;
  std::vector<int> slots;
};

// Each key where the table's insert puts it: its home bucket, else the first
// free one of home + 1, + 2, + 3 ... (the library's quadratic probing).
Layout Inserted(uint32_t buckets, const std::vector<Md5Key>& keys) {
  Layout layout{keys, std::vector<int>(buckets, -1)};
  for (size_t i = 0; i < keys.size(); ++i) {
    uint32_t b = Md5KeyHash::Md5KeyHashValue(keys[i]) & (buckets - 1);
    for (uint32_t probes = 0; layout.slots[b] != -1;) b = (b + ++probes) & (buckets - 1);
    layout.slots[b] = int(i);
  }
  return layout;
}

std::vector<Md5Key> Keys(int count, uint64_t salt = 0x5eed) {
  std::vector<Md5Key> keys;
  for (int i = 1; i <= count; ++i) keys.push_back(KeyOf(uint64_t(i), salt));
  return keys;
}

// `count` keys that all have home bucket `home` in a table of `buckets`.
std::vector<Md5Key> CollidingKeys(int count, uint32_t buckets, uint32_t home = 0) {
  std::vector<Md5Key> keys;
  for (uint64_t n = 1; int(keys.size()) < count; ++n) {
    if ((Md5KeyHash::Md5KeyHashValue(KeyOf(n, 0xC0)) & (buckets - 1)) == home) keys.push_back(KeyOf(n, 0xC0));
  }
  return keys;
}

// The body the writer would make of `layout`, every entry {2, 1, 7}.
std::string WhiteBody(const Layout& layout) {
  const uint32_t buckets = uint32_t(layout.slots.size());
  const uint32_t groups = (buckets - 1) / 48 + 1;
  std::string body(12 + size_t(groups) * 8, '\0');
  body.reserve(body.size() + layout.keys.size() * 28);
  SetBe32(body, 0, 0x24687531u);
  SetBe32(body, 4, buckets);
  uint32_t items = 0;
  for (uint32_t b = 0; b < buckets; ++b) {
    if (layout.slots[b] < 0) continue;
    ++items;
    char* group = &body[12 + (b / 48) * 8];
    const uint16_t count = uint16_t((uint8_t(group[0]) << 8 | uint8_t(group[1])) + 1);
    group[0] = char(count >> 8);
    group[1] = char(count);
    group[2 + (b % 48) / 8] = char(group[2 + (b % 48) / 8] | 1 << (b % 8));
    char item[28] = {};
    std::memcpy(item, layout.keys[size_t(layout.slots[b])].bytes, 16);
    item[16] = 2;
    item[20] = 1;
    item[24] = 7;
    body.append(item, sizeof(item));
  }
  SetBe32(body, 8, items);
  return body;
}

// The first bucket after `from` on no key's way: empty, and not the home of
// any key that is stored past it.
uint32_t EmptyAfter(const Layout& layout, uint32_t from) {
  const uint32_t mask = uint32_t(layout.slots.size()) - 1;
  uint32_t b = (from + 1) & mask;
  while (layout.slots[b] != -1) b = (b + 1) & mask;
  return b;
}

// A white table larger than one file may hold: the save writes as many
// entries as fit, the best scored first (the ones scanned again among them),
// and says how many it left out; the table in memory keeps them all.
TEST(CacheFilesTest, TableLargerThanOneFile_SavesTheMostValuableEntriesThatFit) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "one thread only, nothing for ThreadSanitizer to see, and several times slower under it";
#endif
  constexpr uint64_t kEntries = 2400000;
  constexpr uint64_t kScannedAgain = 100000;
  constexpr uint64_t kEvery = kEntries / kScannedAgain;
  Sandbox sb;
  const size_t fits = MostEntriesWithin(kMaxCacheBodyLength, 12);
  ASSERT_LT(fits, kEntries);
  {
    OwnedCache cache;
    {
      // Built as a load builds it, from a body laid out as the table's inserts
      // would: far faster than 2.4 million inserts. Every entry {2, 1, 7}.
      const std::string body = WhiteBody(Inserted(1u << 22, Keys(int(kEntries))));
      ASSERT_TRUE(
          ReadWhiteTable(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &cache.white()).ok());
    }
    for (uint64_t i = kEvery; i <= kEntries; i += kEvery) {
      FakeScanFileInfo file(DigestFromNumber(i));
      CacheQueryResult q{};
      ASSERT_TRUE(cache.impl.ScanMatchWhiteData(&file, ScanType2, &q));
    }
    LogCapture log(LogLevelError);
    cache.impl.SaveCacheToFile();
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_TRUE(log.Has(LogLevelError, kSaveFunction, 1024,
                        u"cache too large for one file - " + sb.WinPath(kWhiteRel) + u": " +
                            ToUtf16(std::to_string(fits)) + u" entries kept, " +
                            ToUtf16(std::to_string(kEntries - fits)) + u" left out"));
    EXPECT_EQ(cache.white().size(), kEntries);
  }
  CacheFileHeader header;
  CacheFileBody body;
  EXPECT_TRUE(ReadCacheFile(sb.WinPath(kWhiteRel), &header, &body).ok());  // the limit among its checks
  EXPECT_GT(header.bodyLength, kMaxCacheBodyLength - 28);  // as many as fit: not one entry more

  OwnedCache restarted;
  EXPECT_TRUE(restarted.impl.LoadCacheFiles().ok());
  EXPECT_EQ(restarted.white().size(), fits);
  uint64_t answered = 0;
  for (uint64_t i = kEvery; i <= kEntries; i += kEvery) {
    FakeScanFileInfo file(DigestFromNumber(i));
    CacheQueryResult q{};
    answered += restarted.impl.GetWhiteCacheItem(&file, ScanType2, &q) ? 1 : 0;
  }
  EXPECT_EQ(answered, kScannedAgain);
}

TEST(CacheFilesTest, BodyOutOfProportionOrWithKeysALookupMisses_IsRefusedAndDeleted) {
  auto moveOff = [](Layout& l) {  // one key from its home to a free bucket beyond an empty one
    const Md5Key key = l.keys[0];
    const uint32_t mask = uint32_t(l.slots.size()) - 1;
    const uint32_t home = Md5KeyHash::Md5KeyHashValue(key) & mask;
    ASSERT_EQ(l.slots[home], 0);
    l.slots[home] = -1;
    l.slots[EmptyAfter(l, home)] = 0;
  };
  const struct {
    const char* name;
    Layout layout;
    std::function<void(Layout&)> edit;
    bool loads;
  } cases[] = {
      {"0.8 of 64 buckets occupied", Inserted(64, Keys(51)), nullptr, true},
      {"one item more than 0.8 of the buckets", Inserted(64, Keys(52)), nullptr, false},
      {"every bucket but one occupied", Inserted(1024, Keys(1023)), nullptr, false},
      {"64 buckets, no items", Inserted(64, {}), nullptr, true},
      {"128 buckets, 20 items", Inserted(128, Keys(20)), nullptr, true},
      {"128 buckets, 1 item", Inserted(128, Keys(1)), nullptr, true},  // kept its size through erases
      {"2^20 buckets, no items", Inserted(1u << 20, {}), nullptr, true},
      // Digests apart from SaveState's black ones: a digest white and black
      // for one scan type is settled at load, which these bodies are not about.
      {"2^21 buckets, 2^15 items", Inserted(1u << 21, Keys(1 << 15, 0x1a70)), nullptr, true},
      {"2^21 buckets, 1 item", Inserted(1u << 21, Keys(1)), nullptr, true},
      {"2^23 buckets, no items", Inserted(1u << 23, {}), nullptr, true},
      {"long but reachable collision chain", Inserted(128, CollidingKeys(60, 128)), nullptr, true},
      {"collision chain past the probe bound", Inserted(128, CollidingKeys(102, 128)), nullptr, false},
      {"key off its probe path", Inserted(64, Keys(30)), moveOff, false},
      // Home in the last bucket: the chain runs on in buckets 0, 2, 5, 9.
      {"collision chain across the table's end", Inserted(64, CollidingKeys(5, 64, 63)), nullptr, true},
      {"key past the table's end, its home empty", Inserted(64, CollidingKeys(2, 64, 63)),
       [](Layout& l) { l.slots[63] = -1; }, false},
      {"key stored twice, across the table's end", Inserted(64, CollidingKeys(2, 64, 63)),
       [](Layout& l) { l.slots[0] = 0; }, false},
      {"key stored twice on its probe path", Inserted(64, Keys(30)),
       [](Layout& l) {
         const uint32_t home = Md5KeyHash::Md5KeyHashValue(l.keys[0]) & 63;
         uint32_t b = home;
         for (uint32_t probes = 0; l.slots[b] != -1;) b = (b + ++probes) & 63;
         l.slots[b] = 0;  // where the second insert of the same key would land
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout layout = c.layout;
    if (c.edit) c.edit(layout);
    const std::string body = WhiteBody(layout);
    EXPECT_EQ(ValidateCacheBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(), 12).ok(),
              c.loads);
    Sandbox sb;
    SaveState(1);
    sb.WriteFile(kWhiteRel, CacheFileBytes("wcva", body));
    OwnedCache loaded;
    EXPECT_EQ(loaded.impl.LoadCacheFiles().ok(), c.loads);
    EXPECT_EQ(sb.Exists(kWhiteRel), c.loads);
    if (c.loads) {
      ASSERT_EQ(loaded.white().size(), layout.keys.size());
      for (const Md5Key& key : layout.keys) EXPECT_EQ(loaded.white().count(key), 1u);
    } else {
      EXPECT_EQ(loaded.white().size(), 0u);
    }
    EXPECT_EQ(DescribeBlack(loaded.impl), ExpectedBlack(1));
  }
}

// The OUTPUT of the table library's serialization: appends to a string.
struct StringOutput {
  std::string bytes;
  size_t Write(const void* data, size_t n) {
    bytes.append(static_cast<const char*>(data), n);
    return n;
  }
};

// The library's own map, filled to 900,000 keys and erased down to 20,000,
// keeps its 2^21 buckets; its own serializer writes it so, and the file must
// load whole and stay.
TEST(CacheFilesTest, BodyOfTableTrimmedByTheTableLibrary_LoadsWholeAndIsKept) {
  // Digests apart from SaveState's black ones: a digest white and black for
  // one scan type is settled at load, which this body is not about.
  constexpr uint64_t kApart = 0x1a70;
  google::sparse_hash_map<Md5Key, uint32_t, Md5KeyHash, Md5KeyEqual> map;
  map.set_deleted_key(Md5Key::Zero());
  constexpr uint32_t kFilled = 900000;
  constexpr uint32_t kKept = 20000;
  for (uint32_t i = 1; i <= kFilled; ++i) map[KeyOf(i, kApart)] = i;
  for (uint32_t i = kKept + 1; i <= kFilled; ++i) map.erase(KeyOf(i, kApart));
  ASSERT_EQ(map.size(), kKept);
  ASSERT_EQ(map.bucket_count(), 1u << 21);

  StringOutput out;
  auto writeItem = [](StringOutput* o, const std::pair<const Md5Key, uint32_t>& item) {
    char raw[28] = {};
    std::memcpy(raw, item.first.bytes, 16);
    raw[16] = 2;                                                             // types: ScanType2
    for (int b = 0; b < 4; ++b) raw[20 + b] = char(item.second >> (8 * b));  // hit count
    return o->Write(raw, sizeof(raw)) == sizeof(raw);
  };
  ASSERT_TRUE(map.serialize(writeItem, &out));
  ASSERT_EQ(out.bytes.size(), 909540u);

  Sandbox sb;
  SaveState(1);
  const std::string file = CacheFileBytes("wcva", out.bytes);
  sb.WriteFile(kWhiteRel, file);
  OwnedCache loaded;
  EXPECT_TRUE(loaded.impl.LoadCacheFiles().ok());
  ASSERT_EQ(loaded.white().size(), kKept);
  for (uint32_t i = 1; i <= kKept; ++i) {
    auto it = loaded.white().find(KeyOf(i, kApart));
    ASSERT_NE(it, loaded.white().end()) << i;
    ASSERT_EQ(it->second.hitCount.Load(), i);
  }
  EXPECT_EQ(DescribeBlack(loaded.impl), ExpectedBlack(1));
  EXPECT_EQ(sb.ReadFile(kWhiteRel), file);
}

TEST(CacheFilesTest, FolderSyncFails_BothFilesStillReplacedAndSaveReportsSuccess) {
  Sandbox sb;
  SaveState(1);
  Fault::Reset();
  SaveState(1);
  // Per file: the temporary file's flush, then the folder's sync.
  ASSERT_EQ(Fault::CallCount(FaultPoint::kFlush), 4);
  for (int sync : {1, 3}) {
    SCOPED_TRACE(sync);
    SaveState(1);
    OwnedCache c;
    FillState(c.impl, 2);
    LogCapture log;
    Fault::Reset();
    Fault::Arm(FaultPoint::kFlush, sync, 1);
    c.impl.SaveCacheToFile();
    EXPECT_EQ(Fault::CallCount(FaultPoint::kFlush), 4);
    Fault::Reset();
    EXPECT_TRUE(log.Has(LogLevelInfo, kSaveFunction, 1031, u"save cache to file succeed"));
    OwnedCache loaded;
    ASSERT_TRUE(loaded.impl.LoadCacheFiles().ok());
    EXPECT_EQ(DescribeWhite(loaded.impl), ExpectedWhite(2));
    EXPECT_EQ(DescribeBlack(loaded.impl), ExpectedBlack(2));
  }
}

TEST(CacheFilesTest, InjectedFailureAtAnyStepOfSave_LeavesEachFileOldOrNewAndLoadable) {
  const FaultPoint points[] = {FaultPoint::kOpenForWrite, FaultPoint::kWrite, FaultPoint::kFlush,
                               FaultPoint::kMove};
  const std::string oldWhite = ExpectedWhite(1), newWhite = ExpectedWhite(2);
  const std::string oldBlack = ExpectedBlack(1), newBlack = ExpectedBlack(2);
  Sandbox sb;
  int whiteFailures = 0, blackFailures = 0;
  for (FaultPoint point : points) {
    for (int skip = 0; skip < 8; ++skip) {
      for (int count : {1, -1}) {
        SCOPED_TRACE(testing::Message() << "point " << int(point) << " skip " << skip << " count " << count);
        SaveState(1);
        bool reportedSuccess = false;
        {
          OwnedCache c;
          FillState(c.impl, 2);
          LogCapture log;
          Fault::Arm(point, skip, count);
          c.impl.SaveCacheToFile();
          Fault::Reset();
          reportedSuccess = log.Has(LogLevelInfo, kSaveFunction, 1031, u"save cache to file succeed");
          EXPECT_NE(reportedSuccess,
                    log.Has(LogLevelInfo, kSaveFunction, 1035, u"save cache to file failed"));
        }
        OwnedCache loaded;
        EXPECT_TRUE(loaded.impl.LoadCacheFiles().ok());
        const std::string white = DescribeWhite(loaded.impl), black = DescribeBlack(loaded.impl);
        EXPECT_TRUE(white == oldWhite || white == newWhite);
        EXPECT_TRUE(black == oldBlack || black == newBlack);
        // The black file is written only after the white one was replaced.
        if (white == oldWhite) {
          EXPECT_EQ(black, oldBlack);
        }
        // Success is reported exactly when both files were replaced.
        EXPECT_EQ(reportedSuccess, white == newWhite && black == newBlack);
        EXPECT_FALSE(sb.Exists(kWhiteTmpRel));
        EXPECT_FALSE(sb.Exists(kBlackTmpRel));
        whiteFailures += white == oldWhite;
        blackFailures += white == newWhite && black == oldBlack;
      }
    }
  }
  EXPECT_GT(whiteFailures, 0);
  EXPECT_GT(blackFailures, 0);
}

// After the failure message, a record of its own names the file, the step
// that failed and the OS error, so that a failed save can be told apart.
TEST(CacheFilesTest, FailedSave_LogsTheFileTheStepAndTheOsErrorAfterTheFailure) {
  Sandbox sb;
  const std::u16string white = sb.WinPath("appdata/VexoAvScan/WScanCache");
  const std::u16string black = sb.WinPath("appdata/VexoAvScan/BScanCache");
  const struct {
    FaultPoint point;
    int skip;
    std::u16string reason;
  } cases[] = {
      {FaultPoint::kOpenForWrite, 0, white + u": create the temporary file (error 5)"},
      {FaultPoint::kWrite, 0, white + u": write the header (error 29)"},
      {FaultPoint::kWrite, 1, white + u": write the body (error 29)"},
      {FaultPoint::kFlush, 0, white + u": flush the temporary file (error 29)"},
      {FaultPoint::kOpenForWrite, 1, black + u": create the temporary file (error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.reason));
    OwnedCache cache;
    FillState(cache.impl, 1);
    LogCapture log;
    Fault::Arm(c.point, c.skip, -1);
    cache.impl.SaveCacheToFile();
    Fault::Reset();
    const std::vector<CapturedRecord> records = log.Records();
    size_t failed = records.size();
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].message == u"save cache to file failed") failed = i;
    }
    ASSERT_LT(failed + 1, records.size());
    EXPECT_EQ(records[failed + 1].level, LogLevelInfo);
    EXPECT_EQ(records[failed + 1].line, 1035);
    EXPECT_EQ(ToUtf8(records[failed + 1].message), ToUtf8(c.reason));
  }
}

// After the refusal of a file, a record of its own names the file, the
// refusal and the OS error of the read that failed.
TEST(CacheFilesTest, FailedLoad_LogsTheFileTheRefusalAndTheOsErrorAfterTheRefusal) {
  Sandbox sb;
  const std::u16string white = sb.WinPath(kWhiteRel);
  const std::u16string black = sb.WinPath(kBlackRel);
  const struct {
    int skip;
    const char16_t* pathContains;
    std::u16string refusal;
    std::u16string reason;
  } cases[] = {
      {0, u"WScanCache", white + u": header cut short, file kept", white + u": header cut short (error 29)"},
      {1, u"WScanCache", white + u": body cannot be read, file kept",
       white + u": body cannot be read (error 29)"},
      {1, u"BScanCache", black + u": body cannot be read, file kept",
       black + u": body cannot be read (error 29)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.reason));
    SaveState(1);
    OwnedCache loaded;
    LogCapture log(LogLevelError);
    Fault::Arm(FaultPoint::kRead, c.skip, 1, c.pathContains);
    EXPECT_FALSE(loaded.impl.LoadCacheFiles().ok());
    Fault::Reset();
    const std::vector<CapturedRecord> records = log.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(ToUtf8(records[0].message), ToUtf8(u"cache file refused - " + c.refusal));
    EXPECT_EQ(records[1].level, LogLevelError);
    EXPECT_EQ(records[1].line, 990);
    EXPECT_EQ(ToUtf8(records[1].message), ToUtf8(c.reason));
    EXPECT_TRUE(sb.Exists(kWhiteRel));
    EXPECT_TRUE(sb.Exists(kBlackRel));
  }
}

TEST(CacheFilesTest, LoadWhenMemoryRunsOut_KeepsFilesAndEachTableWhole) {
  Sandbox sb;
  SaveState(2);
  const std::string white = ExpectedWhite(2), black = ExpectedBlack(2);
  LogCapture log(LogLevelError);
  const int failures = ForEachAllocationFailure<OwnedCache>(
      [](OwnedCache&) {}, [](OwnedCache& s) { return s.impl.LoadCacheFiles().ok(); },
      [&](OwnedCache& s, bool failed, bool loaded) {
        EXPECT_NE(loaded, failed);
        const std::string w = DescribeWhite(s.impl), b = DescribeBlack(s.impl);
        EXPECT_TRUE(w.empty() || w == white);
        EXPECT_TRUE(b.empty() || b == black);
        // A file that could not be read for want of memory is not damaged.
        EXPECT_TRUE(sb.Exists(kWhiteRel));
        EXPECT_TRUE(sb.Exists(kBlackRel));
        if (failed) {
          EXPECT_TRUE(s.impl.LoadCacheFiles().ok());
        }
        EXPECT_EQ(DescribeWhite(s.impl), white);
        EXPECT_EQ(DescribeBlack(s.impl), black);
      },
      false);  // the white table may be loaded when the black one fails
  EXPECT_GT(failures, 0);
  // Each refusal names the step that ran out once: "hold its table (out of
  // memory)", never "out of memory (out of memory)".
  size_t outOfMemory = 0;
  for (const CapturedRecord& r : log.Records()) {
    const size_t first = r.message.find(u"out of memory");
    if (first == std::u16string::npos) continue;
    ++outOfMemory;
    EXPECT_EQ(r.message.find(u"out of memory", first + 1), std::u16string::npos) << ToUtf8(r.message);
  }
  EXPECT_GT(outOfMemory, 0u);
}

TEST(CacheFilesTest, SaveWhenMemoryRunsOut_TablesIntactAndEachFileOldOrNew) {
  Sandbox sb;
  const std::string oldWhite = ExpectedWhite(1), newWhite = ExpectedWhite(2);
  const std::string oldBlack = ExpectedBlack(1), newBlack = ExpectedBlack(2);
  const int failures = ForEachAllocationFailure<OwnedCache>(
      [](OwnedCache& s) {
        SaveState(1);
        FillState(s.impl, 2);  // with deleted buckets: the save squashes them by copy
      },
      [](OwnedCache& s) {
        LogCapture log;
        s.impl.SaveCacheToFile();
        return log.Has(LogLevelInfo, kSaveFunction, 1031, u"save cache to file succeed");
      },
      [&](OwnedCache& s, bool failed, bool saved) {
        EXPECT_NE(saved, failed);
        EXPECT_EQ(DescribeWhite(s.impl), newWhite);
        EXPECT_EQ(DescribeBlack(s.impl), newBlack);
        OwnedCache loaded;
        EXPECT_TRUE(loaded.impl.LoadCacheFiles().ok());
        const std::string w = DescribeWhite(loaded.impl), b = DescribeBlack(loaded.impl);
        EXPECT_EQ(w, failed && w == oldWhite ? oldWhite : newWhite);
        EXPECT_EQ(b, failed ? oldBlack : newBlack);
        EXPECT_FALSE(sb.Exists(kWhiteTmpRel));
        EXPECT_FALSE(sb.Exists(kBlackTmpRel));
      });
  EXPECT_GT(failures, 0);
}

TEST(CacheFilesTest, KilledDuringRepeatedSaves_LeavesFilesThatLoad) {
  // White digests below the black ones (KeyOf(1001) on), so that no digest
  // is both, which the load would settle.
  constexpr int kWhite = 1000, kBlack = 800;
  if (InChild()) {
    OwnedCache c;
    for (uint32_t generation = 1;; ++generation) {
      FillState(c.impl, generation, kWhite, kBlack);
      c.impl.SaveCacheToFile();
      if (generation == 1) {
        std::printf("first save done\n");
        std::fflush(stdout);
      }
    }
  }
  Sandbox sb;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    {
      ChildProcess child;
      ASSERT_TRUE(child.Start("CacheFilesTest.KilledDuringRepeatedSaves_LeavesFilesThatLoad"));
      ASSERT_TRUE(child.WaitForOutput("first save done"));
      std::this_thread::sleep_for(std::chrono::milliseconds(3 + 11 * round));
      child.Kill();
      child.Wait();
    }
    OwnedCache loaded;
    ASSERT_TRUE(loaded.impl.LoadCacheFiles().ok());
    // Every entry of a file comes from one save; the black file is at most
    // one save behind the white one.
    ASSERT_EQ(loaded.white().count(KeyOf(1)), 1u);
    ASSERT_EQ(loaded.black().count(KeyOf(1001)), 1u);
    const uint32_t whiteGen = loaded.white().find(KeyOf(1))->second.hitCount.Load() - 3;
    const uint32_t blackGen = loaded.black().find(KeyOf(1001))->second.hitCount.Load() - 1;
    EXPECT_TRUE(blackGen == whiteGen || blackGen + 1 == whiteGen) << whiteGen << " " << blackGen;
    OwnedCache white, black;
    FillState(white.impl, whiteGen, kWhite, kBlack);
    FillState(black.impl, blackGen, kWhite, kBlack);
    EXPECT_EQ(DescribeWhite(loaded.impl), DescribeWhite(white.impl));
    EXPECT_EQ(DescribeBlack(loaded.impl), DescribeBlack(black.impl));
  }
}

}  // namespace
}  // namespace UQ
