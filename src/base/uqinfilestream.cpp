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
  return WithLongPathRetry(path,
                           [&](const std::u16string& p) { return file_.Open(p, access, share, creation); })
      .WithStep(u"open the file");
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

uint32_t UQInFileStream::Read(void* data, uint32_t size, uint32_t* processed) {
  if (processed != nullptr) *processed = 0;
  if (!file_.IsOpen()) return kStatusFail;
  if (data == nullptr && size != 0) return kStatusInvalidArg;
  uint8_t* cursor = static_cast<uint8_t*>(data);
  uint32_t total = 0;
  uint32_t status = kStatusOk;
  while (total < size) {
    const uint32_t want = (size - total < kReadPiece) ? size - total : kReadPiece;
    uint32_t done = 0;
    const Status piece = file_.Read(cursor + total, want, &done);
    if (!piece.ok()) {
      total += done;  // what the failing piece delivered before its error still counts
      readFailure_ = piece;
      status = kStatusFail;
      break;
    }
    if (done == 0) break;  // end of file
    total += done;
  }
  if (processed != nullptr) *processed = total;
  return status;
}

uint32_t UQInFileStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
  if (origin > kStreamSeekEnd) return kStatusInvalidArg;
  uint64_t position = 0;
  if (!file_.Seek(offset, static_cast<int>(origin), &position).ok()) return kStatusFail;
  if (newPosition != nullptr) *newPosition = position;
  return kStatusOk;
}

uint32_t UQInFileStream::GetSize(uint64_t* size) {
  if (size == nullptr) return kStatusFail;
  return file_.GetSize(size).ok() ? kStatusOk : kStatusFail;
}

IInStream* UQInFileStream::Clone() {
  UQInFileStream* clone = new (std::nothrow) UQInFileStream();
  if (clone == nullptr) return nullptr;
  clone->UQRefCounted::AddRef();
  uint64_t position = 0;
  if (clone
          ->Open(path_, Platform::kAccessRead, Platform::kShareRead | Platform::kShareWrite,
                 Platform::kOpenExisting)
          .ok() &&
      file_.Seek(0, Platform::kSeekCurrent, &position).ok() &&
      clone->file_.Seek(static_cast<int64_t>(position), Platform::kSeekBegin, nullptr).ok()) {
    return clone;
  }
  clone->UQRefCounted::Release();
  return nullptr;
}

uint32_t UQInFileStream::GetFileName(std::u16string* out) {
  if (out == nullptr) return kStatusInvalidArg;
  try {
    *out = path_;
  } catch (const std::bad_alloc&) {
    return kStatusFail;
  }
  return path_.empty() ? kStatusFail : kStatusOk;
}

}  // namespace UQ
