// The on-disk form of one cache table: a 28-byte little-endian header that
// guards the body with its length and CRC-32, then the table in the hash
// library's sparsetable serialization with our own bytes per bucket (16-byte
// key, then the 12- or 84-byte entry, every integer little-endian).
//
// The same sequence of table operations gives the same bytes on every build:
// the table's metadata is written big-endian in fixed widths, entries field by
// field. Readers trust nothing: a body that passes its CRC is still checked in
// full, and a table built from it is installed only when every check passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cache/cacheentry.h"
#include "cache/cachefilecheck.h"
#include "cache/cachefilefit.h"
#include "cache/cachefilesync.h"
#include "cache/uqavcacheimpl.h"
#include "platform/platform.h"
#include "platform/status.h"

namespace UQ {

constexpr uint32_t kCacheFileHeaderSize = 28;
// Bodies above this are refused on load and never written.
constexpr uint32_t kMaxCacheBodyLength = 52428800;  // 50 MiB

enum class CacheFileKind : uint32_t { kWhite = 0, kBlack = 1 };

// "wcva" for white, "bcva" for black.
const uint8_t* CacheFileMagic(CacheFileKind kind);

void EncodeCacheFileHeader(const CacheFileHeader& header, uint8_t out[kCacheFileHeaderSize]);
CacheFileHeader DecodeCacheFileHeader(const uint8_t in[kCacheFileHeaderSize]);

// The body of a cache file in one block of memory of exactly its length,
// left uninitialised until read into. Owns the block.
class CacheFileBody {
 public:
  CacheFileBody() = default;
  CacheFileBody(const CacheFileBody&) = delete;
  CacheFileBody& operator=(const CacheFileBody&) = delete;

