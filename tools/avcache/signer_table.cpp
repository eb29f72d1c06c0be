/*
 * Loads two user-written lists into lookup tables and answers, for one file, which signers it has
 * and whether it is listed as MS-signed. Both loaders read their lines through ForEachLine and
 * store entries under Key's form, a lower-case MD5 or an absolute path. The lookups compare
 * exactly and normalize nothing, so callers must pass the digest and path in that same form.
 */
#include "signer_table.h"

#include <sstream>

#include "file_io.h"
#include "platform/tool/tool_platform.h"
#include "text.h"

namespace avcache {
namespace {

bool IsMd5Text(const std::string& text) {
  uint8_t digest[16];
  return ParseHex(text, digest, sizeof digest);
}

template <typename Visit>
void ForEachLine(const std::string& file, Visit visit) {
  std::istringstream in(ReadWholeFile(file));
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so an error names the line's real place
    // in the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    visit(line, number);
  }
}

}  // namespace

// A relative path of exactly 32 hex digits counts as a digest; written with "./" in front it is a
// path.
std::string SignerTable::Key(const std::string& text) {
  if (IsMd5Text(text)) return ToLowerAscii(text);
  return os::AbsolutePath(text);
}

void SignerTable::LoadSigners(const std::string& file) {
  ForEachLine(file, [&](const std::string& line, int number) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      throw ToolError(file + ":" + std::to_string(number) + ": expected \"md5-or-path<TAB>signer\"");
    }
    const std::string key = Trim(line.substr(0, tab));
    const std::string signer = Trim(line.substr(tab + 1));
    if (key.empty() || signer.empty()) {
      throw ToolError(file + ":" + std::to_string(number) + ": expected \"md5-or-path<TAB>signer\"");
    }
    signers_[Key(key)].push_back(signer);
  });
}

void SignerTable::LoadMsSigned(const std::string& file) {
  ForEachLine(file, [&](const std::string& line, int) { msSigned_.insert(Key(Trim(line))); });
}

std::vector<std::string> SignerTable::SignersOf(const std::string& md5Hex,
                                                const std::string& absolutePath) const {
  std::vector<std::string> out;
  // Signers listed under the digest come first; one listed under both keys appears twice.
  for (const std::string& key : {md5Hex, absolutePath}) {
    const auto found = signers_.find(key);
    if (found != signers_.end()) out.insert(out.end(), found->second.begin(), found->second.end());
  }
  return out;
}

bool SignerTable::IsMsSigned(const std::string& md5Hex, const std::string& absolutePath) const {
  return msSigned_.count(md5Hex) != 0 || msSigned_.count(absolutePath) != 0;
}

}  // namespace avcache
