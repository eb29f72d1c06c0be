#include "base/uqinfilestream.h"

#include <new>
#include <utility>

#include "base/uqpath_retry.h"

namespace UQ {

Status UQInFileStream::Open(const std::u16string& path, uint32_t access, uint32_t share, uint32_t creation) {
  try {
    path_ = path;
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"open the file");
  }
  if (WithLongPathRetry(path,
                        [&](const std::u16string& p) { return file_.Open(p, access, share, creation); })) {
    return Status::Ok();
  }
  return Status::FromLastError(u"open the file");
}

Status UQInFileStream::Adopt(Platform::File file, const std::u16string& path) {
  try {
    path_ = path;
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"open the file");
  }
  file_ = std::move(file);
  return Status::Ok();
}

Status UQInFileStream::Read(void* data, uint32_t size, uint32_t* processed) {
  if (processed != nullptr) *processed = 0;
  if (!file_.IsOpen()) return Status::Error(u"read the stream", Platform::kErrorInvalidHandle);
  if (data == nullptr && size != 0) return Status::InvalidArgument(u"read the stream");
  uint8_t* cursor = static_cast<uint8_t*>(data);
  uint32_t total = 0;
  Status status;
  while (total < size) {
    const uint32_t want = (size - total < kReadPiece) ? size - total : kReadPiece;
    uint32_t done = 0;
    if (!file_.Read(cursor + total, want, &done)) {
      status = Status::FromLastError(u"read the stream");
      total += done;  // what the failing piece delivered before its error still counts
      break;
    }
    if (done == 0) break;  // end of file
    total += done;
  }
  if (processed != nullptr) *processed = total;
  return status;
}

Status UQInFileStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
  if (origin > kStreamSeekEnd) return Status::InvalidArgument(u"move the stream's position");
  uint64_t position = 0;
  if (!file_.Seek(offset, static_cast<int>(origin), &position)) {
    return Status::FromLastError(u"move the stream's position");
  }
  if (newPosition != nullptr) *newPosition = position;
  return Status::Ok();
}

Status UQInFileStream::GetSize(uint64_t* size) {
  // A null `size` counts as a plain failure, as the interface promises, not
  // as a refused argument.
  if (size == nullptr) return Status::Error(u"get the stream's size (nowhere to put it)");
  if (!file_.GetSize(size)) return Status::FromLastError(u"get the stream's size");
  return Status::Ok();
}

Status UQInFileStream::Clone(IInStream** out) {
  if (out == nullptr) return Status::InvalidArgument(u"clone the stream");
  *out = nullptr;
  UQInFileStream* clone = new (std::nothrow) UQInFileStream();
  if (clone == nullptr) return Status::OutOfMemory(u"clone the stream");
  clone->UQRefCounted::AddRef();
  uint64_t position = 0;
  Status cloned = clone->Open(path_, Platform::kAccessRead, Platform::kShareRead | Platform::kShareWrite,
                              Platform::kOpenExisting);
  if (cloned.ok() && !file_.Seek(0, Platform::kSeekCurrent, &position)) {
    cloned = Status::FromLastError(u"clone the stream's position");
  }
  if (cloned.ok() && !clone->file_.Seek(static_cast<int64_t>(position), Platform::kSeekBegin, nullptr)) {
    cloned = Status::FromLastError(u"clone the stream's position");
  }
  if (!cloned.ok()) {
    clone->UQRefCounted::Release();
    return cloned;
  }
  *out = clone;
  return Status::Ok();
}

Status UQInFileStream::GetFileName(std::u16string* out) {
  if (out == nullptr) return Status::InvalidArgument(u"name the stream's file");
  try {
    *out = path_;
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"name the stream's file");
  }
  return path_.empty() ? Status::Error(u"name the stream's file (it has none)") : Status::Ok();
}

}  // namespace UQ
