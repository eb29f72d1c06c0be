/*
 * Turns the bytes of a library into cache records in two stages. The header is judged as a whole
 * first, and one broken rule refuses the content; past it, a bad record only ends its own section
 * and those read before it are kept. Records gather in a local vector that is swapped into the
 * caller's at the end, so a failure leaves the caller's empty.
 */
#include "cache/librarydata.h"

#include <cstring>
#include <new>

#include "base/bytecodec.h"
#include "base/uqdatafile.h"
#include "base/uqhashcalc.h"

namespace UQ {
namespace {

constexpr uint8_t kLibraryMagic[4] = {'d', 'h', 'v', 'a'};
constexpr uint16_t kBlackCategoryMajor = 3;  // uses the first level, 0 to 2
constexpr uint16_t kBlackCategoryMinor = 2;  // uses the second level, 0 to 3
constexpr uint16_t kMaxMajorLevel = 2;
constexpr uint16_t kMaxMinorLevel = 3;

struct LibraryHeader {
  uint32_t bodyLength;
  uint32_t whiteCount;
  uint32_t blackCount;
};

// Applies every header rule in 64-bit arithmetic, so that no count or size
// can wrap into agreement with the content's length. Null when the header
// holds, else a static text naming the broken rule.
const char16_t* CheckHeader(const uint8_t* p, uint64_t size, LibraryHeader* out) {
  // Must come first: the reads below reach offset 39, so the length has to be known before `p` is
  // touched.
  if (size <= kLibraryHeaderSize) return u"content shorter than its header";
  if (std::memcmp(p, kLibraryMagic, 4) != 0) return u"no library magic";
  if (GetU32(p + 4) != kLibraryHeaderSize) return u"header size is not 128";
  const uint64_t contentLength = GetU32(p + 12);
  if (contentLength < kLibraryHeaderSize + 1 || contentLength != size) {
    return u"content length differs from the content";
  }
  const uint64_t bodyLength = GetU32(p + 16);
  const uint64_t whiteCount = GetU32(p + 24);
  const uint64_t whiteSize = GetU32(p + 28);
  const uint64_t blackCount = GetU32(p + 32);
  const uint64_t blackSize = GetU32(p + 36);
  if (bodyLength == 0 || kLibraryHeaderSize + bodyLength > contentLength) return u"body length out of range";
  // A size counts only where its count is not 0; otherwise the product below is 0 whatever the
  // size says.
  if ((whiteCount != 0 && whiteSize != kLibraryWhiteRecordSize) ||
      (blackCount != 0 && blackSize != kLibraryBlackRecordSize)) {
    return u"wrong record size";
  }
  // Two white records and one black one need a body of 2 * 16 + 1 * 54 = 86 bytes. The equality
  // also ties the counts to the real content, which keeps the parsing loops inside it.
  if (whiteCount * whiteSize + blackCount * blackSize != bodyLength) {
    return u"body length differs from the records";
  }
  // Comes last because it reads the whole body, whose range is proven only by the checks above.
  if (UQHashCalcCrc32::Compute(p + kLibraryHeaderSize, uint32_t(bodyLength)) != GetU32(p + 20)) {
    return u"body CRC mismatch";
  }
  out->bodyLength = uint32_t(bodyLength);
  out->whiteCount = uint32_t(whiteCount);
  out->blackCount = uint32_t(blackCount);
  return nullptr;
}

// One black record, or kCorruption when it breaks a rule (`*record` is then
// partly written).
Status ParseBlackRecord(const uint8_t* p, LibraryRecord* record) {
  // The name fills offsets 22 to 53, the last of the record's 54 bytes.
  const uint16_t category = GetU16(p + 16);
  const uint16_t majorLevel = GetU16(p + 18);
  const uint16_t minorLevel = GetU16(p + 20);
  const uint8_t* name = p + 22;
  if (name[0] == 0) return Status::Corruption(u"read a black record (no name)");
  if (category == kBlackCategoryMajor) {
    if (majorLevel > kMaxMajorLevel) return Status::Corruption(u"read a black record (level out of range)");
    record->level = majorLevel;
  } else if (category == kBlackCategoryMinor) {
    if (minorLevel > kMaxMinorLevel) return Status::Corruption(u"read a black record (level out of range)");
    record->level = minorLevel;
  } else {
    return Status::Corruption(u"read a black record (unknown category)");
  }
  record->key = Md5Key::FromDigest(p);
  record->category = category;
  std::memset(record->name, 0, sizeof(record->name));
  // The last byte stays 0 from the memset, so a name that fills its field still ends with a NUL.
  std::memcpy(record->name, name, sizeof(record->name) - 1);
  return Status::Ok();
}

}  // namespace

Status ParseLibraryRecords(const std::string& content, std::vector<LibraryRecord>* records) {
  return ParseLibraryRecords(content.data(), content.size(), records);
}

Status ParseLibraryRecords(const char* content, size_t size, std::vector<LibraryRecord>* records) {
  records->clear();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(content);
  LibraryHeader header;
  const char16_t* broken = CheckHeader(p, size, &header);
  if (broken != nullptr) return Status::Corruption(broken);
  try {
    std::vector<LibraryRecord> parsed;
    // The header check bounds both counts by the body's length, so this reserves at most one
    // record per 16 bytes of content.
    parsed.reserve(uint64_t(header.whiteCount) + header.blackCount);
    const uint8_t* record = p + kLibraryHeaderSize;
    for (uint32_t i = 0; i < header.whiteCount; ++i, record += kLibraryWhiteRecordSize) {
      LibraryRecord white{};
      white.key = Md5Key::FromDigest(record);
      if (white.key.IsZero()) break;
      white.category = 1;
      parsed.push_back(white);
    }
    // Placed by the header's count, not by where the loop stopped: with three white records and a
    // zero digest in the second, `record` stands at offset 144, while the black ones begin at 128
    // + 3 * 16 = 176.
    record = p + kLibraryHeaderSize + uint64_t(header.whiteCount) * kLibraryWhiteRecordSize;
    for (uint32_t i = 0; i < header.blackCount; ++i, record += kLibraryBlackRecordSize) {
      LibraryRecord black{};
      // The records end at the first one that breaks a rule.
      if (!ParseBlackRecord(record, &black).ok()) break;
      parsed.push_back(black);
    }
    records->swap(parsed);
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"parse the records");
  }
}

Status LoadLibraryFile(const std::u16string& path, uint32_t* version, std::vector<LibraryRecord>* records) {
  *version = 0;
  // Cleared before the load, so that an early return leaves no records from an earlier call.
  records->clear();
  UQDataFile file;
  const Status loaded = file.Load(path);
  *version = uint32_t(file.GetVersion());
  if (!loaded.ok()) return NoDataFileAt(path, loaded) ? Status::Ok() : loaded;
  // The records are parsed from the loaded content where it lies.
  return ParseLibraryRecords(file.GetContentData(), file.GetContentLength(), records);
}

}  // namespace UQ
