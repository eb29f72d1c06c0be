/*
 * Answers questions about one file from values fixed at construction: the text getters copy into
 * the caller's buffer through CopyOut, and signer names are compared after ASCII lower-casing.
 */
#include "scan_file.h"

#include <cstring>
#include <utility>

namespace avcache {
namespace {

// Refuses rather than truncates, leaving the buffer untouched; empty text counts as a failure too.
// The + 1 is the terminator, so the longest text accepted is kScanFileInfoBufferUnits - 1 units.
bool CopyOut(const std::u16string& text, UQWideChar* buffer) {
  if (buffer == nullptr || text.empty() || text.size() + 1 > UQ::kScanFileInfoBufferUnits) return false;
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<UQWideChar>(text[i]);
  buffer[text.size()] = 0;
  return true;
}

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

}  // namespace

ScanFile::ScanFile(const uint8_t digest[16], std::u16string name, std::u16string path,
                   std::vector<std::u16string> signers, bool msSigned)
    : name_(std::move(name)), path_(std::move(path)), signers_(std::move(signers)), msSigned_(msSigned) {
  std::memcpy(digest_, digest, sizeof digest_);
}

bool ScanFile::GetFileName(UQWideChar* buffer) { return CopyOut(name_, buffer); }
bool ScanFile::GetFilePath(UQWideChar* buffer) { return CopyOut(path_, buffer); }

bool ScanFile::MatchSigner(const UQWideChar* signer) {
  if (signer == nullptr) return false;
  std::u16string wanted;
  // Folded once here, so the loop below lower-cases only the file's own names.
  for (const UQWideChar* p = signer; *p != 0; ++p) wanted.push_back(Lower(static_cast<char16_t>(*p)));
  for (const std::u16string& own : signers_) {
    if (own.size() != wanted.size()) continue;
    bool same = true;
    for (size_t i = 0; i < own.size() && same; ++i) same = Lower(own[i]) == wanted[i];
    if (same) return true;
  }
  return false;
}

}  // namespace avcache
