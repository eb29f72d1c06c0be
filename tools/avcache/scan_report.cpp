#include "scan_report.h"

#include <cstdio>

#include "text.h"

namespace avcache {

const char* CategoryName(uint32_t category) {
  switch (category) {
    case UQ::kCategoryWhite:
      return "white";
    case UQ::kCategoryRisk:
      return "risk";
    case UQ::kCategoryDanger:
      return "danger";
    default:
      return "none";
  }
}

const char* SourceName(VerdictSource source) {
  switch (source) {
    case VerdictSource::kCache:
      return "cache";
    case VerdictSource::kMd5List:
      return "md5";
    case VerdictSource::kRule:
      return "rule";
    case VerdictSource::kNone:
      break;
  }
  return "none";
}

bool IsBlack(const UQ::MatchResult& verdict) {
  return verdict.category == UQ::kCategoryRisk || verdict.category == UQ::kCategoryDanger;
}

nlohmann::json OutcomeJson(const ScanOutcome& outcome) {
  nlohmann::json object;
  object["path"] = outcome.path;
  if (!outcome.error.empty()) {
    object["error"] = outcome.error;
    return object;
  }
  object["md5"] = outcome.md5;
  object["verdict"] = CategoryName(outcome.verdict.category);
  object["category"] = outcome.verdict.category;
  object["level"] = outcome.verdict.level;
  object["name"] = FieldText(outcome.verdict.name, sizeof outcome.verdict.name);
  object["source"] = SourceName(outcome.source);
  return object;
}

std::string OutcomeLine(const ScanOutcome& outcome) {
  if (!outcome.error.empty()) return outcome.path + ": error: " + outcome.error;
  std::string line = outcome.path + ": " + CategoryName(outcome.verdict.category);
  if (IsBlack(outcome.verdict)) {
    line += " level " + std::to_string(outcome.verdict.level);
    const std::string name = FieldText(outcome.verdict.name, sizeof outcome.verdict.name);
    if (!name.empty()) line += " \"" + name + "\"";
  }
  switch (outcome.source) {
    case VerdictSource::kCache:
      return line + " (cache)";
    case VerdictSource::kMd5List:
      return line + " (MD5 list)";
    case VerdictSource::kRule:
      return line + " (rule)";
    case VerdictSource::kNone:
      break;
  }
  return line + " (no list or rule matched)";
}

void ScanSummary::Add(const ScanOutcome& outcome) {
  if (!outcome.error.empty()) {
    ++unreadable_;
    return;
  }
  ++files_;
  bytes_ += outcome.bytes;
  if (outcome.source == VerdictSource::kCache) {
    ++cacheHits_;
  } else {
    ++cacheMisses_;
  }
  switch (outcome.source) {
    case VerdictSource::kMd5List:
      ++fromMd5_;
      break;
    case VerdictSource::kRule:
      ++fromRule_;
      break;
    case VerdictSource::kNone:
      ++fromNothing_;
      break;
    case VerdictSource::kCache:
      break;
  }
  switch (outcome.verdict.category) {
    case UQ::kCategoryRisk:
      ++risk_;
      break;
    case UQ::kCategoryDanger:
      ++danger_;
      break;
    default:
      ++white_;
  }
}

void ScanSummary::Print(std::ostream& out, double seconds) const {
  char rate[64];
  const double mib = static_cast<double>(bytes_) / (1024.0 * 1024.0);
  std::snprintf(rate, sizeof rate, "%.2f s, %.1f MiB/s", seconds, seconds > 0 ? mib / seconds : 0.0);
  out << "----------- summary -----------\n"
      << "files scanned: " << files_ << "\n"
      << "unreadable:    " << unreadable_ << "\n";
  if (missingPaths_ > 0) out << "missing paths: " << missingPaths_ << "\n";
  out << "cache:         " << cacheHits_ << " hits, " << cacheMisses_ << " misses\n"
      << "found by:      " << fromMd5_ << " MD5 list, " << fromRule_ << " rule, " << fromNothing_
      << " nothing\n"
      << "verdicts:      " << white_ << " white, " << risk_ << " risk, " << danger_ << " danger\n"
      << "time:          " << rate << "\n";
}

nlohmann::json ScanSummary::Json(double seconds) const {
  return {{"files", files_},
          {"unreadable", unreadable_},
          {"missing_paths", missingPaths_},
          {"cache_hits", cacheHits_},
          {"cache_misses", cacheMisses_},
          {"white", white_},
          {"risk", risk_},
          {"danger", danger_},
          {"seconds", seconds}};
}

}  // namespace avcache
