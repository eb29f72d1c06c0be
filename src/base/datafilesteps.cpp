// The reading steps of the data file container. Each step validates its
// table and arguments first, and leaves its outputs cleared on failure. A
// step opens a file at most once and reads it through that handle only.
#include <cstring>

#include "base/datafileio.h"

namespace UQ {
namespace {

bool IoComplete(const DataFileIo& io) {
  return io.Zero != nullptr && io.Copy != nullptr && io.Alloc != nullptr && io.Free != nullptr &&
         io.Open != nullptr && io.Close != nullptr && io.GetSize != nullptr && io.Read != nullptr &&
         io.Write != nullptr;
}

bool KnownMagic(const uint8_t* header) {
  return std::memcmp(header, "HLKB", 4) == 0 || std::memcmp(header, "Vexo", 4) == 0;
}

void FillInfo(const uint8_t* header, DataFileInfo* info) {
  info->version = DataFileHeaderU64(header, kDataFileVersionOffset);
  info->auxValue = DataFileHeaderU32(header, kDataFileAuxValueOffset);
  info->field20 = DataFileHeaderU32(header, kDataFileField20Offset);
  std::memcpy(info->field28, header + kDataFileField28Offset, sizeof(info->field28));
}

// A handle from the table's Open, closed when this goes.
class OpenedFile {
 public:
  explicit OpenedFile(const DataFileIo& io) : io_(io) {}
  ~OpenedFile() { io_.Close(handle_); }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  // The open's failure (not found, refused, no memory) under the step's name.
  Status Open(const char16_t* path) { return io_.Open(path, 0, &handle_).WithStep(u"open the data file"); }
  DataFileHandle handle() const { return handle_; }

