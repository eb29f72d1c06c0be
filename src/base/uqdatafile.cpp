#include "base/uqdatafile.h"

#include <new>

#include "base/uqdatafileio.h"

namespace UQ {

UQDataFile::~UQDataFile() { Release(); }

void UQDataFile::Release() {
  content_.reset();
  contentLength_ = 0;
  version_ = 0;
  auxValue_ = 0;
}

bool UQDataFile::Load(const std::u16string& path) {
  Release();
  const DataFileIo io = DefaultDataFileIo();
  const char16_t* widePath = path.c_str();

  uint8_t header[kDataFileHeaderSize];
  int32_t fileSize = 0;
  if (ReadDataFileHeader(io, widePath, header, &fileSize) != kDataFileOk) return false;
  if (CheckDataFileHeader(header) != kDataFileOk ||
      DataFileHeaderI32(header, kDataFileTotalSizeOffset) != fileSize) {
    return false;
  }

  int32_t expected = 0;
  if (ExpectedContentLength(io, widePath, header, fileSize, &expected) != kDataFileOk) return false;
  if (expected <= 0) return false;

  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[expected]);
  if (!buffer) return false;
  int32_t capacity = expected;
  int32_t needed = 0;
  DataFileInfo info;
  int rc = DecodeDataFileInto(io, widePath, buffer.get(), capacity, &needed, &info);
  if (rc == kDataFileNoRoom && needed > capacity) {
    // The content-length field was smaller than the content: one retry with
    // the length the decoding reported.
    buffer.reset(new (std::nothrow) uint8_t[needed]);
    if (!buffer) return false;
    capacity = needed;
    rc = DecodeDataFileInto(io, widePath, buffer.get(), capacity, &needed, &info);
  }
  if (rc != kDataFileOk) return false;

  content_ = std::move(buffer);
  contentLength_ = static_cast<uint32_t>(needed);
  version_ = info.version;
  auxValue_ = info.auxValue;
  return true;
}

std::string UQDataFile::GetContent() const {
  if (!content_ || contentLength_ == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(content_.get()), contentLength_);
}

}  // namespace UQ
