// Library data: parsing of the updater's hot and change libraries and their
// merge into a cache whose recorded versions come from the input.
//
// Input: flags (1 byte), the library versions (4 x 4 bytes: hot, change, and
// the versions the cache last merged), the hot content's length (2 bytes),
// the hot content, and the change content as the rest. Flag bits 0 and 1 mend
// the hot and the change header (magic, sizes, counts, CRC) so that the
// records are reached; bit 2 also loads the hot content through a data file.
#include <cstring>
#include <string>
#include <vector>

#include "base/bytecodec.h"
#include "base/uqhashcalc.h"
#include "cache/librarydata.h"
#include "cache/uqavcacheimpl.h"
#include "fuzz_support.h"
#include "support/datafile_producer.h"

namespace {

using namespace UQ;

uint32_t GetU32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | uint8_t(bytes[offset + i]);
  return value;
}

// Keeps the input's white count (bounded by the body), fills the rest with
// black records and cuts what no record covers.
void MendContent(std::string& content) {
  if (content.size() <= kLibraryHeaderSize)
    content.resize(kLibraryHeaderSize + kLibraryWhiteRecordSize, '\0');
  const uint32_t room = uint32_t(content.size() - kLibraryHeaderSize);
  uint32_t white = GetU32(content, 24) % (room / kLibraryWhiteRecordSize + 1);
  const uint32_t black = (room - white * kLibraryWhiteRecordSize) / kLibraryBlackRecordSize;
  if (white == 0 && black == 0) white = 1;  // a body holds at least one record
  const uint32_t body = white * kLibraryWhiteRecordSize + black * kLibraryBlackRecordSize;
  content.resize(kLibraryHeaderSize + body);
  uint8_t* at = reinterpret_cast<uint8_t*>(&content[0]);
  std::memcpy(at, "dhva", 4);
  PutU32(at + 4, kLibraryHeaderSize);
  PutU32(at + 12, uint32_t(content.size()));
  PutU32(at + 16, body);
  PutU32(at + 24, white);
  PutU32(at + 28, kLibraryWhiteRecordSize);
  PutU32(at + 32, black);
  PutU32(at + 36, kLibraryBlackRecordSize);
  PutU32(at + 20, UQHashCalcCrc32::Compute(content.data() + kLibraryHeaderSize, body));
}

bool SameRecords(const std::vector<LibraryRecord>& a, const std::vector<LibraryRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(a[i].key.bytes, b[i].key.bytes, 16) != 0 || a[i].category != b[i].category ||
        a[i].level != b[i].level || std::strcmp(a[i].name, b[i].name) != 0) {
      return false;
    }
  }
  return true;
}

void CheckRecords(const std::vector<LibraryRecord>& records) {
  for (const LibraryRecord& record : records) {
    // A zero digest ends the white records; a black one may carry it (the
    // merge passes it over).
    UQ_FUZZ_CHECK(record.category != 1 || !record.key.IsZero(), "no white record carries the zero digest");
    UQ_FUZZ_CHECK(record.category >= 1 && record.category <= 3, "a record's category is 1, 2 or 3");
    UQ_FUZZ_CHECK(std::memchr(record.name, 0, sizeof(record.name)) != nullptr,
                  "a record's name is terminated");
  }
}

template <typename Table>
void CheckTable(const Table& table) {
  for (const auto& item : table) UQ_FUZZ_CHECK(!item.first.IsZero(), "no table holds the zero digest");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kFixed = 1 + 16 + 2;
  if (size < kFixed) return 0;
  const uint8_t flags = data[0];
  const std::string fixed(reinterpret_cast<const char*>(data), kFixed);
  const uint32_t hotVersion = GetU32(fixed, 1);
  const uint32_t changeVersion = GetU32(fixed, 5);
  const uint32_t cachedHot = GetU32(fixed, 9);
  const uint32_t cachedChange = GetU32(fixed, 13);
  size_t hotLength = size_t(data[17]) | size_t(data[18]) << 8;
  if (hotLength > size - kFixed) hotLength = size - kFixed;
  std::string hot(reinterpret_cast<const char*>(data + kFixed), hotLength);
  std::string change(reinterpret_cast<const char*>(data + kFixed + hotLength), size - kFixed - hotLength);
  if (flags & 1) MendContent(hot);
  if (flags & 2) MendContent(change);

  std::vector<LibraryRecord> hotRecords;
  std::vector<LibraryRecord> changeRecords;
  const bool hotParsed = ParseLibraryRecords(hot, &hotRecords).ok();
  // Refused content yields no records, which the merge takes as they come.
  ParseLibraryRecords(change, &changeRecords).IgnoreError();
  if (!hotParsed) UQ_FUZZ_CHECK(hotRecords.empty(), "content that fails yields no records");
  CheckRecords(hotRecords);
  CheckRecords(changeRecords);

  if (flags & 4) {
    static const std::string path = Fuzz::ScratchPath("BE01.data");
    Test::DataFileFields fields;
    fields.version = uint64_t(hotVersion) | uint64_t(flags) << 32;
    Fuzz::WriteWholeFile(path, Test::EncodeDataFile(fields, hot));
    uint32_t version = 0;
    std::vector<LibraryRecord> loaded;
    // Refused or not, the version and records must agree with the content's.
    LoadLibraryFile(Fuzz::LibraryPath(path), &version, &loaded).IgnoreError();
    UQ_FUZZ_CHECK(version == (hot.empty() ? 0 : hotVersion), "the file's version is its low 32 bits");
    UQ_FUZZ_CHECK(SameRecords(loaded, hotRecords), "a library file yields the records of its content");
  }

  UQAvCacheImpl cache;
  cache.cacheFileHeaderForTesting().hotVersion = cachedHot;
  cache.cacheFileHeaderForTesting().changeVersion = cachedChange;
  UQ_FUZZ_CHECK(cache.CacheDataMerge(hotVersion, changeVersion, hotRecords, changeRecords).ok(),
                "a merge without an allocation failure succeeds");
  {
    const CacheFileHeader& header = cache.cacheFileHeaderForTesting();
    UQ_FUZZ_CHECK(header.hotVersion == cachedHot || header.hotVersion == hotVersion,
                  "the hot version recorded is the old one or the library's");
    UQ_FUZZ_CHECK(header.changeVersion == cachedChange || header.changeVersion == changeVersion,
                  "the change version recorded is the old one or the library's");
  }
  CheckTable(cache.whiteCacheForTesting());
  CheckTable(cache.blackCacheForTesting());
  // A second merge of the same libraries finds them merged.
  const uint32_t whiteSize = uint32_t(cache.whiteCacheForTesting().size());
  const uint32_t blackSize = uint32_t(cache.blackCacheForTesting().size());
  const CacheFileHeader before = cache.cacheFileHeaderForTesting();
  if (before.hotVersion == hotVersion && before.changeVersion == changeVersion) {
    bool merged = true;
    UQ_FUZZ_CHECK(
        cache.CacheDataMerge(hotVersion, changeVersion, hotRecords, changeRecords, &merged).ok() && !merged,
        "libraries already merged are not merged again");
    UQ_FUZZ_CHECK(
        cache.whiteCacheForTesting().size() == whiteSize && cache.blackCacheForTesting().size() == blackSize,
        "a refused merge changes nothing");
  }
  cache.ClearCaches();
  return 0;
}
