// Cache files: the 28-byte header, the body check and the table built from
// it, against a plain reference check written for clarity rather than
// speed, and a round trip of every loaded table through a save and a load.
//
// Input: one mode byte, then the bytes. Mode % 4:
//   0  the bytes are the whole file, as found on disk;
//   1  the bytes are the whole file with its length and CRC mended, so that
//      the body checks are reached;
//   2  as 1, also with the magic of the kind in bit 2 and version 0;
//   3  the bytes are a body of the kind in bit 2, checked without a file.
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/bytecodec.h"
#include "base/uqhashcalc.h"
#include "cache/cachefile.h"
#include "fuzz_support.h"
#include "platform/platform.h"

namespace {

using namespace UQ;

// The same entries under the same keys; their stamps as `sameStamp(a's, b's)`
// judges them.
template <typename Table, typename StampCheck>
bool SameTables(const Table& a, const Table& b, StampCheck sameStamp) {
  if (a.size() != b.size()) return false;
  for (const auto& item : a) {
    const auto found = b.find(item.first);
    if (found == b.end()) return false;
    auto left = item.second;
    auto right = found->second;
    static_assert(sizeof(left) == sizeof(right), "same entry kind");
    if (!sameStamp(left.lastHitTime.Load(), right.lastHitTime.Load())) return false;
    left.lastHitTime.Store(0);
    right.lastHitTime.Store(0);
    if (std::memcmp(&left, &right, sizeof(left)) != 0) return false;
  }
  return true;
}

template <typename Table>
bool SameTables(const Table& a, const Table& b) {
  return SameTables(a, b, [](uint32_t x, uint32_t y) { return x == y; });
}

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Whether `body` is a sound table of `entrySize`-byte entries, decided bucket
// by bucket: the library's metadata in exact proportion to the body, at most
// 0.8 of the buckets occupied, and every key non-zero, unique and found by
// the table's lookup (home bucket, then +1, +2, +3 ...) within 32 probe steps
// per key on average.
bool ReferenceBodyCheck(const std::string& body, size_t entrySize) {
  const auto* p = reinterpret_cast<const uint8_t*>(body.data());
  if (body.size() < 12 || BigEndian32(p) != 0x24687531u) return false;
  const uint64_t buckets = BigEndian32(p + 4);
  const uint64_t items = BigEndian32(p + 8);
  if (buckets == 0 || buckets == 0xFFFFFFFFu || items == 0xFFFFFFFFu || (buckets & (buckets - 1)) != 0)
    return false;
  if (items > size_t(float(buckets) * 0.8f)) return false;
  const uint64_t groups = (buckets + 47) / 48;
  const size_t stride = 16 + entrySize;
  if (12 + groups * 8 + items * stride != body.size()) return false;
  // The item index of every occupied bucket; -1 for an empty one.
  std::vector<int64_t> itemOf(size_t(groups * 48), -1);
  int64_t next = 0;
  for (uint64_t g = 0; g < groups; ++g) {
    const uint8_t* meta = p + 12 + g * 8;
    uint32_t bits = 0;
    for (uint64_t i = 0; i < 48; ++i) {
      if ((meta[2 + i / 8] >> (i % 8)) & 1) {
        if (g * 48 + i >= buckets) return false;
        itemOf[size_t(g * 48 + i)] = next++;
        ++bits;
      }
    }
    if ((uint32_t(meta[0]) << 8 | meta[1]) != bits) return false;
  }
  if (uint64_t(next) != items) return false;
  const uint8_t* first = p + 12 + groups * 8;
  static const uint8_t kZero[16] = {};
  uint64_t steps = 0;
  for (uint64_t own = 0; own < buckets; ++own) {
    if (itemOf[own] < 0) continue;
    const uint8_t* key = first + size_t(itemOf[own]) * stride;
    if (std::memcmp(key, kZero, 16) == 0) return false;
    uint64_t b = Md5KeyHash::Md5KeyHashValue(Md5Key::FromDigest(key)) & (buckets - 1);
    for (uint64_t probes = 1; b != own; b = (b + probes++) & (buckets - 1)) {
      if (itemOf[b] < 0 || std::memcmp(first + size_t(itemOf[b]) * stride, key, 16) == 0) return false;
      if (++steps > items * 32) return false;
    }
  }
  return true;
}

void MendFile(std::string& file, int kind) {
  if (file.size() < kCacheFileHeaderSize) file.resize(kCacheFileHeaderSize, '\0');
  uint8_t* header = reinterpret_cast<uint8_t*>(&file[0]);
  if (kind >= 0) {
    std::memcpy(header, CacheFileMagic(kind == 0 ? CacheFileKind::kWhite : CacheFileKind::kBlack), 4);
    PutU32(header + 4, 0);
  }
  const uint32_t bodyLength = uint32_t(file.size() - kCacheFileHeaderSize);
  PutU32(header + 8, bodyLength);
  PutU32(header + 12, UQHashCalcCrc32::Compute(file.data() + kCacheFileHeaderSize, bodyLength));
}

// Builds a table from `body`, which must pass exactly when the reference
// check passes; on success saves it, loads the saved file and requires the
// same table and header back.
template <typename Table, typename ReadTable>
void LoadAndRoundTrip(const std::string& body, const CacheFileHeader& header, ReadTable readTable) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
  const size_t entrySize = sizeof(typename Table::value_type::second_type);
  Table table;
  CacheFileCheck why;
  const Status read = readTable(bytes, body.size(), &table, &why);
  const Status checked = ValidateCacheBody(bytes, body.size(), entrySize);
  if (read.outOfMemory() || checked.outOfMemory()) return;  // says nothing about the body
  const bool sound = ReferenceBodyCheck(body, entrySize);
  UQ_FUZZ_CHECK(read.ok() == sound, "a body becomes a table exactly when it is sound");
  UQ_FUZZ_CHECK(checked.ok() == sound, "the check without a table agrees");
  UQ_FUZZ_CHECK(why.passed() == read.ok() && (read.ok() || why.id >= CacheFileCheckId::kTableMagic),
                "a refused body names the table check it fails");
  if (!read.ok()) {
    UQ_FUZZ_CHECK(table.size() == 0, "a refused body leaves the table as it was");
    return;
  }
  static const std::string savedPath = Fuzz::ScratchPath("saved");
  const uint32_t before = uint32_t(Platform::CurrentTimeSeconds());
  UQ_FUZZ_CHECK(WriteCacheFile(table, Fuzz::LibraryPath(savedPath), header).ok(), "a loaded table saves");
  const uint32_t after = uint32_t(Platform::CurrentTimeSeconds());
  CacheFileHeader again;
  CacheFileBody savedBody;
  UQ_FUZZ_CHECK(ReadCacheFile(Fuzz::LibraryPath(savedPath), &again, &savedBody).ok(),
                "a saved file passes the header check");
  UQ_FUZZ_CHECK(again.hotVersion == header.hotVersion && again.changeVersion == header.changeVersion &&
                    again.reserved == header.reserved,
                "a save keeps the merged versions and the reserved word");
  Table reloaded;
  UQ_FUZZ_CHECK(readTable(savedBody.data(), savedBody.size(), &reloaded, nullptr).ok(), "a saved body loads");
  // A stamp far ahead of the clock is written as the clock's at the save.
  const auto savedStamp = [before, after](uint32_t held, uint32_t read) {
    return read == held || (StampAsOf(held, before) != held && read >= before && read <= after);
  };
  UQ_FUZZ_CHECK(SameTables(table, reloaded, savedStamp), "a round trip keeps every entry");
}

