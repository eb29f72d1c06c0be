// The byte layout of a cache file body, shared by its reader and its writer:
// sparsehash's sparsetable metadata and our own bytes per bucket.
// Internal to the cache file code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bytecodec.h"
#include "cache/cacheentry.h"

namespace UQ {
namespace CacheBody {

// The sparsetable's own format: its magic and the two counts as 4-byte
// big-endian numbers (0xFFFFFFFF escapes to an 8-byte form that no body
// within kMaxCacheBodyLength can need), then per group of 48 buckets a 2-byte
// big-endian count and a 6-byte occupancy bitmap (bit i of the group is bit
// i % 8 of byte i / 8), then the occupied buckets in table order.
constexpr uint32_t kTableMagic = 0x24687531;
constexpr uint32_t kEscape32 = 0xFFFFFFFFu;
constexpr uint64_t kGroupBuckets = 48;
constexpr uint64_t kGroupBitmapBytes = 6;
constexpr uint64_t kTableCountsBytes = 12;
constexpr uint64_t kGroupMetaBytes = 2 + kGroupBitmapBytes;
constexpr size_t kKeyBytes = 16;

// Field-by-field little-endian entry bytes, so that the files do not depend
// on the build's byte order or padding. Encode writes the stamp as of `now`
// (the low 32 bits of the clock, StampAsOf): a stamp left far ahead by a
// clock since set back is written as `now`.
template <typename Entry>
struct EntryCodec;

inline void EncodeHead(const CacheEntry& e, uint32_t now, uint8_t* out) {
  PutU32(out, e.types.Load());
  PutU32(out + 4, e.hitCount.Load());
  PutU32(out + 8, StampAsOf(e.lastHitTime.Load(), now));
}
inline void DecodeHead(const uint8_t* in, CacheEntry* e) {
  e->types.Store(GetU32(in));
  e->hitCount.Store(GetU32(in + 4));
  e->lastHitTime.Store(GetU32(in + 8));
}

template <>
struct EntryCodec<WhiteCacheEntry> {
  static constexpr size_t kSize = 12;
  static void Encode(const WhiteCacheEntry& e, uint32_t now, uint8_t* out) { EncodeHead(e, now, out); }
  static void Decode(const uint8_t* in, WhiteCacheEntry* e) { DecodeHead(in, e); }
};

template <>
struct EntryCodec<BlackCacheEntry> {
  static constexpr size_t kSize = 84;
  static void Encode(const BlackCacheEntry& e, uint32_t now, uint8_t* out) {
    EncodeHead(e, now, out);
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

}  // namespace CacheBody
}  // namespace UQ
