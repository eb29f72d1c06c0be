// Shared pieces of the fuzz targets: a private scratch folder on a fast file
// system with the library's environment pointed into it, whole-file writes,
// a host file description whose answers come from the fuzzer's input, and a
// check that stops the run loudly.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "uqavcache.h"

namespace UQ {
namespace Fuzz {

// Aborts with `what` when `condition` is false, so that libFuzzer saves the
// input as a crash. Used for properties the code under test promises.
#define UQ_FUZZ_CHECK(condition, what) ::UQ::Fuzz::Check((condition), (what), __FILE__, __LINE__)
void Check(bool condition, const char* what, const char* file, int line);

// Creates, once per process, a folder under /dev/shm (or $TMPDIR, or /tmp)
// with the subfolders drive_c and appdata, and points UQ_DRIVE_C and
// XDG_CONFIG_HOME at them, so that nothing the library reads or writes
// lies outside it. Removed at exit. Returns the folder's POSIX path.
const std::string& ScratchFolder();
// ScratchFolder() + "/" + name.
std::string ScratchPath(const std::string& name);
// The same path in the library's UTF-16 form.
std::u16string LibraryPath(const std::string& posixPath);

// Replaces the file at `posixPath` with `bytes`; aborts when that fails (a
// full scratch file system is no finding).
void WriteWholeFile(const std::string& posixPath, const std::string& bytes);

// A file description whose every answer is read from a script of bytes: the
// name and path are chosen texts (or refused), each MatchSigner and
// IsMsSigned call takes the next bit of the script. Once the script runs out
// every further call answers false.
class ScriptedFileInfo final : public ScanFileInfoBase {
 public:
  // Takes the digest (16 bytes), the name and path and the answer bits from
  // `input`; short input leaves zeros and refusals.
  explicit ScriptedFileInfo(FuzzedDataProvider& input);

  bool GetFileName(UQWideChar* buffer) override;
  bool GetFilePath(UQWideChar* buffer) override;
  const uint8_t* GetMd5() override { return digest_; }
  bool MatchSigner(const UQWideChar* signer) override;
  bool IsMsSigned() override { return NextAnswer(); }

  void SetDigest(const uint8_t digest[16]) { std::memcpy(digest_, digest, sizeof(digest_)); }
  // Rewinds the answers, so that a second evaluation sees the same host.
  void Rewind() { nextBit_ = 0; }

 private:
  bool NextAnswer();
  static bool Fill(UQWideChar* buffer, const std::u16string& text, bool present);

  uint8_t digest_[16] = {};
  std::u16string name_;
  std::u16string path_;
  bool hasName_ = false;
  bool hasPath_ = false;
  std::vector<uint8_t> answers_;
  size_t nextBit_ = 0;
};

// Texts of up to `maxUnits` UTF-16 units from `input`: each unit is one byte
// mapped through a small alphabet of the characters the parsers care about,
// or (for a byte with the top bit set) a raw 16-bit unit from the next two
// bytes, so that both structure and odd code units are reachable.
std::u16string ConsumeWideText(FuzzedDataProvider& input, size_t maxUnits);

}  // namespace Fuzz
}  // namespace UQ