// The load that streams the file must come to what reading it whole and
// then building its table comes to: the same header verdict, the same
// refusal of the body and the same table.
template <typename Table>
void CompareStreamed(const std::u16string& path, const Status& whole, const CacheFileBody& body,
                     bool rightKind) {
  Table streamed;
  std::optional<CacheFileHeader> header;
  const Status status = LoadCacheFileInto(path, &streamed, &header);
  if (status.outOfMemory()) return;
  UQ_FUZZ_CHECK(header.has_value() == whole.ok(), "both loads judge the header and the CRC alike");
  if (!whole.ok()) {
    UQ_FUZZ_CHECK(!status.ok() && status.step() == std::u16string(whole.step()),
                  "both refuse for one reason");
    return;
  }
  if (!rightKind) {
    UQ_FUZZ_CHECK(!status.ok(), "a file of the other kind is refused");
    return;
  }
  Table built;
  Status fromMemory;
  if constexpr (std::is_same<Table, UQAvCacheImpl::WhiteTable>::value) {
    fromMemory = ReadWhiteTable(body.data(), body.size(), &built, nullptr);
  } else {
    fromMemory = ReadBlackTable(body.data(), body.size(), &built, nullptr);
  }
  if (fromMemory.outOfMemory()) return;
  UQ_FUZZ_CHECK(status.ok() == fromMemory.ok(), "both build a table from the same body, or neither");
  UQ_FUZZ_CHECK(SameTables(streamed, built), "both build the same table");
}

