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

Status UQDataFile::Load(const std::u16string& path) {
  Release();
  const DataFileIo io = DefaultDataFileIo();
  const char16_t* widePath = path.c_str();

  uint8_t header[kDataFileHeaderSize];
  int32_t fileSize = 0;
  Status status = ReadCheckedDataFileHeader(io, widePath, header, &fileSize);
  if (!status) return status;

  int32_t expected = 0;
  status = ExpectedContentLength(io, widePath, header, fileSize, &expected);
  if (!status) return status;
  if (expected <= 0) return Status::Corruption(u"not a data file (no content)");

  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[expected]);
  if (!buffer) return Status::OutOfMemory(u"hold the content");
  int32_t capacity = expected;
  int32_t needed = 0;
  DataFileInfo info;
  status = DecodeDataFileInto(io, widePath, buffer.get(), capacity, &needed, &info);
  if (status.code() == Status::Code::kNoRoom && needed > capacity) {
    // The content-length field was smaller than the content: one retry with
    // the length the decoding reported.
    buffer.reset(new (std::nothrow) uint8_t[needed]);
    if (!buffer) return Status::OutOfMemory(u"hold the content");
    capacity = needed;
    status = DecodeDataFileInto(io, widePath, buffer.get(), capacity, &needed, &info);
  }
  if (!status) return status;

  content_ = std::move(buffer);
  contentLength_ = static_cast<uint32_t>(needed);
  version_ = info.version;
  auxValue_ = info.auxValue;
  return Status::Ok();
}

std::string UQDataFile::GetContent() const {
  if (!content_ || contentLength_ == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(content_.get()), contentLength_);
}

Status UQDataFile::CopyContent(std::string* out) const {
  try {
    *out = GetContent();
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    out->clear();
    return Status::OutOfMemory(u"copy the content");
  }
}

}  // namespace UQ
