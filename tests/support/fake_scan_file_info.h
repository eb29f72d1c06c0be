// A host-side file description for tests: configurable digest, name, path and
// signers, with a counter per slot so that tests can see which calls the
// library made. Use one object per thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "uqavcache.h"

namespace UQ {
namespace Test {

using Digest = std::array<uint8_t, 16>;

// A digest whose bytes spell `n` (little-endian) in the first eight bytes and
// `salt` in the last eight; distinct for distinct (n, salt), never all zero
// unless both are 0.
Digest DigestFromNumber(uint64_t n, uint64_t salt = 0x5eed);
// 32 hex characters (either case) to bytes; aborts the test on bad text.
Digest DigestFromHex(const std::string& hex);
// 32 lower-case hex characters.
std::string HexOf(const Digest& digest);

// A verdict record as a host fills it; `name` is cut to 31 bytes.
MatchResult Verdict(uint32_t category, uint32_t level = 0, const char* name = "");

class FakeScanFileInfo final : public ScanFileInfoBase {
 public:
  FakeScanFileInfo() : digest_{} {}
  explicit FakeScanFileInfo(const Digest& digest) : digest_(digest) {}

  // Setters return *this for chaining.
  FakeScanFileInfo& SetDigest(const Digest& digest) {
    digest_ = digest;
    return *this;
  }
  // The name and path are reported when set; GetFileName/GetFilePath return
  // false when nothing was set. Texts longer than the buffer are cut to fill
  // all kScanFileInfoBufferUnits units, without terminator, as a careless host might.
  FakeScanFileInfo& SetName(const std::u16string& name) {
    name_ = name;
    hasName_ = true;
    return *this;
  }
  FakeScanFileInfo& SetPath(const std::u16string& path) {
    path_ = path;
    hasPath_ = true;
    return *this;
  }
  FakeScanFileInfo& AddSigner(const std::u16string& signer) {
    signers_.push_back(signer);
    return *this;
  }
  FakeScanFileInfo& SetMsSigned(bool on) {
    msSigned_ = on;
    return *this;
  }

  const Digest& digest() const { return digest_; }

  // Calls made, per slot.
  int getFileNameCalls = 0;
  int getFilePathCalls = 0;
  int getMd5Calls = 0;
  int matchSignerCalls = 0;
  int isMsSignedCalls = 0;
  std::vector<std::u16string> signerQueries;  // arguments of MatchSigner, in order

  bool GetFileName(UQWideChar* buffer) override;
  bool GetFilePath(UQWideChar* buffer) override;
  const uint8_t* GetMd5() override {
    ++getMd5Calls;
    return digest_.data();
  }
  bool MatchSigner(const UQWideChar* signer) override;
  bool IsMsSigned() override {
    ++isMsSignedCalls;
    return msSigned_;
  }

 private:
  static bool Fill(UQWideChar* buffer, const std::u16string& text);

  Digest digest_;
  std::u16string name_;
  std::u16string path_;
  bool hasName_ = false;
  bool hasPath_ = false;
  std::vector<std::u16string> signers_;
  bool msSigned_ = false;
};

// A faulty host: every call that answers something throws
// std::runtime_error instead.
class ThrowingScanFileInfo final : public ScanFileInfoBase {
 public:
  bool GetFileName(UQWideChar* buffer) override;
  bool GetFilePath(UQWideChar* buffer) override;
  const uint8_t* GetMd5() override;
  bool MatchSigner(const UQWideChar* signer) override;
  bool IsMsSigned() override;
};

}  // namespace Test
}  // namespace UQ
