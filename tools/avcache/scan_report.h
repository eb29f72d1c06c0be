// What `avcache scan` reports: one outcome per file (a text line or a JSON
// object) and the summary at the end.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "uqavcache.h"

namespace avcache {

// Where the verdict came from.
enum class VerdictSource { kCache, kMd5List, kRule, kNone };

struct ScanOutcome {
  // Why no verdict was reached, if none was.
  enum class Problem {
    kNone,
    kMissing,     // a named path that is not there
    kNotRegular,  // neither a regular file nor a folder: passed over
    kUnreadable,  // a file or folder that could not be read
  };
  std::string path;  // as the walk reached it (relative when the argument was); any bytes
  std::string md5;   // lower-case hex; empty when the file could not be read
  Problem problem = Problem::kNone;
  std::string error;  // why, when `problem` is not kNone
  UQ::MatchResult verdict{};
  VerdictSource source = VerdictSource::kNone;
  bool stored = true;  // false: a white verdict reached without a rule set, kept out of the cache
  uint64_t bytes = 0;
};

// "white", "risk", "danger", or "none" for category 0 and unknown values.
const char* CategoryName(uint32_t category);
// "cache", "md5", "rule", "none".
const char* SourceName(VerdictSource source);
bool IsBlack(const UQ::MatchResult& verdict);

// {"path", "md5", "verdict", "category", "level", "name", "source"} (and
// "stored": false for a verdict kept out of the cache), or {"path",
// "error"} for a path that could not be scanned. A path that is not UTF-8
// also carries "path_bytes", its bytes in hex, since "path" then holds
// U+FFFD in their place and cannot be opened again. Verdict names come as
// ANSI bytes and are shown as UTF-8; bytes that are still not UTF-8 are
// replaced when the object is dumped.
nlohmann::json OutcomeJson(const ScanOutcome& outcome);
// "PATH: white (cache)", "PATH: danger level 2 "Name" (MD5 list)",
// "PATH: error: reason"; the path and the name through PlainText.
std::string OutcomeLine(const ScanOutcome& outcome);

// `text` safe to print as one line of a terminal: control characters
// become "\n", "\t", "\r" or "\xHH" (C1 controls "\u0080" to "\u009f"),
// bytes that are not UTF-8 "\xHH", and a backslash "\\" (not on Windows,
// where it separates folders and no name holds one), so that every name
// reads back unambiguously.
std::string PlainText(const std::string& text);

class ScanSummary {
 public:
  void Add(const ScanOutcome& outcome);
  void Merge(const ScanSummary& other);
  void AddDanglingLinks(uint64_t n) { danglingLinks_ += n; }
  void Print(std::ostream& out, double seconds) const;
  nlohmann::json Json(double seconds) const;
  uint64_t files() const { return files_; }
  uint64_t cacheHits() const { return cacheHits_; }
  uint64_t black() const { return risk_ + danger_; }
  uint64_t bytes() const { return bytes_; }
  uint64_t missingPaths() const { return missingPaths_; }
  uint64_t notStored() const { return notStored_; }

 private:
  uint64_t files_ = 0, unreadable_ = 0, missingPaths_ = 0, notRegular_ = 0, danglingLinks_ = 0;
  uint64_t notStored_ = 0;
  uint64_t cacheHits_ = 0, cacheMisses_ = 0;
  uint64_t white_ = 0, risk_ = 0, danger_ = 0;
  uint64_t fromMd5_ = 0, fromRule_ = 0, fromNothing_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace avcache
