// The reading steps of the data file container, as free functions over a
// table of file and memory operations (DataFileIo), so that each step can be
// driven with any table: the Platform::File-and-heap one that UQDataFile uses, or one
// that fails a chosen operation.
//
// Every step returns a Status; its code tells the outcomes apart:
//   kNotFound     the file is not there (the open's system error);
//   kCorruption   not a data file: shorter than its header or with no
//                 content, a header that fails the check, a total-size
//                 field that differs from the file's size, an unknown
//                 method, a file that changed while it was read;
//   kOutOfMemory  the table's Alloc gave no block, or its Open had no
//                 memory;
//   kFailed       anything else: the file cannot be opened otherwise, its
//                 size cannot be learned, a read delivers fewer bytes than
//                 asked; a table entry or argument is missing, an output
//                 that must be empty on entry is not, a capacity is
//                 negative, no bytes to decode; DecodeDataFileInto: the
//                 content is longer than the caller's capacity. The step
//                 says which.
// A step that runs another passes the inner failure on as it is. Blocks
// handed out by a step come from the table's Alloc and are released with its
// Free by the caller. No step throws.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/bytecodec.h"
#include "platform/status.h"

namespace UQ {

constexpr uint32_t kDataFileHeaderSize = 80;
constexpr uint32_t kDataFileMaxMethod = 3;

// Offsets of the header fields (all integers little-endian).
constexpr uint32_t kDataFileMagicOffset = 0;
constexpr uint32_t kDataFileHeaderSizeOffset = 4;
constexpr uint32_t kDataFileVersionOffset = 8;
constexpr uint32_t kDataFileAuxValueOffset = 16;
constexpr uint32_t kDataFileField20Offset = 20;
constexpr uint32_t kDataFileTotalSizeOffset = 24;
constexpr uint32_t kDataFileField28Offset = 28;
constexpr uint32_t kDataFileContentOffsetOffset = 36;
constexpr uint32_t kDataFileStoredLengthOffset = 40;
constexpr uint32_t kDataFileMethodOffset = 44;
constexpr uint32_t kDataFileKeyOffset = 48;
constexpr uint32_t kDataFileContentLengthOffset = 52;

// The transforms of the method field (offset 44).
enum DataFileMethod : uint32_t {
  DataInvert = 0,             // p = ~s; the key is ignored
  DataXor = 1,                // p = s ^ k
  DataXorKeepZero = 2,        // p = 0 when s == 0, else s ^ k
  DataXorKeepZeroAndKey = 3,  // p = s when s == 0 or s == k, else s ^ k
};

// The header fields the decoding step passes on, in header order.
struct DataFileInfo {
  uint64_t version = 0;     // offset 8
  uint32_t auxValue = 0;    // offset 16
  uint32_t field20 = 0;     // offset 20, not interpreted
  uint8_t field28[8] = {};  // offsets 28..35, not interpreted
};

// Little-endian header fields. `offset` + the field's size must lie within
// the 80-byte header.
inline uint32_t DataFileHeaderU32(const uint8_t* header, uint32_t offset) { return GetU32(header + offset); }
inline int32_t DataFileHeaderI32(const uint8_t* header, uint32_t offset) {
  const uint32_t u = DataFileHeaderU32(header, offset);
  int32_t v;
  std::memcpy(&v, &u, sizeof(v));  // two's complement reinterpretation
  return v;
}
inline uint64_t DataFileHeaderU64(const uint8_t* header, uint32_t offset) { return GetU64(header + offset); }

using DataFileHandle = void*;

// Nine operations and three reserved words (always zero). A step that finds
// any of the nine missing fails with kFailed; a table built
// with DataFileIo{} has all nine missing. The entries that can fail return a
// Status; a step reports such a failure under its own step name (see each
// step), so that what its caller records stays the same whichever table runs.
struct DataFileIo {
  // Sets `n` bytes to 0 when `ptr` is given and `n` > 0.
  void (*Zero)(void* ptr, uint32_t n) = nullptr;
  // Copies `n` bytes when all four arguments are non-zero. When
  // `dstCapacity` < `n` it zeroes `dstCapacity` bytes of `dst` and fails
  // with kFailed, as a missing argument does.
  Status (*Copy)(void* dst, uint32_t dstCapacity, const void* src, uint32_t n) = nullptr;
  // A block of `n` bytes, or null (always null for 0). Never throws.
  void* (*Alloc)(uint32_t n) = nullptr;
  // Releases a block from Alloc; nothing for null.
  void (*Free)(void* ptr) = nullptr;
  // Mode 0 opens an existing file for reading ("rb"); mode 1 creates or
  // truncates one for writing ("wb"). On success `*handle` receives the
  // handle, which the caller gives back to Close. On failure `*handle` is
  // null and the Status is the open's: kNotFound when the file is not there,
  // kFailed with the system's error for any other refusal (a folder at the
  // name among them), kOutOfMemory, kFailed for a missing path or
  // handle or another mode.
  Status (*Open)(const char16_t* path, int mode, DataFileHandle* handle) = nullptr;
  // Closes a handle from Open; nothing for null.
  void (*Close)(DataFileHandle handle) = nullptr;
  // Seeks to the end and writes the position to `*size` (0 on failure):
  // kFailed for a missing argument, when the seek fails (with the
  // system's error) or when the size does not fit a signed 32-bit value
  // (without one).
  Status (*GetSize)(DataFileHandle handle, int32_t* size) = nullptr;
  // kFailed for a missing argument; sets `*done` to 0; Ok at once
  // for n = 0; otherwise reads `n` bytes from the start of the file: Ok and
  // `*done` = n only when all were read, else kFailed with `*done` the
  // bytes read (with the system's error when a call failed, without one
  // when the file ended first).
  Status (*Read)(DataFileHandle handle, void* buffer, uint32_t n, uint32_t* done) = nullptr;
  // As Read, writing from the start of the file. Unused by the reading steps.
  Status (*Write)(DataFileHandle handle, const void* buffer, uint32_t n, uint32_t* done) = nullptr;
  uintptr_t reserved[3] = {0, 0, 0};
};

// The table over Platform::File and the C heap.
DataFileIo DefaultDataFileIo();

// Each step that takes a path opens the file once, reads what it needs
// through that one handle and closes it before it returns.

// Reads the 80-byte header into `header` and the file's size into
// `*fileSize`. On failure both are cleared.
Status ReadDataFileHeader(const DataFileIo& io, const char16_t* path, uint8_t* header, int32_t* fileSize);
// Ok when the header obeys the layout rules (magic "HLKB" or "Vexo", header
// size 80, content offset 80, total size >= 80, stored length >= 0, content
// length >= 0, method <= 3); kCorruption otherwise. The total size is
// compared with the real size by the caller.
Status CheckDataFileHeader(const uint8_t* header);
// Reads the whole file into a new block. `*bytes` must be null on entry. An
// empty file succeeds with no block and size 0.
Status ReadWholeFile(const DataFileIo& io, const char16_t* path, uint8_t** bytes, int32_t* size);
// Applies the header's transform to `storedLength` (>= 1) bytes into a new
// block of the same length. `*decoded` must be null on entry.
Status DecodeDataContent(const DataFileIo& io, const uint8_t* header, const uint8_t* stored,
                         int32_t storedLength, uint8_t** decoded, int32_t* decodedLength);
// The whole decoding of one file into a new block, with the passed-on fields:
// the checked header, then the file read whole, then its content decoded
// into a block of its own. A file whose size or header changed between the
// two reads is kCorruption.
Status DecodeDataFile(const DataFileIo& io, const char16_t* path, uint8_t** decoded, int32_t* decodedLength,
                      DataFileInfo* info);
// Decodes the file and copies the content into `dst` of `capacity` (>= 0)
// bytes; `*needed` receives the decoded length, also when it does not fit
// (kFailed).
Status DecodeDataFileInto(const DataFileIo& io, const char16_t* path, uint8_t* dst, int32_t capacity,
                          int32_t* needed, DataFileInfo* info);

// The reading UQDataFile::Load does. The header is read and checked
// (CheckDataFileHeader, and its total size against the file's), then its length fields (both 0:
// kCorruption) and the content's presence (a header alone: kCorruption),
// all before any memory is taken for the rest; then the whole file is read
// through the same handle into one new block (kOutOfMemory when the table
// gives none) and its content decoded in place. On success `*file` holds
// that block of `*fileSize` bytes, the header first and the decoded content
// (`*fileSize` - 80 bytes, never none) after it, and `*info` the passed-on
// fields; the caller frees the block with the table's Free. A file whose
// size or header changed between the two reads is kCorruption. `*file` must
// be null on entry; on failure it stays null and `*fileSize` is 0.
Status ReadDecodedDataFile(const DataFileIo& io, const char16_t* path, uint8_t** file, int32_t* fileSize,
                           DataFileInfo* info);

// The transform of `method` over `n` bytes, `in` to `out` (which may be the
// same buffer, so that content can be decoded where it was read).
// kCorruption for an unknown method, with `out` untouched.
Status ApplyDataTransform(uint32_t method, uint8_t key, const uint8_t* in, uint8_t* out, uint32_t n);

}  // namespace UQ
