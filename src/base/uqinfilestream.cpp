/*
 * Serves stream reads from one platform file and remembers the path it came from. Open or Adopt
 * supplies both; Clone later reopens by that path, and GetFileName reports it. Read, Seek and
 * Clone depend on the file's single current position, so calls on one stream affect each other.
 * Platform failures come back as a Status relabelled with the stream operation that was asked for.
 */
#include "base/uqinfilestream.h"

#include <new>
#include <utility>

#include "base/path_retry.h"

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
    // Copied before the file is moved in, so a failed copy leaves file_ as it was.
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
  if (data == nullptr && size != 0) return Status::Error(u"read the stream");
  uint8_t* cursor = static_cast<uint8_t*>(data);
  uint32_t total = 0;
  Status status;
  // A short read does not end the loop; only an error or a read of 0 bytes does. A request for
  // 0x280000 bytes asks for 0x100000, 0x100000, then 0x80000. Reaching the end early is still
  // success, so callers must compare the processed count with the size.
  while (total < size) {
    const uint32_t want = (size - total < kReadPiece) ? size - total : kReadPiece;
    uint32_t done = 0;
    const Status read = file_.Read(cursor + total, want, &done);
    if (!read.ok()) {
      status = read.WithStep(u"read the stream");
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
  // The origin is unsigned, so one upper bound suffices. It is then passed on by number, so the
  // stream's origin values must match the platform's.
  if (origin > kStreamSeekEnd) return Status::Error(u"move the stream's position");
  uint64_t position = 0;
  const Status sought = file_.Seek(offset, static_cast<int>(origin), &position);
  if (!sought.ok()) return sought.WithStep(u"move the stream's position");
  if (newPosition != nullptr) *newPosition = position;
  return Status::Ok();
}

Status UQInFileStream::GetSize(uint64_t* size) {
  // A null `size` counts as a plain failure, as the interface promises, not
  // as a refused argument.
  if (size == nullptr) return Status::Error(u"get the stream's size (nowhere to put it)");
  return file_.GetSize(size).WithStep(u"get the stream's size");
}

Status UQInFileStream::Clone(IInStream** out) {
  if (out == nullptr) return Status::Error(u"clone the stream");
  *out = nullptr;
  UQInFileStream* clone = new (std::nothrow) UQInFileStream();
  if (clone == nullptr) return Status::OutOfMemory(u"clone the stream");
  // This reference makes Release destroy the clone on failure; on success it passes to the caller.
  clone->UQRefCounted::AddRef();
  uint64_t position = 0;
  Status cloned = clone->Open(path_, Platform::kAccessRead, Platform::kShareRead | Platform::kShareWrite,
                              Platform::kOpenExisting);
  // Moving by 0 from the current position reads it without disturbing this stream.
  if (cloned.ok())
    cloned = file_.Seek(0, Platform::kSeekCurrent, &position).WithStep(u"clone the stream's position");
  if (cloned.ok()) {
    cloned = clone->file_.Seek(static_cast<int64_t>(position), Platform::kSeekBegin, nullptr)
                 .WithStep(u"clone the stream's position");
  }
  if (!cloned.ok()) {
    clone->UQRefCounted::Release();
    return cloned;
  }
  *out = clone;
  return Status::Ok();
}

Status UQInFileStream::GetFileName(std::u16string* out) {
  if (out == nullptr) return Status::Error(u"name the stream's file");
  try {
    *out = path_;
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"name the stream's file");
  }
  // An empty path is still copied out, alongside the error.
  return path_.empty() ? Status::Error(u"name the stream's file (it has none)") : Status::Ok();
}

}  // namespace UQ