// The checks of the file's bytes in memory must judge as the read of the
// file does: the same check, the same header and the same body.
void CompareWithBytesInMemory(const std::string& bytes, const Status& whole, const CacheFileHeader& header,
                              const CacheFileBody& body) {
  CacheFileInMemory file;
  const CacheFileCheck check =
      CheckCacheFileBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &file);
  if (whole.outOfMemory()) return;
  UQ_FUZZ_CHECK(check.passed() == whole.ok(), "both readers pass the same files");
  if (!whole.ok()) {
    UQ_FUZZ_CHECK(whole.step() == std::u16string(check.step()), "both refuse for one reason");
    return;
  }
  UQ_FUZZ_CHECK(std::memcmp(&file.header, &header, sizeof(header)) == 0, "both read the same header");
  UQ_FUZZ_CHECK(file.bodyLength == body.size() && std::memcmp(file.body, body.data(), body.size()) == 0,
                "both read the same body");
}

void CompareWithStreamedLoad(const std::u16string& path, const Status& whole, const CacheFileHeader& header,
                             const CacheFileBody& body) {
  CacheFileKind kind = CacheFileKind::kWhite;
  const bool known = whole.ok() && CacheFileKindOf(header, &kind);
  CompareStreamed<UQAvCacheImpl::WhiteTable>(path, whole, body, known && kind == CacheFileKind::kWhite);
  CompareStreamed<UQAvCacheImpl::BlackTable>(path, whole, body, known && kind == CacheFileKind::kBlack);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const int kind = (mode >> 2) & 1;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  CacheFileHeader header{};
  std::string body;
  bool white = kind == 0;
  if (mode % 4 == 3) {
    std::memcpy(header.magic, CacheFileMagic(white ? CacheFileKind::kWhite : CacheFileKind::kBlack), 4);
    body = bytes;
  } else {
    if (mode % 4 == 1) MendFile(bytes, -1);
    if (mode % 4 == 2) MendFile(bytes, kind);
    static const std::string path = Fuzz::ScratchPath("cache");
    Fuzz::WriteWholeFile(path, bytes);
    CacheFileBody read;
    const Status whole = ReadCacheFile(Fuzz::LibraryPath(path), &header, &read);
    CompareWithStreamedLoad(Fuzz::LibraryPath(path), whole, header, read);
    CompareWithBytesInMemory(bytes, whole, header, read);
    if (!whole.ok()) return 0;
    CacheFileKind kind = CacheFileKind::kWhite;
    UQ_FUZZ_CHECK(CacheFileKindOf(header, &kind), "a file that passes is of one kind");
    UQ_FUZZ_CHECK(read.size() == header.bodyLength, "the body is as long as the header says");
    body.assign(reinterpret_cast<const char*>(read.data()), read.size());
    white = kind == CacheFileKind::kWhite;
  }
  if (white) {
    LoadAndRoundTrip<UQAvCacheImpl::WhiteTable>(body, header, ReadWhiteTable);
  } else {
    LoadAndRoundTrip<UQAvCacheImpl::BlackTable>(body, header, ReadBlackTable);
  }
  return 0;
}
