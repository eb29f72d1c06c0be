#include "cache/uqcachefile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/uqbytecodec.h"
#include "base/uqhashcalc.h"
#include "base/uqpath.h"
#include "cache/uqcachetable.h"
#include "platform/uqplatform.h"

namespace UQ {
namespace {

constexpr uint8_t kWhiteMagic[4] = {'w', 'c', 'v', 'a'};
constexpr uint8_t kBlackMagic[4] = {'b', 'c', 'v', 'a'};

// The sparsetable's own format: its magic and the two counts as 4-byte
// big-endian numbers (0xFFFFFFFF escapes to an 8-byte form that no body
// within kMaxCacheBodyLength can need), then per group of 48 buckets a 2-byte
// big-endian count and a 6-byte occupancy bitmap (bit i of the group is bit
// i % 8 of byte i / 8).
constexpr uint32_t kTableMagic = 0x24687531;
constexpr uint32_t kEscape32 = 0xFFFFFFFFu;
constexpr uint64_t kGroupBuckets = 48;
constexpr uint64_t kGroupBitmapBytes = 6;
constexpr uint64_t kTableCountsBytes = 12;
constexpr uint64_t kGroupMetaBytes = 2 + kGroupBitmapBytes;
constexpr size_t kKeyBytes = 16;

// Field-by-field little-endian entry bytes, so that the files do not depend
// on the build's byte order or padding.
template <typename Entry>
struct EntryCodec;

void EncodeHead(const CacheEntry& e, uint8_t* out) {
  PutU32(out, e.types);
  PutU32(out + 4, e.hitCount);
  PutU32(out + 8, e.lastHitTime);
}
void DecodeHead(const uint8_t* in, CacheEntry* e) {
  e->types = GetU32(in);
  e->hitCount = GetU32(in + 4);
  e->lastHitTime = GetU32(in + 8);
}

template <>
struct EntryCodec<WhiteCacheEntry> {
  static constexpr size_t kSize = 12;
  static void Encode(const WhiteCacheEntry& e, uint8_t* out) { EncodeHead(e, out); }
  static void Decode(const uint8_t* in, WhiteCacheEntry* e) { DecodeHead(in, e); }
};

template <>
struct EntryCodec<BlackCacheEntry> {
  static constexpr size_t kSize = 84;
  static void Encode(const BlackCacheEntry& e, uint8_t* out) {
    EncodeHead(e, out);
    PutU16(out + 12, e.type2Category);
    PutU16(out + 14, e.type2Level);
    std::memcpy(out + 16, e.type2Name, 32);
    PutU16(out + 48, e.type1Category);
    PutU16(out + 50, e.type1Level);
    std::memcpy(out + 52, e.type1Name, 32);
  }
  static void Decode(const uint8_t* in, BlackCacheEntry* e) {
    DecodeHead(in, e);
    e->type2Category = GetU16(in + 12);
    e->type2Level = GetU16(in + 14);
    std::memcpy(e->type2Name, in + 16, 32);
    e->type1Category = GetU16(in + 48);
    e->type1Level = GetU16(in + 50);
    std::memcpy(e->type1Name, in + 52, 32);
  }
};

// The INPUT of the table's deserialization: a validated body in memory.
class MemoryReader {
 public:
  explicit MemoryReader(const std::string& bytes)
      : data_(reinterpret_cast<const uint8_t*>(bytes.data())), size_(bytes.size()) {}
  size_t Read(void* out, size_t n) {
    if (n > size_ - pos_) return 0;
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The OUTPUT of the table's serialization: buffers the body into the open
// file and keeps its length and CRC, refusing to grow past the body limit.
class BodyFileWriter {
 public:
  explicit BodyFileWriter(Platform::File* file) : file_(file) {}
  BodyFileWriter(const BodyFileWriter&) = delete;
  BodyFileWriter& operator=(const BodyFileWriter&) = delete;

  size_t Write(const void* data, size_t n) {
    if (failed_ || n > kMaxCacheBodyLength - length_) {
      failed_ = true;
      return 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    length_ += uint32_t(n);
    while (n > 0) {
      const size_t take = std::min(n, sizeof(buffer_) - used_);
      std::memcpy(buffer_ + used_, p, take);
      used_ += take;
      p += take;
      n -= take;
      if (used_ == sizeof(buffer_) && !Drain()) return 0;
    }
    return p - static_cast<const uint8_t*>(data);
  }
  // Writes out what is buffered; true when every byte reached the file.
  bool Finish() { return Drain(); }
  uint32_t length() const { return length_; }
  // The platform's error of the failed file write; 0 when the body failed
  // for another reason (too long, a refused entry).
  uint32_t osError() const { return osError_; }
  uint32_t crc() {
    crc_.Final();
    return crc_.Value();
  }

 private:
  // The CRC runs over whole buffers rather than per bucket: the per-bucket
  // copy then has no serial dependency, and the loads of scattered entries
  // overlap.
  bool Drain() {
    if (failed_) return false;
    crc_.Update(buffer_, uint32_t(used_));
    uint32_t done = 0;
    if (used_ > 0 && !file_->Write(buffer_, uint32_t(used_), &done)) {
      failed_ = true;
      osError_ = Platform::LastError();
    }
    used_ = 0;
    return !failed_;
  }

  Platform::File* file_;  // not owned
  uint8_t buffer_[64 * 1024];
  size_t used_ = 0;
  uint32_t length_ = 0;
  uint32_t osError_ = 0;
  bool failed_ = false;
  UQHashCalcCrc32 crc_;
};

// Serializer of one bucket: key, then entry. A zero key must never reach a
// file.
template <typename Entry>
struct EntryWriter {
  template <typename OUTPUT>
  bool operator()(OUTPUT* out, const std::pair<const Md5Key, Entry>& slot) const {
    if (slot.first.IsZero()) return false;
    uint8_t raw[kKeyBytes + EntryCodec<Entry>::kSize];
    std::memcpy(raw, slot.first.bytes, kKeyBytes);
    EntryCodec<Entry>::Encode(slot.second, raw + kKeyBytes);
    return out->Write(raw, sizeof(raw)) == sizeof(raw);
  }
};

// Deserializer of one bucket into the table's raw storage: key and entry
// are decoded straight into the bucket, nothing is allocated. It always
// constructs the bucket and succeeds, so that every bucket the table holds
// afterwards is initialised; a bucket it could not fill gets a zero key
// and raises `failed`, and the caller then discards the table.
template <typename Entry>
struct EntryReader {
  bool* failed;
  template <typename INPUT>
  bool operator()(INPUT* in, std::pair<const Md5Key, Entry>* slot) const {
    uint8_t raw[kKeyBytes + EntryCodec<Entry>::kSize];
    Md5Key key = Md5Key::Zero();
    Entry entry{};
    if (!*failed && in->Read(raw, sizeof(raw)) == sizeof(raw)) {
      std::memcpy(key.bytes, raw, kKeyBytes);
      EntryCodec<Entry>::Decode(raw + kKeyBytes, &entry);
    } else {
      *failed = true;
    }
    new (slot) std::pair<const Md5Key, Entry>(key, entry);
    return true;
  }
};

template <typename Table, typename Entry>
bool ReadTable(const std::string& body, Table* table) {
  if (!ValidateCacheBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                         EntryCodec<Entry>::kSize)) {
    return false;
  }
  bool failed = false;
  MemoryReader reader(body);
  // A validated body always reads whole; should it not, the caller only
  // destroys the table.
  if (!table->Unserialize(EntryReader<Entry>{&failed}, &reader)) return false;
  return !failed;
}

// Inline bit counts: without a population-count instruction in the target's
// baseline, the library routine is a call per group and per probe.
int PopCount(uint64_t word) {
  word = word - ((word >> 1) & 0x5555555555555555u);
  word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return int((word * 0x0101010101010101u) >> 56);
}

// The index of the lowest set bit of `word`, which is not zero.
uint32_t LowestBit(uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
  return uint32_t(__builtin_ctzll(word));
#else
  return uint32_t(PopCount((word & (~word + 1)) - 1));
#endif
}

// Whether a table of `buckets` buckets (a power of two) may hold `items` in
// a cache file. Above CacheTableLoad::MaxItems a table is never left: every
// absent key's lookup would probe ever longer runs of occupied buckets.
// Below, a table may be far larger than its items: a writer that keeps its
// bucket count through erases (the table library's own does) saves such
// tables, and they must load. No lower bound on the items is needed: the
// body holds a bitmap for every group of buckets, so its length, checked
// exactly in ValidateCacheBody, already bounds what the bucket count makes
// the table allocate to a small multiple of the body's own size.
bool BucketCountFitsItems(uint32_t buckets, uint32_t items) {
  return items <= CacheTableLoad::MaxItems(buckets);
}

// One group of a body's occupancy: bit i set when bucket 48 g + i holds an
// item, and the index of the group's first item among all items.
struct GroupBits {
  uint64_t word;
  uint32_t firstItem;
};

// Of a body whose counts and bitmaps are consistent (`bits`, over `buckets`
// buckets; the `stride`-byte items from `items` on): true when no key is
// zero and every key lies where a lookup finds it. A lookup starts at the
// key's home bucket, hash & (buckets - 1), and probes home + 1, + 2, + 3 ...
// (the library's quadratic probing) until it meets the key or an empty
// bucket; so every bucket before a key's own on that path must be occupied,
// and by another key: a key met earlier on its own path is the same key
// stored twice. A key a lookup cannot find would be stored again beside its
// twin, which the next save then writes twice.
//
// One hash per key, a group's keys side by side. The walks of a table the
// library built average about one step per key; a crafted body can make
// them long, so the steps are bounded by kMaxProbeStepsPerKey per key on
// average, beyond which the body is refused. The bound also caps what a
// lookup of a stored key costs in the loaded table.
bool KeysSoundAndReachable(const std::vector<GroupBits>& bits, uint32_t buckets, const uint8_t* items,
                           uint32_t itemCount, size_t stride) {
  constexpr uint64_t kMaxProbeStepsPerKey = 32;
  static const uint8_t kZeroKey[kKeyBytes] = {};
  const uint32_t mask = buckets - 1;
  uint64_t stepsLeft = uint64_t(itemCount) * kMaxProbeStepsPerKey;
  // The item in bucket `b`, or null when the bucket is empty.
  auto itemAt = [&](uint32_t b) -> const uint8_t* {
    const GroupBits& group = bits[b / kGroupBuckets];
    const uint32_t bit = b % kGroupBuckets;
    if (((group.word >> bit) & 1) == 0) return nullptr;
    const uint64_t below = group.word & ((uint64_t(1) << bit) - 1);
    return items + (size_t(group.firstItem) + size_t(PopCount(below))) * stride;
  };
  uint32_t homes[kGroupBuckets];
  for (size_t g = 0; g < bits.size(); ++g) {
    const uint8_t* groupItems = items + size_t(bits[g].firstItem) * stride;
    Md5KeyHash::Md5KeyHashValues(groupItems, stride, size_t(PopCount(bits[g].word)), homes);
    size_t n = 0;
    for (uint64_t word = bits[g].word; word != 0; word &= word - 1, ++n) {
      const uint32_t bit = LowestBit(word);
      const uint32_t own = uint32_t(g * kGroupBuckets) + bit;
      const uint8_t* key = groupItems + n * stride;
      if (std::memcmp(key, kZeroKey, kKeyBytes) == 0) return false;
      const uint32_t home = homes[n] & mask;
      uint32_t probes = 0;
      for (uint32_t b = home; b != own; b = (b + ++probes) & mask) {
        const uint8_t* other = itemAt(b);
        if (other == nullptr || std::memcmp(other, key, kKeyBytes) == 0) return false;
        if (stepsLeft-- == 0) return false;
      }
    }
  }
  return true;
}

bool ReadExactly(Platform::File* file, void* out, uint32_t n) {
  uint8_t* p = static_cast<uint8_t*>(out);
  while (n > 0) {
    uint32_t done = 0;
    if (!file->Read(p, n, &done) || done == 0 || done > n) return false;
    p += done;
    n -= done;
  }
  return true;
}

// Writes header and body into `file`, which is open and empty. Throws
// std::bad_alloc when there is no memory for the writer.
template <typename Table, typename Entry>
Status WriteContent(Platform::File* file, Table& table, CacheFileHeader header, CacheFileKind kind) {
  std::memcpy(header.magic, CacheFileMagic(kind), 4);
  header.version = 0;
  header.bodyLength = 0;
  header.bodyCrc = 0;
  uint8_t raw[kCacheFileHeaderSize];
  EncodeCacheFileHeader(header, raw);
  uint32_t done = 0;
  if (!file->Write(raw, sizeof(raw), &done)) return Status::FromLastError(u"write the header");

  std::unique_ptr<BodyFileWriter> writer(new BodyFileWriter(file));
  table.PrepareToWrite();  // nothing to do when the caller made it ready
  if (!table.Serialize(EntryWriter<Entry>(), writer.get()) || !writer->Finish()) {
    return Status::Error(u"write the body", writer->osError());
  }
  if (writer->length() == 0) return Status::Error(u"write the body (nothing written)");

  header.bodyLength = writer->length();
  header.bodyCrc = writer->crc();
  EncodeCacheFileHeader(header, raw);
  if (!file->Seek(0, Platform::kSeekBegin, nullptr)) return Status::FromLastError(u"seek to the header");
  if (!file->Write(raw, sizeof(raw), &done)) return Status::FromLastError(u"write the final header");
  if (!file->Flush()) return Status::FromLastError(u"flush the temporary file");
  return Status::Ok();
}

template <typename Table, typename Entry>
Status WriteTableFile(Table& table, const std::u16string& path, const CacheFileHeader& header,
                      CacheFileKind kind) {
  if (path.empty()) return Status::Error(u"find the cache folder");
  std::u16string tmp;
  Status status;
  try {
    tmp = path + u"Tmp";
    Platform::File file;
    if (file.Open(tmp, Platform::kAccessWrite, 0, Platform::kCreateAlways)) {
      status = WriteContent<Table, Entry>(&file, table, header, kind);
    } else {
      status = Status::FromLastError(u"create the temporary file");
    }
  } catch (const std::bad_alloc&) {
    status = Status::OutOfMemory(u"write the temporary file");
  }
  if (tmp.empty()) return status;
  // The temporary file is closed here. Until the move, `path` is untouched;
  // the move replaces it whole or not at all.
  if (status && !MovePath(tmp, path)) status = Status::FromLastError(u"replace the cache file");
  if (!status) {
    if (FileExists(tmp)) DeletePath(tmp);
    return status;
  }
  if (FileExists(tmp)) DeletePath(tmp);
  // The move decided: `path` holds the new content whether or not the
  // folder's entry reaches the disk now, and reporting a failure here would
  // stop the caller from saving the other cache file. The sync is still
  // asked for so that a crash soon after finds the new file.
  Platform::SyncDirectory(GetFolderName(path));
  return Status::Ok();
}

}  // namespace

const uint8_t* CacheFileMagic(CacheFileKind kind) {
  return kind == CacheFileKind::kWhite ? kWhiteMagic : kBlackMagic;
}

void EncodeCacheFileHeader(const CacheFileHeader& header, uint8_t out[kCacheFileHeaderSize]) {
  std::memcpy(out, header.magic, 4);
  PutU32(out + 4, header.version);
  PutU32(out + 8, header.bodyLength);
  PutU32(out + 12, header.bodyCrc);
  PutU32(out + 16, header.hotVersion);
  PutU32(out + 20, header.changeVersion);
  PutU32(out + 24, header.reserved);
}

CacheFileHeader DecodeCacheFileHeader(const uint8_t in[kCacheFileHeaderSize]) {
  CacheFileHeader header;
  std::memcpy(header.magic, in, 4);
  header.version = GetU32(in + 4);
  header.bodyLength = GetU32(in + 8);
  header.bodyCrc = GetU32(in + 12);
  header.hotVersion = GetU32(in + 16);
  header.changeVersion = GetU32(in + 20);
  header.reserved = GetU32(in + 24);
  return header;
}

bool ReadCacheFileHeader(const std::u16string& path, CacheFileHeader* header, CacheFileVerdict* verdict,
                         std::string* body) {
  auto refuse = [verdict](const char16_t* why) {
    verdict->refusal = why;
    return false;
  };
  verdict->refusal = nullptr;
  try {
    Platform::File file;
    if (path.empty() ||
        !file.Open(path, Platform::kAccessRead, Platform::kShareRead, Platform::kOpenExisting)) {
      return refuse(u"cannot be opened");
    }
    uint8_t raw[kCacheFileHeaderSize];
    if (!ReadExactly(&file, raw, 8)) return refuse(u"header cut short");
    const bool isWhite = std::memcmp(raw, kWhiteMagic, 4) == 0;
    const bool isBlack = std::memcmp(raw, kBlackMagic, 4) == 0;
    if (!isWhite && !isBlack) return refuse(u"no cache file magic");
    if (GetU32(raw + 4) != 0) return refuse(u"format version is not 0");

    if (!file.Seek(0, Platform::kSeekBegin, nullptr) || !ReadExactly(&file, raw, sizeof(raw))) {
      return refuse(u"header cut short");
    }
    const CacheFileHeader read = DecodeCacheFileHeader(raw);
    if (read.bodyLength == 0 || read.bodyLength > kMaxCacheBodyLength)
      return refuse(u"body length out of range");
    // A file shorter than its header claims would fail the read below; it is
    // refused before the body's memory is taken.
    uint64_t size = 0;
    if (!file.GetSize(&size) || size - kCacheFileHeaderSize < read.bodyLength) {
      return refuse(u"file shorter than its body length");
    }
    body->resize(read.bodyLength);
    if (!ReadExactly(&file, &(*body)[0], read.bodyLength)) return refuse(u"body cannot be read");
    if (UQHashCalcCrc32::Compute(body->data(), read.bodyLength) != read.bodyCrc) {
      return refuse(u"body CRC mismatch");
    }

    *header = read;
    verdict->isWhite = isWhite;
    verdict->isBlack = isBlack;
    return true;
  } catch (...) {
    return refuse(u"out of memory");
  }
}

bool ValidateCacheBody(const uint8_t* body, size_t length, size_t entrySize) {
  if (body == nullptr || length < kTableCountsBytes) return false;
  const uint32_t magic = GetU32BigEndian(body);
  const uint32_t tableSize = GetU32BigEndian(body + 4);
  const uint32_t items = GetU32BigEndian(body + 8);
  if (magic != kTableMagic || tableSize == kEscape32 || items == kEscape32) return false;
  // Lookups mask the hash with the bucket count: it must be a power of two.
  if (tableSize == 0 || (tableSize & (tableSize - 1)) != 0) return false;
  if (!BucketCountFitsItems(tableSize, items)) return false;

  const uint64_t groups = (uint64_t(tableSize) - 1) / kGroupBuckets + 1;
  const size_t stride = kKeyBytes + entrySize;
  const uint64_t expected = kTableCountsBytes + groups * kGroupMetaBytes + uint64_t(items) * stride;
  if (expected != length) return false;

  // Each group's occupancy as one word, with the index of its first item.
  std::vector<GroupBits> bits(static_cast<size_t>(groups));
  const uint8_t* p = body + kTableCountsBytes;
  uint32_t counted = 0;
  for (uint64_t g = 0; g < groups; ++g, p += kGroupMetaBytes) {
    const uint32_t count = uint32_t(p[0]) << 8 | p[1];
    uint64_t word = 0;
    for (uint64_t byte = 0; byte < kGroupBitmapBytes; ++byte) word |= uint64_t(p[2 + byte]) << (8 * byte);
    const uint64_t validBits = std::min<uint64_t>(kGroupBuckets, tableSize - g * kGroupBuckets);
    if (validBits < 64 && (word >> validBits) != 0) return false;  // a bucket past the table's end
    if (count != uint32_t(PopCount(word))) return false;
    bits[g] = GroupBits{word, counted};
    counted += count;  // at most 48 per group and tableSize < 2^32 buckets: no overflow
  }
  if (counted != items) return false;
  return KeysSoundAndReachable(bits, tableSize, p, items, stride);
}

bool ReadWhiteTable(const std::string& body, UQAvCacheImpl::WhiteTable* table) {
  return ReadTable<UQAvCacheImpl::WhiteTable, WhiteCacheEntry>(body, table);
}

bool ReadBlackTable(const std::string& body, UQAvCacheImpl::BlackTable* table) {
  return ReadTable<UQAvCacheImpl::BlackTable, BlackCacheEntry>(body, table);
}

Status WriteCacheFile(UQAvCacheImpl::WhiteTable& table, const std::u16string& path,
                      const CacheFileHeader& header) {
  return WriteTableFile<UQAvCacheImpl::WhiteTable, WhiteCacheEntry>(table, path, header,
                                                                    CacheFileKind::kWhite);
}

Status WriteCacheFile(UQAvCacheImpl::BlackTable& table, const std::u16string& path,
                      const CacheFileHeader& header) {
  return WriteTableFile<UQAvCacheImpl::BlackTable, BlackCacheEntry>(table, path, header,
                                                                    CacheFileKind::kBlack);
}

}  // namespace UQ
