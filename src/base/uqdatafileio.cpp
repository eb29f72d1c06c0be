// The default DataFileIo table: files through Platform::File, memory from the
// C heap. Every entry is safe on missing arguments and never throws.
#include "base/uqdatafileio.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "platform/uqplatform.h"

namespace UQ {
namespace {

using Platform::File;

void IoZero(void* ptr, uint32_t n) {
  if (ptr != nullptr && n > 0) std::memset(ptr, 0, n);
}

int IoCopy(void* dst, uint32_t dstCapacity, const void* src, uint32_t n) {
  if (dst == nullptr || dstCapacity == 0 || src == nullptr || n == 0) return EINVAL;
  if (dstCapacity < n) {
    std::memset(dst, 0, dstCapacity);
    return ERANGE;
  }
  std::memcpy(dst, src, n);
  return 0;
}

void* IoAlloc(uint32_t n) { return n == 0 ? nullptr : std::malloc(n); }

void IoFree(void* ptr) { std::free(ptr); }

Status IoOpen(const char16_t* path, int mode, DataFileHandle* handle) {
  if (handle == nullptr) return Status::InvalidArgument(u"open the data file (no handle)");
  *handle = nullptr;
  if (path == nullptr || (mode != 0 && mode != 1)) return Status::InvalidArgument(u"open the data file");
  std::unique_ptr<File> file(new (std::nothrow) File());
  if (file == nullptr) return Status::OutOfMemory(u"open the data file");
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
    opened = Status::OutOfMemory(u"open the data file");  // no memory for the path
  }
  if (!opened.ok()) return opened;
  *handle = file.release();  // the caller's now, freed by IoClose
  return Status::Ok();
}

void IoClose(DataFileHandle handle) { delete static_cast<File*>(handle); }

int32_t IoGetSize(DataFileHandle handle) {
  if (handle == nullptr) return -1;
  uint64_t end = 0;
  if (!static_cast<File*>(handle)->Seek(0, Platform::kSeekEnd, &end).ok()) return -1;
  if (end > uint64_t(std::numeric_limits<int32_t>::max())) return -1;  // beyond the format's sizes
  return static_cast<int32_t>(end);
}

int IoRead(DataFileHandle handle, void* buffer, uint32_t n, uint32_t* done) {
  if (handle == nullptr || buffer == nullptr || done == nullptr) return -1;
  *done = 0;
  if (n == 0) return 0;
  File* file = static_cast<File*>(handle);
  if (!file->Seek(0, Platform::kSeekBegin, nullptr).ok()) return -1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  while (total < n) {  // a read may deliver less than asked before the end
    uint32_t got = 0;
    if (!file->Read(out + total, n - total, &got).ok() || got == 0) break;
    total += got;
  }
  *done = total;
  return total == n ? 0 : -1;
}

int IoWrite(DataFileHandle handle, const void* buffer, uint32_t n, uint32_t* done) {
  if (handle == nullptr || buffer == nullptr || done == nullptr) return -1;
  *done = 0;
  if (n == 0) return 0;
  File* file = static_cast<File*>(handle);
  if (!file->Seek(0, Platform::kSeekBegin, nullptr).ok()) return -1;
  uint32_t written = 0;
  const bool ok = file->Write(buffer, n, &written).ok();
  *done = written;
  return ok && written == n ? 0 : -1;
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
