// Cache files: the 28-byte header, the body check and the table built from
// it, and a round trip of every loaded table through a save and a load.
//
// Input: one mode byte, then the bytes. Mode % 4:
//   0  the bytes are the whole file, as found on disk;
//   1  the bytes are the whole file with its length and CRC mended, so that
//      the body checks are reached;
//   2  as 1, also with the magic of the kind in bit 2 and version 0;
//   3  the bytes are a body of the kind in bit 2, checked without a file.
#include <cstring>
#include <new>
#include <string>

#include "base/uqhashcalc.h"
#include "cache/uqcachefile.h"
#include "fuzz_support.h"

namespace {

using namespace UQ;

template <typename Table>
bool SameTables(const Table& a, const Table& b) {
  if (a.size() != b.size()) return false;
  for (const auto& item : a) {
    const auto found = b.find(item.first);
    if (found == b.end()) return false;
    const auto& left = item.second;
    const auto& right = found->second;
    static_assert(sizeof(left) == sizeof(right), "same entry kind");
    if (std::memcmp(&left, &right, sizeof(left)) != 0) return false;
  }
  return true;
}

void PutU32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = char(value >> (8 * i));
}

void MendFile(std::string& file, int kind) {
  if (file.size() < kCacheFileHeaderSize) file.resize(kCacheFileHeaderSize, '\0');
  if (kind >= 0) {
    std::memcpy(&file[0], CacheFileMagic(kind == 0 ? CacheFileKind::kWhite : CacheFileKind::kBlack), 4);
    PutU32(file, 4, 0);
  }
  const uint32_t bodyLength = uint32_t(file.size() - kCacheFileHeaderSize);
  PutU32(file, 8, bodyLength);
  PutU32(file, 12, UQHashCalcCrc32::Compute(file.data() + kCacheFileHeaderSize, bodyLength));
}

// Builds a table from `body`; on success saves it, loads the saved file and
// requires the same table and header back.
template <typename Table, typename ReadTable>
void LoadAndRoundTrip(const std::string& body, const CacheFileHeader& header, ReadTable readTable) {
  Table table;
  bool valid = false;
  bool read = false;
  try {
    valid = ValidateCacheBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                              sizeof(typename Table::value_type::second_type));
    read = readTable(body, &table);
  } catch (const std::bad_alloc&) {
    return;  // says nothing about the body
  }
  UQ_FUZZ_CHECK(read == valid, "a body becomes a table exactly when it passes the check");
  if (read) {
    static const std::string savedPath = Fuzz::ScratchPath("saved");
    UQ_FUZZ_CHECK(WriteCacheFile(table, Fuzz::LibraryPath(savedPath), header).ok(), "a loaded table saves");
    CacheFileHeader again;
    CacheFileVerdict verdict;
    std::string savedBody;
    UQ_FUZZ_CHECK(ReadCacheFileHeader(Fuzz::LibraryPath(savedPath), &again, &verdict, &savedBody),
                  "a saved file passes the header check");
    UQ_FUZZ_CHECK(again.hotVersion == header.hotVersion && again.changeVersion == header.changeVersion &&
                      again.reserved == header.reserved,
                  "a save keeps the merged versions and the reserved word");
    Table reloaded;
    UQ_FUZZ_CHECK(readTable(savedBody, &reloaded), "a saved body loads");
    UQ_FUZZ_CHECK(SameTables(table, reloaded), "a round trip keeps every entry");
  }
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
    CacheFileVerdict verdict;
    if (!ReadCacheFileHeader(Fuzz::LibraryPath(path), &header, &verdict, &body)) return 0;
    UQ_FUZZ_CHECK(verdict.isWhite != verdict.isBlack, "a file that passes is of one kind");
    UQ_FUZZ_CHECK(body.size() == header.bodyLength, "the body is as long as the header says");
    white = verdict.isWhite;
  }
  if (white) {
    LoadAndRoundTrip<UQAvCacheImpl::WhiteTable>(body, header, ReadWhiteTable);
  } else {
    LoadAndRoundTrip<UQAvCacheImpl::BlackTable>(body, header, ReadBlackTable);
  }
  return 0;
}
