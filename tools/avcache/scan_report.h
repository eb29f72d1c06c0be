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
  std::string path;   // as the walk reached it (relative when the argument was)
  std::string md5;    // lower-case hex; empty when the file could not be read
  std::string error;  // not empty when the file could not be scanned
  UQ::MatchResult verdict{};
  VerdictSource source = VerdictSource::kNone;
  uint64_t bytes = 0;
};

// "white", "risk", "danger", or "none" for category 0 and unknown values.
const char* CategoryName(uint32_t category);
// "cache", "md5", "rule", "none".
const char* SourceName(VerdictSource source);
bool IsBlack(const UQ::MatchResult& verdict);

// {"path", "md5", "verdict", "category", "level", "name", "source"}, or
// {"path", "error"} for a file that could not be scanned. Verdict names are
// ANSI bytes; bytes that are not UTF-8 are replaced when the object is dumped.
nlohmann::json OutcomeJson(const ScanOutcome& outcome);
// "PATH: white (cache)", "PATH: danger level 2 "Name" (MD5 list)",
// "PATH: error: reason".
std::string OutcomeLine(const ScanOutcome& outcome);

class ScanSummary {
 public:
  void Add(const ScanOutcome& outcome);
  void AddMissingPath() { ++missingPaths_; }
  void Print(std::ostream& out, double seconds) const;
  nlohmann::json Json(double seconds) const;
  uint64_t files() const { return files_; }
  uint64_t cacheHits() const { return cacheHits_; }
  uint64_t black() const { return risk_ + danger_; }
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t files_ = 0, unreadable_ = 0, missingPaths_ = 0;
  uint64_t cacheHits_ = 0, cacheMisses_ = 0;
  uint64_t white_ = 0, risk_ = 0, danger_ = 0;
  uint64_t fromMd5_ = 0, fromRule_ = 0, fromNothing_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace avcache
