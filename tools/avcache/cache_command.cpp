// `avcache cache info|dump|verify`: a white or black cache file, read with
// the library's own reader. `verify` walks the reader's checks one by one so
// that it can name the one that fails, then lets the library read the file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/uqhashcalc.h"
#include "cache/uqcachefile.h"
#include "cache/uqcachetable.h"
#include "commands.h"
#include "file_io.h"
#include "platform/tool/tool_platform.h"
#include "text.h"

namespace avcache {
namespace {

// Bytes per bucket value in the body, by kind (the file format).
constexpr size_t kWhiteEntryBytes = 12;
constexpr size_t kBlackEntryBytes = 84;

uint32_t U32At(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return v;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// One entry as the tools show it; both kinds share the head.
struct EntryView {
  std::string md5;
  uint32_t types = 0, hitCount = 0, lastHitTime = 0;
  bool black = false;
  UQ::BlackCacheEntry verdicts{};
};

struct CacheFileView {
  bool white = false;  // by magic
  UQ::CacheFileHeader header{};
  std::vector<EntryView> entries;
};

// Each check the reader makes, in its order; the first that fails ends the
// walk with its message. Returns the body when all header checks passed.
// `bytes` is the file's content, read before: a file that cannot be read
// is no failed check.
std::string CheckCacheFile(const std::string& bytes, std::vector<std::string>* passed) {
  auto fail = [](const std::string& what) -> ToolError { return ToolError(what, kExitFailedCheck); };
  if (bytes.size() < UQ::kCacheFileHeaderSize) {
    throw fail("header: the file is " + std::to_string(bytes.size()) +
               " bytes, shorter than the 28-byte header");
  }
  const std::string magic = bytes.substr(0, 4);
  if (magic != "wcva" && magic != "bcva")
    throw fail("magic: \"" + HexOf(reinterpret_cast<const uint8_t*>(magic.data()), 4) +
               "\" is neither \"wcva\" nor \"bcva\"");
  passed->push_back("magic \"" + magic + "\"");
  if (U32At(bytes, 4) != 0)
    throw fail("version: " + std::to_string(U32At(bytes, 4)) + " where 0 is required");
  passed->push_back("format version 0");
  const uint32_t length = U32At(bytes, 8);
  if (length == 0 || length > UQ::kMaxCacheBodyLength) {
    throw fail("body length: " + std::to_string(length) + " is outside 1 to 52428800");
  }
  passed->push_back("body length " + std::to_string(length));
  if (bytes.size() - UQ::kCacheFileHeaderSize < length) {
    throw fail("body: the header announces " + std::to_string(length) + " bytes, the file holds " +
               std::to_string(bytes.size() - UQ::kCacheFileHeaderSize));
  }
  const std::string body = bytes.substr(UQ::kCacheFileHeaderSize, length);
  const uint32_t crc = UQ::UQHashCalcCrc32::Compute(body.data(), length);
  if (crc != U32At(bytes, 12)) {
    throw fail("body CRC: the body's CRC-32 is " + Hex32(crc) + ", the header says " +
               Hex32(U32At(bytes, 12)));
  }
  passed->push_back("body CRC-32 matches");
  const size_t entryBytes = magic == "wcva" ? kWhiteEntryBytes : kBlackEntryBytes;
  if (!UQ::ValidateCacheBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(), entryBytes)) {
    throw fail("body: the table does not check out (counts, bitmaps, lengths or keys are inconsistent)");
  }
  passed->push_back("body table consistent");
  return body;
}

void CopyVerdicts(const UQ::WhiteCacheEntry&, EntryView*) {}
void CopyVerdicts(const UQ::BlackCacheEntry& entry, EntryView* view) { view->verdicts = entry; }

template <typename Table>
void Collect(Table& table, bool black, std::vector<EntryView>* out) {
  for (auto& item : table) {
    EntryView view;
    view.md5 = HexOf(item.first.bytes, 16);
    view.types = item.second.types.Load();
    view.hitCount = item.second.hitCount.Load();
    view.lastHitTime = item.second.lastHitTime.Load();
    view.black = black;
    if (black) CopyVerdicts(item.second, &view);
    out->push_back(view);
  }
  table.clear();
}

// Every failure names the file.
CacheFileView ReadCacheFile(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  std::vector<std::string> passed;
  try {
    CheckCacheFile(bytes, &passed);
  } catch (const ToolError& e) {
    throw ToolError(path + ": " + e.what(), e.exitCode());
  }
  CacheFileView view;
  UQ::CacheFileBody body;
  UQ::CacheFileKind kind = UQ::CacheFileKind::kWhite;
  if (!UQ::ReadCacheFile(LibraryPathForm(path), &view.header, &body) ||
      !UQ::CacheFileKindOf(view.header, &kind)) {
    throw ToolError("the library's reader refuses " + path, kExitFailedCheck);
  }
  view.white = kind == UQ::CacheFileKind::kWhite;
  if (view.white) {
    UQ::CacheTable<UQ::WhiteCacheEntry> table;
    if (!UQ::ReadWhiteTable(body.data(), body.size(), &table))
      throw ToolError("the library cannot build the table of " + path, kExitFailedCheck);
    Collect(table, false, &view.entries);
  } else {
    UQ::CacheTable<UQ::BlackCacheEntry> table;
    if (!UQ::ReadBlackTable(body.data(), body.size(), &table))
      throw ToolError("the library cannot build the table of " + path, kExitFailedCheck);
    Collect(table, true, &view.entries);
  }
  std::sort(view.entries.begin(), view.entries.end(),
            [](const EntryView& a, const EntryView& b) { return a.md5 < b.md5; });
  return view;
}

// The civil date of the proleptic Gregorian calendar, computed rather than
// asked of the C library, whose UTC conversion differs between systems (and
// is not thread-safe on some).
std::string TimeText(uint32_t seconds) {
  const int64_t z = seconds / 86400 + 719468;  // days since 0000-03-01
  const uint32_t inDay = seconds % 86400;
  const int64_t era = z / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02u:%02u:%02u UTC", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), inDay / 3600, inDay / 60 % 60,
                inDay % 60);
  return text;
}

// A verdict name of a cache file: ANSI bytes, shown as UTF-8.
std::string NameText(const char* field) { return os::AnsiToUtf8(FieldText(field, 32)); }

std::string HalfText(uint16_t category, uint16_t level, const char* name) {
  std::string text = std::string(category == 2   ? "risk"
                                 : category == 3 ? "danger"
                                                 : "category " + std::to_string(category)) +
                     " level " + std::to_string(level);
  const std::string n = NameText(name);
  if (!n.empty()) text += " \"" + n + "\"";
  return text;
}

// What `cache info` reports beyond the header: counts by scan type, age
// and hit count, and the most frequent black verdict names.
struct CacheFileFigures {
  std::map<std::string, size_t> byType;
  size_t ages[5] = {};
  size_t hits[4] = {};
  std::vector<std::pair<std::string, size_t>> topNames;  // black files only, at most 10
};

const char* const kAgeNames[] = {"in the future", "under 1 day", "1 to 7 days", "8 to 30 days",
                                 "over 30 days"};
const char* const kHitNames[] = {"1 hit", "2 to 9", "10 to 99", "100 or more"};

CacheFileFigures FiguresOf(const CacheFileView& view) {
  CacheFileFigures f;
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  std::map<std::string, size_t> names;
  for (const EntryView& e : view.entries) {
    const uint32_t t = e.types & 3;
    f.byType[t == 3 ? "types 1 and 2" : t == 2 ? "type 2 only" : t == 1 ? "type 1 only" : "no type bit"]++;
    if (e.lastHitTime > now) {
      f.ages[0]++;
    } else {
      const uint32_t days = (now - e.lastHitTime) / 86400;
      f.ages[days < 1 ? 1 : days <= 7 ? 2 : days <= 30 ? 3 : 4]++;
    }
    f.hits[e.hitCount <= 1 ? 0 : e.hitCount < 10 ? 1 : e.hitCount < 100 ? 2 : 3]++;
    if (e.black) {
      if (e.types & UQ::ScanType2) names[NameText(e.verdicts.type2Name)]++;
      if (e.types & UQ::ScanType1) names[NameText(e.verdicts.type1Name)]++;
    }
  }
  f.topNames.assign(names.begin(), names.end());
  std::stable_sort(f.topNames.begin(), f.topNames.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (f.topNames.size() > 10) f.topNames.resize(10);
  return f;
}

nlohmann::json InfoJson(const std::string& path, const CacheFileView& view, const CacheFileFigures& f) {
  const UQ::CacheFileHeader& h = view.header;
  nlohmann::json object = {{"file", path},
                           {"kind", view.white ? "white" : "black"},
                           {"magic", std::string(reinterpret_cast<const char*>(h.magic), 4)},
                           {"format_version", h.version},
                           {"body_length", h.bodyLength},
                           {"body_crc", Hex32(h.bodyCrc)},
                           {"hot_version", h.hotVersion},
                           {"change_version", h.changeVersion},
                           {"entries", view.entries.size()}};
  object["by_scan_type"] = f.byType;
  for (int i = 0; i < 5; ++i) object["by_age"][kAgeNames[i]] = f.ages[i];
  for (int i = 0; i < 4; ++i) object["by_hit_count"][kHitNames[i]] = f.hits[i];
  if (!view.white) {
    object["most_frequent_black_verdicts"] = nlohmann::json::array();
    for (const auto& n : f.topNames)
      object["most_frequent_black_verdicts"].push_back({{"name", n.first}, {"count", n.second}});
  }
  return object;
}

int RunInfo(const std::string& path, bool json) {
  const CacheFileView view = ReadCacheFile(path);
  const CacheFileFigures f = FiguresOf(view);
  if (json) {
    std::cout << InfoJson(path, view, f).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << "\n";
    return 0;
  }
  const UQ::CacheFileHeader& h = view.header;
  std::cout << path << ": " << (view.white ? "white" : "black") << " cache file\n"
            << "  magic             \"" << std::string(reinterpret_cast<const char*>(h.magic), 4) << "\"\n"
            << "  format version    " << h.version << "\n"
            << "  body length       " << h.bodyLength << " bytes, CRC-32 " << Hex32(h.bodyCrc)
            << ", checked\n"
            << "  hot library       version " << h.hotVersion << " merged\n"
            << "  change library    version " << h.changeVersion << " merged\n"
            << "  entries           " << view.entries.size() << "\n";
  std::cout << "  by scan type     ";
  for (const auto& t : f.byType) std::cout << " " << t.first << ": " << t.second << ";";
  std::cout << "\n  by age            ";
  for (int i = 0; i < 5; ++i) std::cout << kAgeNames[i] << ": " << f.ages[i] << (i < 4 ? ", " : "\n");
  std::cout << "  by hit count      ";
  for (int i = 0; i < 4; ++i) std::cout << kHitNames[i] << ": " << f.hits[i] << (i < 3 ? ", " : "\n");
  if (!view.white) {
    std::cout << "  most frequent black verdicts:\n";
    for (const auto& n : f.topNames)
      std::cout << "    " << n.second << "  " << (n.first.empty() ? "(no name)" : n.first) << "\n";
  }
  return 0;
}

int RunDump(const std::string& path, bool json) {
  const CacheFileView view = ReadCacheFile(path);
  for (const EntryView& e : view.entries) {
    if (json) {
      nlohmann::json object = {
          {"md5", e.md5}, {"types", e.types}, {"hits", e.hitCount}, {"last_hit", e.lastHitTime}};
      if (e.black) {
        const UQ::BlackCacheEntry& v = e.verdicts;
        if (e.types & UQ::ScanType2) {
          object["type2"] = {
              {"category", v.type2Category}, {"level", v.type2Level}, {"name", NameText(v.type2Name)}};
        }
        if (e.types & UQ::ScanType1) {
          object["type1"] = {
              {"category", v.type1Category}, {"level", v.type1Level}, {"name", NameText(v.type1Name)}};
        }
      }
      std::cout << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
      continue;
    }
    std::cout << e.md5 << "  types " << e.types << "  hits " << e.hitCount << "  last hit "
              << TimeText(e.lastHitTime);
    if (e.black) {
      const UQ::BlackCacheEntry& v = e.verdicts;
      if (e.types & UQ::ScanType2)
        std::cout << "  type 2: " << HalfText(v.type2Category, v.type2Level, v.type2Name);
      if (e.types & UQ::ScanType1)
        std::cout << "  type 1: " << HalfText(v.type1Category, v.type1Level, v.type1Name);
    }
    std::cout << "\n";
  }
  return 0;
}

int RunVerify(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  std::vector<std::string> passed;
  try {
    CheckCacheFile(bytes, &passed);
  } catch (const ToolError& e) {
    for (const std::string& p : passed) std::cout << "  ok      " << p << "\n";
    std::cout << "  FAILED  " << e.what() << "\n";
    throw ToolError(path + ": " + e.what(), kExitFailedCheck);
  }
  for (const std::string& p : passed) std::cout << "  ok      " << p << "\n";
  const CacheFileView view = ReadCacheFile(path);  // the library's reader agrees
  std::cout << "  ok      the library reads " << view.entries.size() << " entries\n";
  const std::string name = os::FileNameOf(path);
  if ((name == "WScanCache" && !view.white) || (name == "BScanCache" && view.white)) {
    std::cout
        << "  FAILED  the magic does not fit the file name: the library deletes this file when it loads\n";
    throw ToolError(path + ": a " + (view.white ? "white" : "black") + " cache under the name " + name,
                    kExitFailedCheck);
  }
  std::cout << path << ": ok\n";
  return kExitOk;
}

}  // namespace

void AddCacheCommand(CLI::App& app, int* exitCode) {
  CLI::App* cache = app.add_subcommand("cache", "Read a cache file (WScanCache or BScanCache)");
  cache->require_subcommand(1);
  cache->footer(kExitCodesText);
  auto path = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  CLI::App* info = cache->add_subcommand("info", "The header, entry counts and distributions");
  info->add_option("file", *path, "The cache file")->required();
  info->add_flag("--json", *json, "One JSON object with the same figures");
  info->footer(kExitCodesText);
  info->callback([path, json, exitCode] { *exitCode = RunInfo(*path, *json); });
  CLI::App* dump = cache->add_subcommand("dump", "Every entry, by MD5");
  dump->add_option("file", *path, "The cache file")->required();
  dump->add_flag("--json", *json, "One JSON object per line and entry");
  dump->footer(kExitCodesText);
  dump->callback([path, json, exitCode] { *exitCode = RunDump(*path, *json); });
  CLI::App* verify =
      cache->add_subcommand("verify", "Check the file as the library's loader does; exit 1 on any fault");
  verify->add_option("file", *path, "The cache file")->required();
  verify->footer(kExitCodesText);
  verify->callback([path, exitCode] { *exitCode = RunVerify(*path); });
}

}  // namespace avcache
