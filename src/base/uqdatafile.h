// The container of the updater's data files (".data"): an 80-byte header and
// content stored through one of four byte-wise transforms. Read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/uqnoncopyable.h"
#include "platform/status.h"

namespace UQ {

class UQDataFile : private UQNonCopyable {
 public:
  UQDataFile() = default;
  virtual ~UQDataFile();

  // Reads, checks and decodes the file. Releases what was held before; on
  // failure the object is empty and the version is 0, and the Status tells
  // why (see the reading steps in uqdatafileio.h for the codes). Never throws.
  Status Load(const std::u16string& path);
  // A copy of the decoded content (embedded zero bytes included); empty when
  // nothing is loaded. Throws std::bad_alloc when the copy cannot be made:
  // callers catch it where their operation begins, or use CopyContent.
  std::string GetContent() const;
  // The same copy into `*out` without throwing: kOutOfMemory when it cannot
  // be made (`*out` is then empty).
  Status CopyContent(std::string* out) const;
  // The header's 64-bit version; 0 when nothing is loaded.
  uint64_t GetVersion() const { return version_; }
  uint32_t GetAuxValue() const { return auxValue_; }
  uint32_t GetContentLength() const { return contentLength_; }

 private:
  void Release();

  uint64_t version_ = 0;
  uint32_t auxValue_ = 0;
  std::unique_ptr<uint8_t[]> content_;  // owned decoded content, or none
  uint32_t contentLength_ = 0;          // decoded bytes in content_ (the buffer may be longer)
};

}  // namespace UQ
