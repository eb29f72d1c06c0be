#include "fake_scan_file_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace UQ {
namespace Test {

Digest DigestFromNumber(uint64_t n, uint64_t salt) {
  Digest d{};
  for (int i = 0; i < 8; ++i) {
    d[i] = static_cast<uint8_t>(n >> (8 * i));
    d[8 + i] = static_cast<uint8_t>(salt >> (8 * i));
  }
  return d;
}

Digest DigestFromHex(const std::string& hex) {
  Digest d{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() != 32) {
    ADD_FAILURE() << "digest text must have 32 hex characters: " << hex;
    return d;
  }
  for (size_t i = 0; i < 16; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      ADD_FAILURE() << "not a hex digest: " << hex;
      return Digest{};
    }
    d[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return d;
}

std::string HexOf(const Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : digest) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

MatchResult Verdict(uint32_t category, uint32_t level, const char* name) {
  MatchResult v{};
  v.category = category;
  v.level = level;
  std::strncpy(v.name, name, sizeof(v.name) - 1);
  return v;
}

bool FakeScanFileInfo::Fill(UQWideChar* buffer, const std::u16string& text) {
  const size_t n = std::min(text.size(), static_cast<size_t>(kScanFileInfoBufferUnits));
  std::copy(text.begin(), text.begin() + n, buffer);
  return true;
}

bool FakeScanFileInfo::GetFileName(UQWideChar* buffer) {
  ++getFileNameCalls;
  return hasName_ && Fill(buffer, name_);
}

bool FakeScanFileInfo::GetFilePath(UQWideChar* buffer) {
  ++getFilePathCalls;
  return hasPath_ && Fill(buffer, path_);
}

bool FakeScanFileInfo::MatchSigner(const UQWideChar* signer) {
  ++matchSignerCalls;
  std::u16string text;  // UQWideChar is wchar_t on Windows: copy unit by unit
  for (const UQWideChar* unit = signer; unit != nullptr && *unit != 0; ++unit)
    text.push_back(char16_t(*unit));
  signerQueries.push_back(text);
  return std::find(signers_.begin(), signers_.end(), text) != signers_.end();
}

namespace {
[[noreturn]] void ThrowAsAFaultyHost() { throw std::runtime_error("the host failed"); }
}  // namespace

bool ThrowingScanFileInfo::GetFileName(UQWideChar*) { ThrowAsAFaultyHost(); }
bool ThrowingScanFileInfo::GetFilePath(UQWideChar*) { ThrowAsAFaultyHost(); }
const uint8_t* ThrowingScanFileInfo::GetMd5() { ThrowAsAFaultyHost(); }
bool ThrowingScanFileInfo::MatchSigner(const UQWideChar*) { ThrowAsAFaultyHost(); }
bool ThrowingScanFileInfo::IsMsSigned() { ThrowAsAFaultyHost(); }

}  // namespace Test
}  // namespace UQ
