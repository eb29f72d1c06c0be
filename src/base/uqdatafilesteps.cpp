// The reading steps of the data file container. Each step validates its
// table and arguments first, and leaves its outputs cleared on failure.
#include <cstring>

#include "base/uqdatafileio.h"

namespace UQ {
namespace {

// A table with even one null entry is refused before a file is opened, also by a step that would
// not use that entry: reading a header needs no Write, yet a table without it fails.
bool IoComplete(const DataFileIo& io) {
  return io.Zero != nullptr && io.Copy != nullptr && io.Alloc != nullptr && io.Free != nullptr &&
         io.Open != nullptr && io.Close != nullptr && io.GetSize != nullptr && io.Read != nullptr &&
         io.Write != nullptr;
}

// Compares exactly four bytes and no terminator, so `header` must have at least four readable
// bytes.
bool KnownMagic(const uint8_t* header) {
  return std::memcmp(header, "HLKB", 4) == 0 || std::memcmp(header, "Vexo", 4) == 0;
}

// Copies the fields without judging them. DecodeDataFile calls it last, so that a decode that
// fails on the way leaves `info` at its defaults.
void FillInfo(const uint8_t* header, DataFileInfo* info) {
  info->version = DataFileHeaderU64(header, kDataFileVersionOffset);
  info->auxValue = DataFileHeaderU32(header, kDataFileAuxValueOffset);
  info->field20 = DataFileHeaderU32(header, kDataFileField20Offset);
  std::memcpy(info->field28, header + kDataFileField28Offset, sizeof(info->field28));
}

}  // namespace

// Table and arguments are checked by ReadDataFileHeader, which runs first; the header and size are
// used here only after it succeeds.
Status ReadCheckedDataFileHeader(const DataFileIo& io, const char16_t* path, uint8_t* header,
                                 int32_t* fileSize) {
  Status status = ReadDataFileHeader(io, path, header, fileSize);
  if (!status) return status;
  status = CheckDataFileHeader(header);
  if (!status) return status;
  // Catches a file cut short or grown: with a total size field of 200, a file of 199 or 201 bytes
  // is refused although its header fields are in order.
  if (DataFileHeaderI32(header, kDataFileTotalSizeOffset) != *fileSize) {
    return Status::Corruption(u"not a data file (total size differs from the file's)");
  }
  return Status::Ok();
}

// `header` must have room for kDataFileHeaderSize bytes. Once the open succeeds, every way out
// closes the handle exactly once.
Status ReadDataFileHeader(const DataFileIo& io, const char16_t* path, uint8_t* header, int32_t* fileSize) {
  if (!IoComplete(io) || path == nullptr || header == nullptr || fileSize == nullptr) {
    return Status::InvalidArgument(u"read the data file header (missing table entry or argument)");
  }
  io.Zero(header, kDataFileHeaderSize);
  *fileSize = 0;
  DataFileHandle handle = nullptr;
  const Status opened = io.Open(path, 0, &handle);
  if (!opened.ok()) return opened.WithStep(u"open the data file");
  const int32_t size = io.GetSize(handle);
  // A negative size is the table's failure sign; the default table also gives it for a file whose
  // size does not fit in an int32_t.
  if (size < 0) {
    io.Close(handle);
    return Status::Error(u"learn the data file's size");
  }
  // A 79-byte file stops here, while one of exactly 80 bytes passes and is left for DecodeDataFile
  // to refuse as having no content.
  if (size < static_cast<int32_t>(kDataFileHeaderSize)) {
    io.Close(handle);
    return Status::Corruption(u"not a data file (shorter than its header)");
  }
  *fileSize = size;
  uint32_t done = 0;
  const int rc = io.Read(handle, header, kDataFileHeaderSize, &done);
  io.Close(handle);
  if (rc != 0 || done != kDataFileHeaderSize) {
    // A short read may have filled part of the header, so it is cleared again.
    io.Zero(header, kDataFileHeaderSize);
    *fileSize = 0;
    return Status::Error(u"read the data file header");
  }
  return Status::Ok();
}

Status CheckDataFileHeader(const uint8_t* header) {
  if (header == nullptr) return Status::InvalidArgument(u"check the data file header (no header)");
  // The magic is tested first, and the first mismatch ends the chain. Sizes are read as signed, so
  // a field of 0x80000000 or more shows up as negative and is refused here instead of passing as a
  // huge length.
  const bool ok = KnownMagic(header) &&
                  DataFileHeaderU32(header, kDataFileHeaderSizeOffset) == kDataFileHeaderSize &&
                  DataFileHeaderU32(header, kDataFileContentOffsetOffset) == kDataFileHeaderSize &&
                  DataFileHeaderI32(header, kDataFileTotalSizeOffset) >= int32_t(kDataFileHeaderSize) &&
                  DataFileHeaderI32(header, kDataFileStoredLengthOffset) >= 0 &&
                  DataFileHeaderI32(header, kDataFileContentLengthOffset) >= 0 &&
                  DataFileHeaderU32(header, kDataFileMethodOffset) <= kDataFileMaxMethod;
  return ok ? Status::Ok() : Status::Corruption(u"not a data file (header check)");
}

// `*bytes` must be null on entry, so that a block the caller still holds is not overwritten and
// lost. On success the caller owns the new block and gives it back through the same table's Free.
Status ReadWholeFile(const DataFileIo& io, const char16_t* path, uint8_t** bytes, int32_t* size) {
  if (!IoComplete(io) || path == nullptr || bytes == nullptr || size == nullptr || *bytes != nullptr) {
    return Status::InvalidArgument(u"read the data file (missing table entry or argument)");
  }
  *size = 0;
  DataFileHandle handle = nullptr;
  const Status opened = io.Open(path, 0, &handle);
  if (!opened.ok()) return opened.WithStep(u"open the data file");
  const int32_t fileSize = io.GetSize(handle);
  if (fileSize < 0) {
    io.Close(handle);
    return Status::Error(u"learn the data file's size");
  }
  // An empty file is a success with `*bytes` still null, so callers must look at the size before
  // using the block. Going on would ask Alloc for 0 bytes, which the default table answers with
  // null, and that would be reported as out of memory.
  if (fileSize == 0) {
    io.Close(handle);
    return Status::Ok();
  }
  uint8_t* block = static_cast<uint8_t*>(io.Alloc(static_cast<uint32_t>(fileSize)));
  if (block == nullptr) {
    io.Close(handle);
    return Status::OutOfMemory(u"read the data file");
  }
  uint32_t done = 0;
  const int rc = io.Read(handle, block, static_cast<uint32_t>(fileSize), &done);
  io.Close(handle);
  if (rc != 0 || done != static_cast<uint32_t>(fileSize)) {
    io.Free(block);
    return Status::Error(u"read the data file");
  }
  *bytes = block;
  *size = fileSize;
  return Status::Ok();
}

// Decodes into a new block of the same length and leaves `stored` as it was; the caller owns both.
Status DecodeDataContent(const DataFileIo& io, const uint8_t* header, const uint8_t* stored,
                         int32_t storedLength, uint8_t** decoded, int32_t* decodedLength) {
  if (!IoComplete(io) || header == nullptr || decoded == nullptr || decodedLength == nullptr ||
      *decoded != nullptr || stored == nullptr || storedLength < 1) {
    return Status::InvalidArgument(u"decode the content (missing table entry, argument or bytes)");
  }
  *decodedLength = 0;
  const uint32_t method = DataFileHeaderU32(header, kDataFileMethodOffset);
  const uint8_t key = header[kDataFileKeyOffset];
  // Tested here as well, because this step accepts a header that has not been through
  // CheckDataFileHeader.
  if (method > kDataFileMaxMethod) return Status::Corruption(u"decode the content (unknown method)");
  const uint32_t n = static_cast<uint32_t>(storedLength);
  uint8_t* block = static_cast<uint8_t*>(io.Alloc(n));
  if (block == nullptr) return Status::OutOfMemory(u"decode the content");
  ApplyDataTransform(method, key, stored, block, n);
  *decoded = block;
  *decodedLength = storedLength;
  return Status::Ok();
}

// Reads the file twice, first the header alone and then the whole, so that a file with a wrong
// header is refused before a block of its full size is allocated.
Status DecodeDataFile(const DataFileIo& io, const char16_t* path, uint8_t** decoded, int32_t* decodedLength,
                      DataFileInfo* info) {
  if (!IoComplete(io) || path == nullptr || decoded == nullptr || decodedLength == nullptr ||
      info == nullptr || *decoded != nullptr) {
    return Status::InvalidArgument(u"decode the data file (missing table entry or argument)");
  }
  *info = DataFileInfo();
  *decodedLength = 0;

  uint8_t header[kDataFileHeaderSize];
  int32_t fileSize = 0;
  Status status = ReadCheckedDataFileHeader(io, path, header, &fileSize);
  if (!status) return status;
  // Without this test a header-only file would reach DecodeDataContent with length 0 and be
  // reported as an invalid argument instead of a corrupt file.
  if (fileSize == int32_t(kDataFileHeaderSize)) return Status::Corruption(u"not a data file (no content)");

  uint8_t* bytes = nullptr;
  int32_t wholeSize = 0;
  status = ReadWholeFile(io, path, &bytes, &wholeSize);
  if (!status) return status;
  // The file is opened anew for each read: one that changed size since its
  // header was checked no longer matches that header, and decoding fileSize
  // bytes of a shorter block would read past its end.
  if (wholeSize != fileSize) {
    io.Free(bytes);
    return Status::Corruption(u"not a data file (changed size while read)");
  }

  uint8_t* block = nullptr;
  int32_t blockLength = 0;
  // The length comes from the file's size, not from the header's stored length: a 200-byte file
  // passes on the 120 bytes that start at offset 80.
  status = DecodeDataContent(io, header, bytes + kDataFileHeaderSize, fileSize - int32_t(kDataFileHeaderSize),
                             &block, &blockLength);
  // The decoded content has its own block, so the file's bytes can go before the status is looked
  // at, on success and failure alike.
  io.Free(bytes);
  if (!status) return status;

  *decoded = block;
  *decodedLength = blockLength;
  FillInfo(header, info);
  return Status::Ok();
}

Status DecodeDataFileInto(const DataFileIo& io, const char16_t* path, uint8_t* dst, int32_t capacity,
                          int32_t* needed, DataFileInfo* info) {
  if (!IoComplete(io) || path == nullptr || dst == nullptr || needed == nullptr || info == nullptr ||
      capacity < 0) {
    return Status::InvalidArgument(u"decode the data file (missing table entry or argument)");
  }
  *needed = 0;
  uint8_t* block = nullptr;
  int32_t length = 0;
  const Status status = DecodeDataFile(io, path, &block, &length, info);
  if (!status) return status;
  *needed = length;
  // `*needed` is already set, so the caller learns what to allocate: 120 bytes of content with a
  // capacity of 100 give NoRoom and 120. `info` is filled by then too.
  if (length > capacity) {
    io.Free(block);
    return Status::NoRoom(u"copy the content (longer than the buffer)");
  }
  // `length` is at least 1 here, as DecodeDataFile refuses a file without content; the default
  // Copy would reject a count of 0.
  const int copied = io.Copy(dst, static_cast<uint32_t>(capacity), block, static_cast<uint32_t>(length));
  io.Free(block);
  return copied == 0 ? Status::Ok() : Status::InvalidArgument(u"copy the content");
}

// Gives the content's size without decoding when the header states one; otherwise it decodes the
// file to find out.
Status ExpectedContentLength(const DataFileIo& io, const char16_t* path, const uint8_t* header,
                             int32_t fileSize, int32_t* length) {
  if (!IoComplete(io) || path == nullptr || header == nullptr || length == nullptr) {
    return Status::InvalidArgument(u"size the content (missing table entry or argument)");
  }
  *length = 0;
  const int32_t contentLength = DataFileHeaderI32(header, kDataFileContentLengthOffset);
  const int32_t storedLength = DataFileHeaderI32(header, kDataFileStoredLengthOffset);
  if (contentLength < 0 || storedLength < 0) return Status::Corruption(u"not a data file (negative length)");
  // For a 200-byte file, a content length of 100 gives 100, while one of 150 is cut to the 120
  // bytes that are there.
  if (contentLength > 0) {
    // Decoding keeps the length, so the content is never longer than what
    // the file stores after its header.
    const int32_t stored =
        fileSize > int32_t(kDataFileHeaderSize) ? fileSize - int32_t(kDataFileHeaderSize) : 0;
    *length = contentLength < stored ? contentLength : stored;
    return Status::Ok();
  }
  if (storedLength == 0) return Status::Corruption(u"not a data file (both length fields 0)");
  // The content length field is 0 but bytes are stored, so the file is read again from `path` and
  // decoded just to measure it; the block is freed and its length kept.
  uint8_t* block = nullptr;
  int32_t decodedLength = 0;
  DataFileInfo info;
  const Status status = DecodeDataFile(io, path, &block, &decodedLength, &info);
  if (!status) return status;
  io.Free(block);
  *length = decodedLength;
  return Status::Ok();
}

}  // namespace UQ
