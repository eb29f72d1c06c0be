// IScanFileInfo over one real file, as the reference host describes it: its
// digest, its name and full path in the library's path form, and signer
// answers from the tables the user gave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uqavcache.h"

namespace avcache {

class ScanFile final : public UQ::ScanFileInfoBase {
 public:
  // `name` and `path` in UTF-16 as the library reads them; `signers` the
  // signer names this file is signed by.
  ScanFile(const uint8_t digest[16], std::u16string name, std::u16string path,
           std::vector<std::u16string> signers, bool msSigned);
  ~ScanFile() = default;
  ScanFile(const ScanFile&) = delete;
  ScanFile& operator=(const ScanFile&) = delete;

  // False when the text with its terminator does not fit the buffer.
  bool GetFileName(UQWideChar* buffer) override;
  bool GetFilePath(UQWideChar* buffer) override;
  const uint8_t* GetMd5() override { return digest_; }
  // True when `signer` equals one of the file's signers, ignoring ASCII case.
  bool MatchSigner(const UQWideChar* signer) override;
  bool IsMsSigned() override { return msSigned_; }

 private:
  uint8_t digest_[16];
  std::u16string name_;
  std::u16string path_;
  std::vector<std::u16string> signers_;
  bool msSigned_;
};

}  // namespace avcache
