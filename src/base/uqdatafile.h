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

  // Reads, checks and decodes the file: one open, through which the header
  // is read and checked, then the whole file read once and its content
  // decoded where it lies (ReadDecodedDataFile). Releases what was held
  // before; on failure the object is empty and the version is 0, and the
  // Status tells why (see the reading steps in datafileio.h for the codes;
  // kNotFound when the open finds no file). Never throws.
  Status Load(const std::u16string& path);
  // The decoded content (GetContentLength bytes, embedded zero bytes
  // included), owned by this object until the next Load or its end; null
  // when nothing is loaded. Parsers read it where it lies.
  const char* GetContentData() const;
  // A copy of the decoded content; empty when nothing is loaded. Throws
  // std::bad_alloc when the copy cannot be made.
  std::string GetContent() const;
  // The header's 64-bit version; 0 when nothing is loaded.
  uint64_t GetVersion() const { return version_; }
  uint32_t GetAuxValue() const { return auxValue_; }
  uint32_t GetContentLength() const { return contentLength_; }

 private:
  // Gives a block of the default table back to its Free.
  struct FreeBlock {
    void operator()(uint8_t* block) const;
  };

  void Release();

  uint64_t version_ = 0;
  uint32_t auxValue_ = 0;
  // The file as read (header, then the decoded content), or none.
  std::unique_ptr<uint8_t, FreeBlock> file_;
  uint32_t contentLength_ = 0;  // decoded bytes after the header
};

// True when a failed Load(path) means that no data file is there, as a
// caller that treats a missing file as "nothing delivered" must judge it:
// the open found none, or a folder stands at the name (the open refuses a
// folder as the system's error). Any other failure means a file that is
// there but was not read. One attribute query, only for a system error.
bool NoDataFileAt(const std::u16string& path, const Status& loaded);

}  // namespace UQ