 private:
  const DataFileIo& io_;
  DataFileHandle handle_ = nullptr;
};

// The table's failures of a size or a read are reported as the step that
// needed them, without the table's own detail, so that a step fails the same
// way whichever table runs it.
Status SizeOf(const DataFileIo& io, DataFileHandle handle, int32_t* size) {
  if (!io.GetSize(handle, size).ok()) {
    *size = 0;
    return Status::Error(u"learn the data file's size");
  }
  return Status::Ok();
}

bool ReadsAll(const DataFileIo& io, DataFileHandle handle, void* buffer, uint32_t n) {
  uint32_t done = 0;
  return io.Read(handle, buffer, n, &done).ok() && done == n;
}

// ReadDataFileHeader over an open file.
Status ReadHeaderOf(const DataFileIo& io, DataFileHandle handle, uint8_t* header, int32_t* fileSize) {
  io.Zero(header, kDataFileHeaderSize);
  *fileSize = 0;
  int32_t size = 0;
  const Status sized = SizeOf(io, handle, &size);
  if (!sized.ok()) return sized;
  if (size < static_cast<int32_t>(kDataFileHeaderSize)) {
    return Status::Corruption(u"not a data file (shorter than its header)");
  }
  if (!ReadsAll(io, handle, header, kDataFileHeaderSize)) {
    io.Zero(header, kDataFileHeaderSize);
    return Status::Error(u"read the data file header");
  }
  *fileSize = size;
  return Status::Ok();
}

// The header read over an open file, then CheckDataFileHeader, then the
// header's total size compared with the file's: kCorruption when they differ.
Status ReadCheckedHeaderOf(const DataFileIo& io, DataFileHandle handle, uint8_t* header, int32_t* fileSize) {
  Status status = ReadHeaderOf(io, handle, header, fileSize);
  if (!status.ok()) return status;
  status = CheckDataFileHeader(header);
  if (!status.ok()) return status;
  if (DataFileHeaderI32(header, kDataFileTotalSizeOffset) != *fileSize) {
    return Status::Corruption(u"not a data file (total size differs from the file's)");
  }
  return Status::Ok();
}

// Which header rules the whole-file read applies before it takes memory.
enum class LengthFields { kIgnored, kChecked };

// Through one open: the checked header, the rules `lengths` names and the
// content's presence; then the whole file, header included, into a new
// block (`allocStep` names its allocation). The file is read from its start
// twice through the handle: the header alone first, so that no memory is
// taken for a file that is not a data file, then everything. A file whose
// size or header changed in between no longer matches the header that
// passed the checks.
Status ReadCheckedWholeFile(const DataFileIo& io, const char16_t* path, LengthFields lengths,
                            const char16_t* allocStep, uint8_t** bytes, int32_t* fileSize) {
  *fileSize = 0;
  OpenedFile file(io);
  Status status = file.Open(path);
  if (!status.ok()) return status;
  uint8_t header[kDataFileHeaderSize];
  int32_t size = 0;
  status = ReadCheckedHeaderOf(io, file.handle(), header, &size);
  if (!status.ok()) return status;
  if (lengths == LengthFields::kChecked && DataFileHeaderI32(header, kDataFileContentLengthOffset) == 0 &&
      DataFileHeaderI32(header, kDataFileStoredLengthOffset) == 0) {
    return Status::Corruption(u"not a data file (both length fields 0)");
  }
  if (size == int32_t(kDataFileHeaderSize)) return Status::Corruption(u"not a data file (no content)");

  uint8_t* block = static_cast<uint8_t*>(io.Alloc(static_cast<uint32_t>(size)));
  if (block == nullptr) return Status::OutOfMemory(allocStep);
  const bool read = ReadsAll(io, file.handle(), block, static_cast<uint32_t>(size));
  int32_t sizeAfter = size;
  const bool resized = io.GetSize(file.handle(), &sizeAfter).ok() && sizeAfter != size;
  if (resized) {
    io.Free(block);
    return Status::Corruption(u"not a data file (changed size while read)");
  }
  if (!read) {
    io.Free(block);
    return Status::Error(u"read the data file");
  }
  if (std::memcmp(block, header, kDataFileHeaderSize) != 0) {
    io.Free(block);
    return Status::Corruption(u"not a data file (changed while read)");
  }
  *bytes = block;
  *fileSize = size;
  return Status::Ok();
}

}  // namespace

Status ReadDataFileHeader(const DataFileIo& io, const char16_t* path, uint8_t* header, int32_t* fileSize) {
  if (!IoComplete(io) || path == nullptr || header == nullptr || fileSize == nullptr) {
    return Status::Error(u"read the data file header (missing table entry or argument)");
  }
  io.Zero(header, kDataFileHeaderSize);
  *fileSize = 0;
  OpenedFile file(io);
  const Status opened = file.Open(path);
  if (!opened.ok()) return opened;
  return ReadHeaderOf(io, file.handle(), header, fileSize);
}

Status CheckDataFileHeader(const uint8_t* header) {
  if (header == nullptr) return Status::Error(u"check the data file header (no header)");
  const bool ok = KnownMagic(header) &&
                  DataFileHeaderU32(header, kDataFileHeaderSizeOffset) == kDataFileHeaderSize &&
                  DataFileHeaderU32(header, kDataFileContentOffsetOffset) == kDataFileHeaderSize &&
                  DataFileHeaderI32(header, kDataFileTotalSizeOffset) >= int32_t(kDataFileHeaderSize) &&
                  DataFileHeaderI32(header, kDataFileStoredLengthOffset) >= 0 &&
                  DataFileHeaderI32(header, kDataFileContentLengthOffset) >= 0 &&
                  DataFileHeaderU32(header, kDataFileMethodOffset) <= kDataFileMaxMethod;
  return ok ? Status::Ok() : Status::Corruption(u"not a data file (header check)");
}

Status ReadWholeFile(const DataFileIo& io, const char16_t* path, uint8_t** bytes, int32_t* size) {
  if (!IoComplete(io) || path == nullptr || bytes == nullptr || size == nullptr || *bytes != nullptr) {
    return Status::Error(u"read the data file (missing table entry or argument)");
  }
  *size = 0;
  OpenedFile file(io);
  Status status = file.Open(path);
  if (!status.ok()) return status;
  int32_t fileSize = 0;
  status = SizeOf(io, file.handle(), &fileSize);
  if (!status.ok()) return status;
  if (fileSize == 0) return Status::Ok();
  uint8_t* block = static_cast<uint8_t*>(io.Alloc(static_cast<uint32_t>(fileSize)));
  if (block == nullptr) return Status::OutOfMemory(u"read the data file");
  if (!ReadsAll(io, file.handle(), block, static_cast<uint32_t>(fileSize))) {
    io.Free(block);
    return Status::Error(u"read the data file");
  }
  *bytes = block;
  *size = fileSize;
  return Status::Ok();
}

Status DecodeDataContent(const DataFileIo& io, const uint8_t* header, const uint8_t* stored,
                         int32_t storedLength, uint8_t** decoded, int32_t* decodedLength) {
  if (!IoComplete(io) || header == nullptr || decoded == nullptr || decodedLength == nullptr ||
      *decoded != nullptr || stored == nullptr || storedLength < 1) {
    return Status::Error(u"decode the content (missing table entry, argument or bytes)");
  }
  *decodedLength = 0;
  const uint32_t method = DataFileHeaderU32(header, kDataFileMethodOffset);
  const uint8_t key = header[kDataFileKeyOffset];
  if (method > kDataFileMaxMethod) return Status::Corruption(u"decode the content (unknown method)");
  const uint32_t n = static_cast<uint32_t>(storedLength);
  uint8_t* block = static_cast<uint8_t*>(io.Alloc(n));
  if (block == nullptr) return Status::OutOfMemory(u"decode the content");
  const Status transformed = ApplyDataTransform(method, key, stored, block, n);
  if (!transformed.ok()) {
    io.Free(block);
    return transformed;
  }
  *decoded = block;
  *decodedLength = storedLength;
  return Status::Ok();
}

Status DecodeDataFile(const DataFileIo& io, const char16_t* path, uint8_t** decoded, int32_t* decodedLength,
                      DataFileInfo* info) {
  if (!IoComplete(io) || path == nullptr || decoded == nullptr || decodedLength == nullptr ||
      info == nullptr || *decoded != nullptr) {
    return Status::Error(u"decode the data file (missing table entry or argument)");
  }
  *info = DataFileInfo();
  *decodedLength = 0;

  uint8_t* bytes = nullptr;
  int32_t fileSize = 0;
  Status status =
      ReadCheckedWholeFile(io, path, LengthFields::kIgnored, u"read the data file", &bytes, &fileSize);
  if (!status.ok()) return status;

  uint8_t* block = nullptr;
  int32_t blockLength = 0;
  status = DecodeDataContent(io, bytes, bytes + kDataFileHeaderSize, fileSize - int32_t(kDataFileHeaderSize),
                             &block, &blockLength);
  if (status.ok()) FillInfo(bytes, info);
  io.Free(bytes);
  if (!status.ok()) return status;

  *decoded = block;
  *decodedLength = blockLength;
  return Status::Ok();
}

Status DecodeDataFileInto(const DataFileIo& io, const char16_t* path, uint8_t* dst, int32_t capacity,
                          int32_t* needed, DataFileInfo* info) {
  if (!IoComplete(io) || path == nullptr || dst == nullptr || needed == nullptr || info == nullptr ||
      capacity < 0) {
    return Status::Error(u"decode the data file (missing table entry or argument)");
  }
  *needed = 0;
  uint8_t* block = nullptr;
  int32_t length = 0;
  const Status status = DecodeDataFile(io, path, &block, &length, info);
  if (!status.ok()) return status;
  *needed = length;
  if (length > capacity) {
    io.Free(block);
    return Status::Error(u"copy the content (longer than the buffer)");
  }
  const Status copied = io.Copy(dst, static_cast<uint32_t>(capacity), block, static_cast<uint32_t>(length));
  io.Free(block);
  return copied.ok() ? Status::Ok() : Status::Error(u"copy the content");
}

Status ReadDecodedDataFile(const DataFileIo& io, const char16_t* path, uint8_t** file, int32_t* fileSize,
                           DataFileInfo* info) {
  if (!IoComplete(io) || path == nullptr || file == nullptr || fileSize == nullptr || info == nullptr ||
      *file != nullptr) {
    return Status::Error(u"read the data file (missing table entry or argument)");
  }
  *info = DataFileInfo();
  uint8_t* bytes = nullptr;
  int32_t size = 0;
  const Status read =
      ReadCheckedWholeFile(io, path, LengthFields::kChecked, u"hold the content", &bytes, &size);
  if (!read.ok()) {
    *fileSize = 0;
    return read;
  }
  // The method was checked with the header; the content is decoded where it
  // was read, so that no second block is needed.
  const uint32_t method = DataFileHeaderU32(bytes, kDataFileMethodOffset);
  const uint8_t key = bytes[kDataFileKeyOffset];
  uint8_t* content = bytes + kDataFileHeaderSize;
  const Status decoded =
      ApplyDataTransform(method, key, content, content, static_cast<uint32_t>(size) - kDataFileHeaderSize);
  if (!decoded.ok()) {
    io.Free(bytes);
    *fileSize = 0;
    return decoded;
  }
  FillInfo(bytes, info);
  *file = bytes;
  *fileSize = size;
  return Status::Ok();
}

}  // namespace UQ
