// The data-file container: whole-file loading through UQDataFile and the
// reading steps (the loader's own among them) over an in-memory file table,
// which must agree.
//
// Input: one mode byte, then the file. Mode bit 0 mends the header's layout
// fields (magic, sizes, offsets) so that the transforms and the length
// handling are reached; bits 1-2 then pick the method.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bytecodec.h"
#include "base/datafileio.h"
#include "base/uqdatafile.h"
#include "fuzz_support.h"

namespace {

using namespace UQ;

// The one "file" the in-memory table serves.
struct MemoryFile {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
};
MemoryFile g_file;

Status OpenMemory(const char16_t* path, int mode, DataFileHandle* handle) {
  if (handle == nullptr) return Status::Error(u"open (no handle)");
  *handle = path != nullptr && mode == 0 ? &g_file : nullptr;
  return *handle != nullptr ? Status::Ok() : Status::Error(u"open (no path or mode)");
}
void CloseMemory(DataFileHandle) {}
Status SizeOfMemory(DataFileHandle handle, int32_t* size) {
  if (handle == nullptr || size == nullptr) return Status::Error(u"size (missing argument)");
  *size = int32_t(g_file.size);
  return Status::Ok();
}
Status ReadMemory(DataFileHandle handle, void* buffer, uint32_t n, uint32_t* done) {
  if (handle == nullptr || buffer == nullptr || done == nullptr) return Status::Error(u"read");
  *done = 0;
  if (n == 0) return Status::Ok();
  if (n > g_file.size) return Status::Error(u"read (past the end)");
  std::memcpy(buffer, g_file.bytes, n);
  *done = n;
  return Status::Ok();
}

// Layout fields a reader checks before it decodes anything.
void MendHeader(std::string& file, uint8_t mode) {
  if (file.size() < kDataFileHeaderSize) file.resize(kDataFileHeaderSize + 1, '\0');
  const uint32_t stored = uint32_t(file.size() - kDataFileHeaderSize);
  uint8_t* at = reinterpret_cast<uint8_t*>(&file[0]);
  std::memcpy(at, (mode & 8) ? "HLKB" : "Vexo", 4);
  PutU32(at + kDataFileHeaderSizeOffset, kDataFileHeaderSize);
  PutU32(at + kDataFileTotalSizeOffset, uint32_t(file.size()));
  PutU32(at + kDataFileContentOffsetOffset, kDataFileHeaderSize);
  PutU32(at + kDataFileMethodOffset, (mode >> 1) & 3);
  // Bit 4 keeps the stored- and content-length fields as the input has them.
  if (!(mode & 16)) {
    PutU32(at + kDataFileStoredLengthOffset, stored);
    if (mode & 32) PutU32(at + kDataFileContentLengthOffset, stored);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode & 1) MendHeader(file, mode);

  static const std::string path = Fuzz::ScratchPath("fuzz.data");
  Fuzz::WriteWholeFile(path, file);
  UQDataFile loaded;
  const bool ok = loaded.Load(Fuzz::LibraryPath(path)).ok();
  const std::string content = loaded.GetContent();
  UQ_FUZZ_CHECK(content.size() == loaded.GetContentLength(), "content length agrees with the content");
  if (!ok) {
    UQ_FUZZ_CHECK(loaded.GetVersion() == 0 && content.empty(), "a failed load leaves the object empty");
  } else {
    UQ_FUZZ_CHECK(!content.empty(), "a loaded file has content");
    UQ_FUZZ_CHECK(loaded.GetVersion() == DataFileHeaderU64(reinterpret_cast<const uint8_t*>(file.data()),
                                                           kDataFileVersionOffset),
                  "the version is the header's");
  }

  // The same bytes through the steps, served from memory.
  g_file.bytes = reinterpret_cast<const uint8_t*>(file.data());
  g_file.size = uint32_t(file.size());
  DataFileIo io = DefaultDataFileIo();
  io.Open = OpenMemory;
  io.Close = CloseMemory;
  io.GetSize = SizeOfMemory;
  io.Read = ReadMemory;
  uint8_t* decoded = nullptr;
  int32_t decodedLength = 0;
  DataFileInfo info;
  if (DecodeDataFile(io, u"memory", &decoded, &decodedLength, &info).ok()) {
    UQ_FUZZ_CHECK(decodedLength >= 0, "a decoded length is not negative");
    if (ok) {
      UQ_FUZZ_CHECK(size_t(decodedLength) == content.size() &&
                        std::memcmp(decoded, content.data(), content.size()) == 0,
                    "the steps decode what the loader loaded");
      UQ_FUZZ_CHECK(info.version == loaded.GetVersion() && info.auxValue == loaded.GetAuxValue(),
                    "the steps pass on the loader's header fields");
    }
  }
  io.Free(decoded);

  // The loader's own step, over the same table: the same verdict and content.
  uint8_t* whole = nullptr;
  int32_t wholeSize = 0;
  DataFileInfo wholeInfo;
  const bool read = ReadDecodedDataFile(io, u"memory", &whole, &wholeSize, &wholeInfo).ok();
  UQ_FUZZ_CHECK(read == ok, "the loader's step through any table gives the loader's verdict");
  if (read) {
    UQ_FUZZ_CHECK(size_t(wholeSize) == file.size() && whole != nullptr &&
                      size_t(wholeSize) - kDataFileHeaderSize == content.size(),
                  "the block holds the whole file, the content after the header");
    UQ_FUZZ_CHECK(std::memcmp(whole, file.data(), kDataFileHeaderSize) == 0, "the header is kept as read");
    UQ_FUZZ_CHECK(std::memcmp(whole + kDataFileHeaderSize, content.data(), content.size()) == 0,
                  "the content is decoded in place as the loader has it");
    UQ_FUZZ_CHECK(wholeInfo.version == loaded.GetVersion(), "the step passes on the loader's version");
  } else {
    UQ_FUZZ_CHECK(whole == nullptr && wholeSize == 0, "a refused file hands out no block");
  }
  io.Free(whole);

  return 0;
}
