// The default DataFileIo table: files through Platform::File, memory from the
// C heap. Every entry is safe on missing arguments and never throws.
#include "base/datafileio.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "platform/platform.h"

namespace UQ {
namespace {

using Platform::File;

void IoZero(void* ptr, uint32_t n) {
  if (ptr != nullptr && n > 0) std::memset(ptr, 0, n);
}

Status IoCopy(void* dst, uint32_t dstCapacity, const void* src, uint32_t n) {
  if (dst == nullptr || dstCapacity == 0 || src == nullptr || n == 0) {
    return Status::Error(u"copy the bytes (missing argument)");
  }
  if (dstCapacity < n) {
    std::memset(dst, 0, dstCapacity);
    return Status::Error(u"copy the bytes (longer than the buffer)");
  }
  std::memcpy(dst, src, n);
  return Status::Ok();
}

void* IoAlloc(uint32_t n) { return n == 0 ? nullptr : std::malloc(n); }

void IoFree(void* ptr) { std::free(ptr); }

Status IoOpen(const char16_t* path, int mode, DataFileHandle* handle) {
  if (handle == nullptr) return Status::Error(u"open the file (no handle)");
  *handle = nullptr;
  if (path == nullptr || (mode != 0 && mode != 1)) {
    return Status::Error(u"open the file (no path or unknown mode)");
  }
  std::unique_ptr<File> file(new (std::nothrow) File());
  if (file == nullptr) return Status::OutOfMemory(u"open the file");
  Status opened;
  try {
    const std::u16string widePath(path);
    // "rb" shares reading and writing, as the platform's C runtime does, so
    // that an updater holding a file open does not leave the load without
    // it; only a regular file is opened, so a FIFO or device planted there
    // cannot block the load.
    opened = mode == 0
                 ? file->Open(widePath, Platform::kAccessRead, Platform::kShareRead | Platform::kShareWrite,
                              Platform::kOpenExisting, Platform::kOpenRegularOnly)
                 : file->Open(widePath, Platform::kAccessWrite, 0, Platform::kCreateAlways);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"open the file");  // no memory for the path
  }
  if (!opened.ok()) return opened.WithStep(u"open the file");
  *handle = file.release();  // the caller's now, freed by IoClose
  return Status::Ok();
}

void IoClose(DataFileHandle handle) { delete static_cast<File*>(handle); }

Status IoGetSize(DataFileHandle handle, int32_t* size) {
  if (handle == nullptr || size == nullptr) {
    return Status::Error(u"learn the file's size (missing argument)");
  }
  *size = 0;
  uint64_t end = 0;
  const Status sought = static_cast<File*>(handle)->Seek(0, Platform::kSeekEnd, &end);
  if (!sought.ok()) return sought.WithStep(u"learn the file's size");
  if (end > uint64_t(std::numeric_limits<int32_t>::max())) {
    return Status::Error(u"learn the file's size (beyond the format's sizes)");
  }
  *size = static_cast<int32_t>(end);
  return Status::Ok();
}

Status IoRead(DataFileHandle handle, void* buffer, uint32_t n, uint32_t* done) {
  if (handle == nullptr || buffer == nullptr || done == nullptr) {
    return Status::Error(u"read the file (missing argument)");
  }
  *done = 0;
  if (n == 0) return Status::Ok();
  File* file = static_cast<File*>(handle);
  const Status sought = file->Seek(0, Platform::kSeekBegin, nullptr);
  if (!sought.ok()) return sought.WithStep(u"read the file");
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  while (total < n) {  // a read may deliver less than asked before the end
    uint32_t got = 0;
    const Status read = file->Read(out + total, n - total, &got);
    total += got;
    *done = total;
    if (!read.ok()) return read.WithStep(u"read the file");
    if (got == 0) return Status::Error(u"read the file (fewer bytes than asked)");
  }
  return Status::Ok();
}

Status IoWrite(DataFileHandle handle, const void* buffer, uint32_t n, uint32_t* done) {
  if (handle == nullptr || buffer == nullptr || done == nullptr) {
    return Status::Error(u"write the file (missing argument)");
  }
  *done = 0;
  if (n == 0) return Status::Ok();
  File* file = static_cast<File*>(handle);
  const Status sought = file->Seek(0, Platform::kSeekBegin, nullptr);
  if (!sought.ok()) return sought.WithStep(u"write the file");
  uint32_t written = 0;
  const Status wrote = file->Write(buffer, n, &written);
  if (!wrote.ok()) {
    *done = written;
    return wrote.WithStep(u"write the file");
  }
  *done = written;
  return written == n ? Status::Ok() : Status::Error(u"write the file (fewer bytes than asked)");
}

}  // namespace

DataFileIo DefaultDataFileIo() {
  DataFileIo io;
  io.Zero = &IoZero;
  io.Copy = &IoCopy;
  io.Alloc = &IoAlloc;
  io.Free = &IoFree;
  io.Open = &IoOpen;
  io.Close = &IoClose;
  io.GetSize = &IoGetSize;
  io.Read = &IoRead;
  io.Write = &IoWrite;
  io.reserved[0] = io.reserved[1] = io.reserved[2] = 0;
  return io;
}

}  // namespace UQ
