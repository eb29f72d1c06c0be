// A reference-counted stream that reads a file.
#pragma once

#include <cstdint>
#include <string>

#include "base/stream.h"
#include "platform/platform.h"
#include "platform/status.h"

namespace UQ {

// Created with a count of 0: the creator takes the first reference with
// AddRef, then calls Open; the last Release closes the file. The position is
// shared by every user of one stream; Clone gives an independent one. Not
// safe for concurrent reads on one stream (the count is).
class UQInFileStream : public IUnknownImpl4<IInStream, IStreamGetSize, ICloneStream, IStreamGetFileName> {
 public:
  // Largest piece handed to one system read.
  static constexpr uint32_t kReadPiece = 0x100000;

  UQInFileStream() = default;

  // Opens `path` with the platform's access, sharing and creation values,
  // retrying a drive path once in its long-path form; remembers the path.
  // On failure the error of the open (kNotFound for a missing file), or
  // kOutOfMemory when the path cannot be kept.
  Status Open(const std::u16string& path, uint32_t access, uint32_t share, uint32_t creation);
  // Takes over `file`, opened (and checked) by the caller, as if Open had
  // opened it from `path`. kOutOfMemory when the path cannot be kept (the
  // file is then closed).
  Status Adopt(Platform::File file, const std::u16string& path);

  Status Read(void* data, uint32_t size, uint32_t* processed) override;
  Status Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
  Status GetSize(uint64_t* size) override;
  Status Clone(IInStream** out) override;
  Status GetFileName(std::u16string* out) override;

 private:
  ~UQInFileStream() override = default;  // through Release only

  Platform::File file_;  // closed by its destructor
  std::u16string path_;  // as given to Open
};

}  // namespace UQ
