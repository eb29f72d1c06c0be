// The on-disk form of one cache table: a 28-byte little-endian header that
// guards the body with its length and CRC-32, then the table in the hash
// library's sparsetable serialization with our own bytes per bucket (16-byte
// key, then the 12- or 84-byte entry, every integer little-endian).
//
// The same sequence of table operations gives the same bytes on every build:
// the table's metadata is written big-endian in fixed widths, entries field by
// field. Readers trust nothing: a body that passes its CRC is still checked in
// full before the table is built from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/uqstatus.h"
#include "cache/uqavcacheimpl.h"
#include "cache/uqcacheentry.h"

namespace UQ {

constexpr uint32_t kCacheFileHeaderSize = 28;
// Bodies above this are refused on load and never written.
constexpr uint32_t kMaxCacheBodyLength = 52428800;  // 50 MiB

enum class CacheFileKind : uint32_t { kWhite = 0, kBlack = 1 };

// "wcva" for white, "bcva" for black.
const uint8_t* CacheFileMagic(CacheFileKind kind);

void EncodeCacheFileHeader(const CacheFileHeader& header, uint8_t out[kCacheFileHeaderSize]);
CacheFileHeader DecodeCacheFileHeader(const uint8_t in[kCacheFileHeaderSize]);

// What ReadCacheFileHeader saw: the kind, valid when it succeeded; why it
// refused the file, when it failed.
struct CacheFileVerdict {
  bool isWhite = false;               // magic "wcva"
  bool isBlack = false;               // magic "bcva"
  const char16_t* refusal = nullptr;  // static text; null on success
};

// Reads one cache file: magic "wcva" or "bcva", version 0, body length 1 to
// kMaxCacheBodyLength, that many bytes after the header, their CRC equal to
// the header's. On success fills `header`, `verdict` and `body` (the body's
// bytes, so the table can be built without reading the file again). False
// for a missing or unreadable file and for any broken rule, with
// `verdict->refusal` naming the reason; `header` and `body` are then
// unspecified. Bytes after the body are ignored. Never throws.
bool ReadCacheFileHeader(const std::u16string& path, CacheFileHeader* header, CacheFileVerdict* verdict,
                         std::string* body);

// Checks a whole body for an entry of `entrySize` bytes before the table is
// built from it: the table magic, a power-of-two bucket count with at most
// 0.8 of the buckets occupied (any number of empty ones: the body holds a
// bitmap for each group of them, so its length bounds the bucket count),
// lengths in exact proportion (12 bytes of counts, 8 per group of 48
// buckets, 16 + entrySize per occupied bucket, nothing after), each group's
// count equal to its bitmap's population, no bit past the last bucket, no
// all-zero key, no key twice and every key where a lookup finds it, within a
// bounded number of probes. Costs one key hash per item and memory for the
// groups' bitmaps. Throws std::bad_alloc when there is no memory for the
// check (which says nothing about the body).
bool ValidateCacheBody(const uint8_t* body, size_t length, size_t entrySize);

// Validates `body` (ValidateCacheBody) and builds `table` from it; `table`
// must be empty. False for a body that fails validation. Throws
// std::bad_alloc when memory ran out for the table's groups. After false or
// an exception `table` may only be destroyed.
bool ReadWhiteTable(const std::string& body, UQAvCacheImpl::WhiteTable* table);
bool ReadBlackTable(const std::string& body, UQAvCacheImpl::BlackTable* table);

// Writes `table` to `path` through `path` + "Tmp": header from `header` with
// the version 0 and the kind's magic, the body, the final length and CRC;
// then flushes, closes, moves the file over `path` and syncs the folder.
// Success when `path` was replaced, whatever the folder sync that follows
// the move reports; otherwise the failed step and its OS error. On any failure the temporary file is deleted and `path`
// keeps its former content (the move either happened or did not). A zero
// key in the table fails the write. Makes the table ready first
// (CacheTable::PrepareToWrite: by copy; when memory runs out the table is
// unchanged and the write fails); a table the caller made ready is only
// read, so the caller may write it under a shared hold. Never throws.
Status WriteCacheFile(UQAvCacheImpl::WhiteTable& table, const std::u16string& path,
                      const CacheFileHeader& header);
Status WriteCacheFile(UQAvCacheImpl::BlackTable& table, const std::u16string& path,
                      const CacheFileHeader& header);

}  // namespace UQ
