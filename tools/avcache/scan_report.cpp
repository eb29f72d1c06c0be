/*
 * Turns scan outcomes into text or JSON and counts them. OutcomeLine and OutcomeJson each render
 * one outcome, both converting the verdict name from ANSI to UTF-8; a failed outcome ends early
 * with its path and error. Paths, names and errors in the line form go through PlainText.
 * ScanSummary is fed by Add, combined by Merge and rendered by Print or Json; it takes no lock, so
 * an instance shared between threads needs one from its owner.
 */
#include "scan_report.h"

#include <cstdio>

#include "platform/tool/tool_platform.h"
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
  if (!IsUtf8(outcome.path))
    object["path_bytes"] = HexOf(reinterpret_cast<const uint8_t*>(outcome.path.data()), outcome.path.size());
  if (outcome.problem != ScanOutcome::Problem::kNone) {
    object["error"] = outcome.error;
    return object;
  }
  object["md5"] = outcome.md5;
  object["verdict"] = CategoryName(outcome.verdict.category);
  object["category"] = outcome.verdict.category;
  object["level"] = outcome.verdict.level;
  object["name"] = os::AnsiToUtf8(FieldText(outcome.verdict.name, sizeof outcome.verdict.name));
  object["source"] = SourceName(outcome.source);
  // Written only when false, so a reader of the JSON must take a missing "stored" as true.
  if (!outcome.stored) object["stored"] = false;
  return object;
}

std::string PlainText(const std::string& text) {
  // Most names are printable ASCII throughout: they print as they are.
  size_t plain = 0;
  // A backslash is escaped where it could be part of a name; where it
  // separates folders (Windows, whose names cannot hold one) it stays as
  // it is, so that a path reads as the system writes it.
  const bool escapeBackslash = os::kSeparator != '\\';
  // Bytes from 0x80 up stop this loop whether char is signed (they are negative, so below 0x20) or
  // unsigned (they are above 0x7E).
  while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F &&
         (text[plain] != '\\' || !escapeBackslash))
    ++plain;
  if (plain == text.size()) return text;
  std::string out;
  out.reserve(text.size());
  char escaped[8];
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A result of 0 is handled below as a byte that starts no valid sequence: it is escaped alone
    // and the scan resumes at the next byte. So 'a', 0xFF, 'b' becomes a\xffb.
    const size_t n = Utf8SequenceAt(text, i);
    if (c == '\\' && escapeBackslash) {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F || n == 0) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += escaped;
    } else {
      out.append(text, i, n);
    }
    // Without the 1 for an invalid byte the loop would never move past it.
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string OutcomeLine(const ScanOutcome& outcome) {
  const std::string path = PlainText(outcome.path);
  // The reason is escaped as well, since a line break in it would split the outcome over two
  // lines.
  if (outcome.problem != ScanOutcome::Problem::kNone) return path + ": error: " + PlainText(outcome.error);
  std::string line = path + ": " + CategoryName(outcome.verdict.category);
  if (IsBlack(outcome.verdict)) {
    line += " level " + std::to_string(outcome.verdict.level);
    const std::string name = os::AnsiToUtf8(FieldText(outcome.verdict.name, sizeof outcome.verdict.name));
    if (!name.empty()) line += " \"" + PlainText(name) + "\"";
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
  // Only an outcome that nothing matched gets here, so `stored` alone picks the wording.
  return line + (outcome.stored ? " (no list or rule matched)" : " (no rule set loaded; not stored)");
}

// A failed outcome raises just its own counter and returns, so it stays out of files_ and bytes_.
// For the rest, files_ equals hits plus misses and also white plus risk plus danger, while the
// three from counters add up to the misses.
void ScanSummary::Add(const ScanOutcome& outcome) {
  switch (outcome.problem) {
    case ScanOutcome::Problem::kNone:
      break;
    case ScanOutcome::Problem::kMissing:
      ++missingPaths_;
      return;
    case ScanOutcome::Problem::kNotRegular:
      ++notRegular_;
      return;
    case ScanOutcome::Problem::kUnreadable:
      ++unreadable_;
      return;
  }
  ++files_;
  if (!outcome.stored) ++notStored_;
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
    // Category 0 and unknown values are counted as white here, although CategoryName calls them
    // "none"; this keeps the three verdict counts adding up to files_.
    default:
      ++white_;
  }
}

// A new counter has to be added here too: the reporter's totals are built by merging batch
// summaries, so a field left out would stay at zero in the final one.
void ScanSummary::Merge(const ScanSummary& o) {
  files_ += o.files_, unreadable_ += o.unreadable_, missingPaths_ += o.missingPaths_;
  notRegular_ += o.notRegular_, danglingLinks_ += o.danglingLinks_, notStored_ += o.notStored_;
  cacheHits_ += o.cacheHits_, cacheMisses_ += o.cacheMisses_;
  white_ += o.white_, risk_ += o.risk_, danger_ += o.danger_;
  fromMd5_ += o.fromMd5_, fromRule_ += o.fromRule_, fromNothing_ += o.fromNothing_;
  bytes_ += o.bytes_;
}

void ScanSummary::Print(std::ostream& out, double seconds) const {
  char rate[64];
  const double mib = static_cast<double>(bytes_) / (1024.0 * 1024.0);
  // Guards the division when no time has passed. For example, 10485760 bytes are 10 MiB, and over
  // 4 seconds that prints "4.00 s, 2.5 MiB/s".
  std::snprintf(rate, sizeof rate, "%.2f s, %.1f MiB/s", seconds, seconds > 0 ? mib / seconds : 0.0);
  out << "----------- summary -----------\n"
      << "files scanned: " << files_ << "\n"
      << "unreadable:    " << unreadable_ << "\n";
  // Lines for what most scans never meet appear only when it was met.
  if (missingPaths_ > 0) out << "missing paths: " << missingPaths_ << "\n";
  if (notRegular_ > 0)
    out << "not regular:   " << notRegular_ << " (named, neither file nor folder: skipped)\n";
  if (danglingLinks_ > 0) out << "dangling links: " << danglingLinks_ << "\n";
  out << "cache:         " << cacheHits_ << " hits, " << cacheMisses_ << " misses\n"
      << "found by:      " << fromMd5_ << " MD5 list, " << fromRule_ << " rule, " << fromNothing_
      << " nothing\n"
      << "verdicts:      " << white_ << " white, " << risk_ << " risk, " << danger_ << " danger\n";
  if (notStored_ > 0)
    out << "not stored:    " << notStored_ << " white verdicts reached without a rule set\n";
  out << "time:          " << rate << "\n";
}

// Unlike Print, this keeps counters that are zero, so the set of keys does not vary between scans.
nlohmann::json ScanSummary::Json(double seconds) const {
  return {{"files", files_},
          {"unreadable", unreadable_},
          {"missing_paths", missingPaths_},
          {"not_regular", notRegular_},
          {"dangling_links", danglingLinks_},
          {"not_stored", notStored_},
          {"cache_hits", cacheHits_},
          {"cache_misses", cacheMisses_},
          {"white", white_},
          {"risk", risk_},
          {"danger", danger_},
          {"seconds", seconds}};
}

}  // namespace avcache