  // Replaces the block by one of `length` bytes; kOutOfMemory ("hold the
  // body") when there is no memory for it (the body is then empty). Never
  // throws.
  Status Allocate(uint32_t length);
  const uint8_t* data() const { return bytes_.get(); }
  uint8_t* data() { return bytes_.get(); }
  uint32_t size() const { return length_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t length_ = 0;
};

// The kind a header's magic names; false when it names none.
bool CacheFileKindOf(const CacheFileHeader& header, CacheFileKind* kind);

// The checks that guard a cache file's body, each a step of the readers
// below, in their order. Each gives the first check that fails with the
// values it found (CacheFileCheck), or a passed one. Never throw.
//
// The header, of which `got` bytes were read (fewer than 28 only when the
// file is shorter): at least 8 bytes, the magic "wcva" or "bcva", version
// 0, all 28 bytes, a body length of 1 to kMaxCacheBodyLength.
CacheFileCheck CheckCacheFileHeader(const uint8_t* raw, size_t got);
// For a header that passed: a file of `fileSize` bytes holds the body the
// header announces after the header (bytes after the body are ignored).
CacheFileCheck CheckCacheFileSize(const CacheFileHeader& header, uint64_t fileSize);
// `crc`, the CRC-32 of the body read, is the header's.
CacheFileCheck CheckCacheBodyCrc(const CacheFileHeader& header, uint32_t crc);
// The header's magic names `kind`, the kind of the table it is read into.
CacheFileCheck CheckCacheFileKind(const CacheFileHeader& header, CacheFileKind kind);

// A whole cache file in memory as CheckCacheFileBytes found it: its header's
// fields as far as the bytes go (zero beyond them), also when a check
// failed; once every check passed, the kind its magic names and its body,
// which lies within the bytes checked (not owned).
struct CacheFileInMemory {
  CacheFileHeader header{};
  CacheFileKind kind = CacheFileKind::kWhite;
  const uint8_t* body = nullptr;
  uint32_t bodyLength = 0;
};

// Checks the `size` bytes at `bytes`, a whole cache file, as ReadCacheFile
// checks the file it reads, in its order: the header, the file's size
// against the body length, the body's CRC; fills `file` as its comment
// says. The table readers below then build the table from the body. Never
// throws.
CacheFileCheck CheckCacheFileBytes(const uint8_t* bytes, size_t size, CacheFileInMemory* file);

// Reads one cache file (not through a final link, and only a regular file)
// and checks what guards its body: magic "wcva" or
// "bcva", version 0, body length 1 to kMaxCacheBodyLength, that many bytes
// after the header (bytes after the body are ignored), their CRC equal to
// the header's. The CRC runs over each chunk right after it is read. On
// success fills `header` and `body`. On failure, the refusal, its step
// naming what is wrong: kCorruption when the bytes break the format ("body
// CRC mismatch", "no cache file magic", a file that ends early), kNotFound
// or kFailed with the OS error when a system call failed, kOutOfMemory;
// `header` and `body` are then unspecified. Never throws.
Status ReadCacheFile(const std::u16string& path, CacheFileHeader* header, CacheFileBody* body);

// Loads one cache file of the table's kind into `table` in one pass over its
// bytes, on the calling thread: the header checks of ReadCacheFile, then the
// body read a chunk at a time, each chunk's CRC computed as it is read, while
// the bucket groups are checked and built (as ReadWhiteTable does) from the
// chunks read so far; no buffer holds the whole body. The table under
// construction replaces `table` only when the body was sound and its CRC
// matched; on any failure `table` is unchanged. `*header` receives the file's
// header when it and the body's CRC passed, also when the body is then
// refused, and is empty otherwise. A refusal with a header concerns the body:
// kCorruption ("file of the other cache", "body fails the table checks") or
// kOutOfMemory for the table; one without is one of ReadCacheFile's.
// The file is opened without following a final link, and refused unless it
// is a regular file (as ReadCacheFile does). With `keepOpen`, the file stays
// open there after the call, asked for with the right to delete it through
// the handle where the platform needs one, so that the caller deletes the
// very file it judged (Platform::File::DeleteOpened). Where that right is
// refused (the account may only read the file, or another process holds it
// without sharing it), the file is opened and loaded for reading only;
// `*deletable` (optional) tells whether the handle carries the right, and
// without it the caller must leave the file in place. Never throws.
Status LoadCacheFileInto(const std::u16string& path, UQAvCacheImpl::WhiteTable* table,
                         std::optional<CacheFileHeader>* header, Platform::File* keepOpen = nullptr,
                         bool* deletable = nullptr);
Status LoadCacheFileInto(const std::u16string& path, UQAvCacheImpl::BlackTable* table,
                         std::optional<CacheFileHeader>* header, Platform::File* keepOpen = nullptr,
                         bool* deletable = nullptr);
// The same for the file `name` in the held `folder`, opened there. A folder
// that could not be held fails the open with its own failure ("cannot be
// opened"). `keepOpen` is open after the call exactly when the open
// succeeded, so that a caller tells a refused open from a refused file.
Status LoadCacheFileInto(const HeldCacheFolder& folder, const std::u16string& name,
                         UQAvCacheImpl::WhiteTable* table, std::optional<CacheFileHeader>* header,
                         Platform::File* keepOpen = nullptr, bool* deletable = nullptr);
Status LoadCacheFileInto(const HeldCacheFolder& folder, const std::u16string& name,
                         UQAvCacheImpl::BlackTable* table, std::optional<CacheFileHeader>* header,
                         Platform::File* keepOpen = nullptr, bool* deletable = nullptr);
// The same for the cache file `file` has open already, read from its start
// through that handle (the save reads the very file it looked at).
Status LoadOpenCacheFileInto(Platform::File* file, UQAvCacheImpl::WhiteTable* table,
                             std::optional<CacheFileHeader>* header);
Status LoadOpenCacheFileInto(Platform::File* file, UQAvCacheImpl::BlackTable* table,
                             std::optional<CacheFileHeader>* header);

// Checks a whole body for an entry of `entrySize` bytes, as the table
// readers below do, without building a table: the table magic, a
// power-of-two bucket count with at most 0.8 of the buckets occupied (any
// number of empty ones: the body holds a bitmap for each group of them, so
// its length bounds the bucket count), lengths in exact proportion (12
// bytes of counts, 8 per group of 48 buckets, 16 + entrySize per occupied
// bucket, nothing after), each group's count equal to its bitmap's
// population, no bit past the last bucket, no all-zero key, no key twice
// and every key where a lookup finds it, within a bounded number of probes.
// Refused: kCorruption "body fails the table checks"; or kOutOfMemory for
// the check, which says nothing about the body. Never throws.
Status ValidateCacheBody(const uint8_t* body, size_t length, size_t entrySize);

// Builds a table from `body` in one pass: each group of buckets is checked
// as ValidateCacheBody does (one key hash per item) and then decoded
// straight into the table's groups. On success `table` holds exactly the
// body's entries and what it held before is freed; on failure (kCorruption
// "body fails the table checks", or kOutOfMemory) the table under construction is
// discarded and `table` is unchanged. `*refused` (optional) receives the
// table check that failed, with its values; a passed one when the body
// became the table or memory ran out. Never throws.
Status ReadWhiteTable(const uint8_t* body, size_t length, UQAvCacheImpl::WhiteTable* table,
                      CacheFileCheck* refused = nullptr);
Status ReadBlackTable(const uint8_t* body, size_t length, UQAvCacheImpl::BlackTable* table,
                      CacheFileCheck* refused = nullptr);

// Writes `table` to `path` through `path` + "Tmp", created exclusively
// without following a link (a stale one found there is deleted first):
// header from `header` with the version 0 and the
// kind's magic, the body, the final length and CRC; then flushes to disk,
// closes, replaces `path` in one atomic step (Folder::ReplaceAtomically: a
// read-only file too; a folder at `path` is refused and left alone) and
// syncs the folder. Every step runs in the folder of `path`, held for the
// write (the overloads below take a folder held already). Success when `path` was replaced, whatever the
// folder sync that follows reports; otherwise the failed step and its OS error. `folderSync`, when given,
// receives the sync's failure once `path` was replaced ("sync the cache folder"), and Ok otherwise. On any
// failure the temporary file is deleted and `path` keeps its former content; at every moment, a crash
// included, `path` names either its former file or the new one. Saves of one cache file must not overlap,
// across processes too (the caller serialises them): the temporary name is one per cache file. A zero key in
// the table fails the write. A stamp further ahead of the clock than kStampLeadSeconds is written as the
// clock's (StampAsOf); the table keeps it. Makes the table ready first (CacheTable::PrepareToWrite: by copy;
// when memory runs out the table is unchanged and the write fails); a table
// the caller made ready is only read, so the caller may write it under a
// shared hold. Never throws.
Status WriteCacheFile(UQAvCacheImpl::WhiteTable& table, const std::u16string& path,
                      const CacheFileHeader& header, Status* folderSync = nullptr);
Status WriteCacheFile(UQAvCacheImpl::BlackTable& table, const std::u16string& path,
                      const CacheFileHeader& header, Status* folderSync = nullptr);
// The same for the entries a save keeps of a table too large for one file.
Status WriteCacheFile(CacheFileSelection<WhiteCacheEntry>& selection, const std::u16string& path,
                      const CacheFileHeader& header, Status* folderSync = nullptr);
Status WriteCacheFile(CacheFileSelection<BlackCacheEntry>& selection, const std::u16string& path,
                      const CacheFileHeader& header, Status* folderSync = nullptr);
// The same for the file `name` in the held `folder`: the temporary file is
// created, replaced over `name` and deleted in that folder, and the folder
// synced. A folder that could not be held fails the create with its own
// failure. `written` (optional) receives the stamp of the file written (the
// identity of the handle it was written through, which the replace keeps,
// and its header as written) once `name` holds it, and is empty otherwise
// or when the system could not tell the identity.
Status WriteCacheFile(UQAvCacheImpl::WhiteTable& table, const HeldCacheFolder& folder,
                      const std::u16string& name, const CacheFileHeader& header, Status* folderSync,
                      std::optional<CacheFileStamp>* written);
Status WriteCacheFile(UQAvCacheImpl::BlackTable& table, const HeldCacheFolder& folder,
                      const std::u16string& name, const CacheFileHeader& header, Status* folderSync,
                      std::optional<CacheFileStamp>* written);
Status WriteCacheFile(CacheFileSelection<WhiteCacheEntry>& selection, const HeldCacheFolder& folder,
                      const std::u16string& name, const CacheFileHeader& header, Status* folderSync,
                      std::optional<CacheFileStamp>* written);
Status WriteCacheFile(CacheFileSelection<BlackCacheEntry>& selection, const HeldCacheFolder& folder,
                      const std::u16string& name, const CacheFileHeader& header, Status* folderSync,
                      std::optional<CacheFileStamp>* written);

}  // namespace UQ
