/*
 * Gives the fuzz targets a throwaway file system, a scripted host file and text drawn from the
 * fuzzer's input. The first request for a scratch path creates the folder and redirects the
 * library's environment, so it must come before the library reads those variables. Setup and write
 * failures abort, so a target does not go on with a missing document. ScriptedFileInfo fixes its
 * texts and answer bits on construction, and the signer questions share one cursor through those
 * bits.
 */
#include "fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace UQ {
namespace Fuzz {
namespace {

std::string MakeScratchFolder() {
  std::string base = "/dev/shm";
  struct stat info;
  if (stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || access(base.c_str(), W_OK) != 0) {
    const char* tmp = std::getenv("TMPDIR");
    base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  }
  // mkdtemp overwrites the six X characters in this string, so afterwards it holds the real folder
  // name.
  std::string folder = base + "/uqfuzz-XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr) {
    std::fprintf(stderr, "fuzz: cannot create a scratch folder under %s\n", base.c_str());
    std::abort();
  }
  const std::string driveC = folder + "/drive_c";
  const std::string appData = folder + "/appdata";
  if (mkdir(driveC.c_str(), 0700) != 0 || mkdir(appData.c_str(), 0700) != 0) {
    std::fprintf(stderr, "fuzz: cannot populate %s\n", folder.c_str());
    std::abort();
  }
  // The final 1 replaces inherited values; the two unset calls below drop ones the calling shell
  // may have exported.
  setenv("UQ_DRIVE_C", driveC.c_str(), 1);
  setenv("XDG_CONFIG_HOME", appData.c_str(), 1);
  unsetenv("APPDATA");
  unsetenv("UQ_DATA_DIR");
  return folder;
}

// Deletes the scratch tree at exit; a crash leaves it for inspection.
struct ScratchRemover {
  std::string folder;
  ~ScratchRemover() {
    if (folder.empty()) return;
    const std::string command = "rm -rf '" + folder + "'";
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "fuzz: could not remove %s\n", folder.c_str());
  }
};

const char16_t kAlphabet[] = u"ab&|!() \t\r\n\\/.:%$<>\"'=0123456789xyzAZ_-\u221a\u00d7\uff1f";
// Leaves out the terminating zero, so the modulo in ConsumeWideText picks real characters: of the
// 42 units, byte 43 gives index 1, 'b'.
constexpr size_t kAlphabetSize = sizeof(kAlphabet) / sizeof(kAlphabet[0]) - 1;

}  // namespace

void Check(bool condition, const char* what, const char* file, int line) {
  if (condition) return;
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

const std::string& ScratchFolder() {
  // Built before the folder string and holding its own copy of the path, so its destructor at exit
  // does not depend on that string.
  static ScratchRemover remover;
  static const std::string folder = [] {
    remover.folder = MakeScratchFolder();
    return remover.folder;
  }();
  return folder;
}

std::string ScratchPath(const std::string& name) { return ScratchFolder() + "/" + name; }

std::u16string LibraryPath(const std::string& posixPath) {
  // Scratch paths are ASCII.
  return std::u16string(posixPath.begin(), posixPath.end());
}

void WriteWholeFile(const std::string& posixPath, const std::string& bytes) {
  std::FILE* file = std::fopen(posixPath.c_str(), "wb");
  const bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closed even after a short write; fclose also flushes buffered bytes, so a full disk may show
  // only here.
  const bool closed = file != nullptr && std::fclose(file) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", posixPath.c_str());
    std::abort();
  }
}

ScriptedFileInfo::ScriptedFileInfo(FuzzedDataProvider& input) {
  // ConsumeBytes reads from the front of the input while bools and integers come from its back, so
  // reordering these calls changes what saved inputs mean.
  const std::vector<uint8_t> digest = input.ConsumeBytes<uint8_t>(sizeof(digest_));
  if (!digest.empty()) std::memcpy(digest_, digest.data(), digest.size());
  hasName_ = input.ConsumeBool();
  // Up to four units more than the buffer holds, to reach the cut in Fill.
  name_ = ConsumeWideText(input, kScanFileInfoBufferUnits + 4);
  hasPath_ = input.ConsumeBool();
  path_ = ConsumeWideText(input, kScanFileInfoBufferUnits + 4);
  answers_ = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16));
}

// Bits are read lowest first: nextBit_ 10 is bit 2 of byte 1.
bool ScriptedFileInfo::NextAnswer() {
  if (nextBit_ >= answers_.size() * 8) return false;
  const bool answer = (answers_[nextBit_ / 8] >> (nextBit_ % 8)) & 1;
  ++nextBit_;
  return answer;
}

bool ScriptedFileInfo::Fill(UQWideChar* buffer, const std::u16string& text, bool present) {
  if (!present) return false;
  // A host that fills the whole buffer leaves no terminator: the library must
  // cope with that.
  const size_t units = text.size() < kScanFileInfoBufferUnits ? text.size() : kScanFileInfoBufferUnits;
  for (size_t i = 0; i < units; ++i) buffer[i] = static_cast<UQWideChar>(text[i]);
  return true;
}

bool ScriptedFileInfo::GetFileName(UQWideChar* buffer) { return Fill(buffer, name_, hasName_); }
bool ScriptedFileInfo::GetFilePath(UQWideChar* buffer) { return Fill(buffer, path_, hasPath_); }

bool ScriptedFileInfo::MatchSigner(const UQWideChar* signer) {
  // The library passes a terminated text; reading it through makes ASan see
  // one that is not.
  size_t units = 0;
  while (signer[units] != 0) ++units;
  (void)units;
  return NextAnswer();
}

std::u16string ConsumeWideText(FuzzedDataProvider& input, size_t maxUnits) {
  const size_t units = input.ConsumeIntegralInRange<size_t>(0, maxUnits);
  std::u16string text;
  for (size_t i = 0; i < units && input.remaining_bytes() > 0; ++i) {
    const uint8_t pick = input.ConsumeIntegral<uint8_t>();
    if (pick & 0x80) {
      text += static_cast<char16_t>(input.ConsumeIntegral<uint16_t>());
    } else {
      text += kAlphabet[pick % kAlphabetSize];
    }
  }
  return text;
}

}  // namespace Fuzz
}  // namespace UQ
