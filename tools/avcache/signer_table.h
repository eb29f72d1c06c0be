// What the user tells the host about signatures, since this tool checks
// none itself: `--signers FILE` (lines "md5-or-path<TAB>signer") and
// `--ms-signed FILE` (lines "md5-or-path"). Blank lines and lines starting
// with "#" are ignored. A key of 32 hex digits is an MD5 (either case);
// anything else is a path, taken relative to the current folder.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace avcache {

class SignerTable {
 public:
  // Throws ToolError for an unreadable file or a "--signers" line without a tab.
  void LoadSigners(const std::string& file);
  void LoadMsSigned(const std::string& file);

  // For one file, by its lower-case MD5 hex and its absolute path.
  std::vector<std::string> SignersOf(const std::string& md5Hex, const std::string& absolutePath) const;
  bool IsMsSigned(const std::string& md5Hex, const std::string& absolutePath) const;
  // Nothing loaded: every file has no signer and is not MS-signed.
  bool empty() const { return signers_.empty() && msSigned_.empty(); }

 private:
  static std::string Key(const std::string& text);
  std::map<std::string, std::vector<std::string>> signers_;
  std::set<std::string> msSigned_;
};

}  // namespace avcache
