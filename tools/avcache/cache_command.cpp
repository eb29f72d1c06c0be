// `avcache cache info|dump|verify`: a white or black cache file, read once
// and handed to the library's own checks and table reader. `verify` shows
// the checks that passed and names the one that fails, with the values the
// library found.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "cache/cachefile.h"
#include "cache/cachetable.h"
#include "commands.h"
#include "file_io.h"
#include "platform/tool/tool_platform.h"
#include "text.h"

namespace avcache {
namespace {

// Takes 64 bits because the values of a failed check come in that width; the cast keeps the low
// 32. "0x", eight digits and the terminator make 11 bytes, so 16 are enough.
std::string Hex32(uint64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(value));
  return text;
}

// The four magic bytes carry no terminator, so the length has to be given.
std::string MagicText(const uint8_t* magic) { return std::string(reinterpret_cast<const char*>(magic), 4); }

// One entry as the tools show it; both kinds share the head.
struct EntryView {
  std::string md5;
  uint32_t types = 0, hitCount = 0, lastHitTime = 0;
  bool black = false;
  // Copied for black entries only and zeroed for white ones. Which half may be read depends on the
  // ScanType1 and ScanType2 bits of `types`.
  UQ::BlackCacheEntry verdicts{};
};

struct CacheFileView {
  // Means something only once the header and body checks have passed; until then it keeps this
  // default, whatever the file is.
  bool white = false;  // by magic
  UQ::CacheFileHeader header{};
  std::vector<EntryView> entries;
};

// What the table check that failed found, after "the table does not check out: ".
std::string TableCheckText(const UQ::CacheFileCheck& c) {
  using Id = UQ::CacheFileCheckId;
  const auto n = [](uint64_t value) { return std::to_string(value); };
  // The roles of `found`, `expected` and `at` change with the id, so each case words its own. For
  // kGroupCount with at 2, found 5 and expected 4 the text is "group 2 counts 5 entries, its
  // bitmap 4".
  switch (c.id) {
    case Id::kTableMagic:
      return "its magic is " + Hex32(c.found) + ", not " + Hex32(c.expected);
    case Id::kBucketCount:
      return "its bucket count " + n(c.found) + " is not a power of two";
    case Id::kTableLoad:
      return n(c.found) + " entries are more than its buckets may hold (" + n(c.expected) + ")";
    case Id::kTableLength:
      return "its counts make a body of " + n(c.expected) + " bytes, it has " + n(c.found);
    case Id::kGroupCount:
      return "group " + n(c.at) + " counts " + n(c.found) + " entries, its bitmap " + n(c.expected);
    case Id::kBucketPastEnd:
      return "group " + n(c.at) + " marks a bucket past the table's " + n(c.expected);
    case Id::kItemCount:
      return "its groups count " + n(c.found) + " entries, its counts " + n(c.expected);
    case Id::kZeroKey:
      return "a key is all zero";
    case Id::kKeyUnreachable:
      return "the key in bucket " + n(c.at) + " is not where a lookup finds it";
    case Id::kKeyTwice:
      return "the key in bucket " + n(c.at) + " is there twice";
    case Id::kProbeSteps:
      return "finding its keys takes more than " + n(c.expected) + " probe steps";
    default:
      return "its bytes end early";
  }
}

// The failed check as `verify` shows it and the error names it, with the
// values found. `header` holds the header's fields as far as the file goes.
std::string FailedCheckText(const UQ::CacheFileCheck& c, const UQ::CacheFileHeader& header) {
  using Id = UQ::CacheFileCheckId;
  const auto n = [](uint64_t value) { return std::to_string(value); };
  // Header and body ids are worded here and every other id falls through to TableCheckText, so a
  // new header check needs its own case or it would be reported as a table fault.
  switch (c.id) {
    case Id::kHeaderCutShort:
    case Id::kHeaderIncomplete:
      return "header: the file is " + n(c.found) + " bytes, shorter than the " + n(c.expected) +
             "-byte header";
    case Id::kMagic:
      // The magic found may be any four bytes, so it goes through HexOf, while the two expected
      // ones are shown as text.
      return "magic: \"" + HexOf(header.magic, 4) + "\" is neither \"" +
             MagicText(UQ::CacheFileMagic(UQ::CacheFileKind::kWhite)) + "\" nor \"" +
             MagicText(UQ::CacheFileMagic(UQ::CacheFileKind::kBlack)) + "\"";
    case Id::kFormatVersion:
      return "version: " + n(c.found) + " where " + n(c.expected) + " is required";
    // A range check: `lowest` is the lower bound and `expected` serves as the upper one.
    case Id::kBodyLength:
      return "body length: " + n(c.found) + " is outside " + n(c.lowest) + " to " + n(c.expected);
    case Id::kFileSize:
      return "body: the header announces " + n(c.expected) + " bytes, the file holds " + n(c.found);
    case Id::kBodyCrc:
      return "body CRC: the body's CRC-32 is " + Hex32(c.found) + ", the header says " + Hex32(c.expected);
    default:
      return "body: the table does not check out: " + TableCheckText(c);
  }
}

// The "ok" lines of the checks before `failed` (all of them when it passed),
// in the reader's order, with the values the file holds.
std::vector<std::string> PassedCheckLines(const UQ::CacheFileCheck& failed,
                                          const UQ::CacheFileHeader& header) {
  using Id = UQ::CacheFileCheckId;
  // Compares enumerators by value, so it holds only while the ids are declared in the order the
  // checks run. With kBodyLength failed, the magic and version lines appear and those for the
  // length, the CRC and the table do not.
  const auto before = [&failed](Id id) { return failed.passed() || id < failed.id; };
  std::vector<std::string> lines;
  if (before(Id::kMagic)) lines.push_back("magic \"" + MagicText(header.magic) + "\"");
  if (before(Id::kFormatVersion)) lines.push_back("format version " + std::to_string(header.version));
  if (before(Id::kBodyLength)) lines.push_back("body length " + std::to_string(header.bodyLength));
  if (before(Id::kBodyCrc)) lines.push_back("body CRC-32 " + Hex32(header.bodyCrc) + " matches");
  if (failed.passed()) lines.push_back("body table consistent");  // the table's checks come last
  return lines;
}

// Does nothing, but has to exist: Collect tests `black` at run time, so its call to CopyVerdicts
// is compiled for the white table too.
void CopyVerdicts(const UQ::WhiteCacheEntry&, EntryView*) {}
void CopyVerdicts(const UQ::BlackCacheEntry& entry, EntryView* view) { view->verdicts = entry; }

// Appends a plain copy of each entry to `out` and leaves the table empty. `black` must agree with
// the entry type of `Table`, since it decides whether the verdicts are copied and how the entry is
// shown later.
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

// The file as the library reads it, from its bytes read once: the header
// and body checks of the library's reader, then its table reader. The first
// check that fails goes to `*failed` (and the view is then incomplete);
// out of memory throws.
CacheFileView ViewCacheFile(const std::string& path, const std::string& bytes, UQ::CacheFileCheck* failed) {
  CacheFileView view;
  UQ::CacheFileInMemory file;
  *failed = UQ::CheckCacheFileBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &file);
  // Copied before the result is looked at, because the texts for passed and failed checks quote
  // the header's values even when the file is rejected.
  view.header = file.header;
  if (!failed->passed()) return view;
  view.white = file.kind == UQ::CacheFileKind::kWhite;
  UQ::Status read;
  if (view.white) {
    UQ::CacheTable<UQ::WhiteCacheEntry> table;
    // A fault in the table lands in the same `failed` as the header checks, so callers have one
    // place to look. Collect then runs even after a failed read, which is why the entries count
    // only when `failed` has passed.
    read = UQ::ReadWhiteTable(file.body, file.bodyLength, &table, failed);
    Collect(table, false, &view.entries);
  } else {
    UQ::CacheTable<UQ::BlackCacheEntry> table;
    read = UQ::ReadBlackTable(file.body, file.bodyLength, &table, failed);
    Collect(table, true, &view.entries);
  }
  // A read that fails without naming a check has nothing to do with the file's contents, so it
  // cannot be returned through `failed` and is thrown here.
  if (!read.ok() && failed->passed()) {
    throw ToolError("the library cannot build the table of " + path, kExitFailedCheck);  // no memory
  }
  // Puts the entries in a fixed order that does not depend on their places in the table, so dumps
  // of equal contents can be compared line by line.
  std::sort(view.entries.begin(), view.entries.end(),
            [](const EntryView& a, const EntryView& b) { return a.md5 < b.md5; });
  return view;
}

// Every failure names the file.
CacheFileView ReadCacheFile(const std::string& path) {
  UQ::CacheFileCheck failed;
  // RunVerify calls ViewCacheFile itself instead of coming through here, because it prints the
  // passed checks before it throws.
  const CacheFileView view = ViewCacheFile(path, ReadWholeFile(path), &failed);
  if (!failed.passed()) {
    throw ToolError(path + ": " + FailedCheckText(failed, view.header), kExitFailedCheck);
  }
  return view;
}

// The civil date of the proleptic Gregorian calendar, computed rather than
// asked of the C library, whose UTC conversion differs between systems (and
// is not thread-safe on some).
std::string TimeText(uint32_t seconds) {
  // Counting from 1 March puts the leap day at the end of the year. A 32-bit time gives at most
  // 49710 days, so `z` is never negative and plain division is enough below. Example: 951782400
  // seconds are 11016 days, and z is 730484.
  const int64_t z = seconds / 86400 + 719468;  // days since 0000-03-01
  const uint32_t inDay = seconds % 86400;
  // The calendar repeats every 400 years, which are 146097 days. In the example era is 4 and
  // dayOfEra 146096, the last day of its era.
  const int64_t era = z / 146097;
  const int64_t dayOfEra = z - era * 146097;
  // Takes out the leap days passed so far so that dividing by 365 gives the year. The last term
  // matters only on the era's final day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where
  // 146000 would give 400.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // From March on, month lengths repeat 31, 30, 31, 30, 31, which is 153 days per five months. Day
  // 365 gives (1825 + 2) / 153 = 11, and the day of the month is 365 - 337 + 1 = 29.
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  // Turns March-based months 0 to 11 into 3 to 12, then 1 and 2; 11 becomes February.
  const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  // January and February belong to the next civil year: 399 + 1600 + 1 makes the example
  // 2000-02-29.
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02u:%02u:%02u UTC", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), inDay / 3600, inDay / 60 % 60,
                inDay % 60);
  return text;
}

// A verdict name of a cache file: ANSI bytes, shown as UTF-8.
std::string NameText(const char* field) { return os::AnsiToUtf8(FieldText(field, 32)); }

// One scan type's half of a black verdict. Category 3 with level 2 and an empty name reads "danger
// level 2"; a category other than 2 or 3 is shown by its number.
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
  // Holds only the combinations that occur, whereas `ages` and `hits` keep a slot for each range,
  // zero or not.
  std::map<std::string, size_t> byType;
  size_t ages[5] = {};
  size_t hits[4] = {};
  std::vector<std::pair<std::string, size_t>> topNames;  // black files only, at most 10
};

// Indexed by the slots of `ages`, as kHitNames is by those of `hits`; the order here must match
// the slot numbers FiguresOf computes.
const char* const kAgeNames[] = {"in the future", "under 1 day", "1 to 7 days", "8 to 30 days",
                                 "over 30 days"};
const char* const kHitNames[] = {"1 hit", "2 to 9", "10 to 99", "100 or more"};

CacheFileFigures FiguresOf(const CacheFileView& view) {
  CacheFileFigures f;
  // Read once, so that all entries are aged against the same moment.
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  std::map<std::string, size_t> names;
  for (const EntryView& e : view.entries) {
    // Only the two low bits choose the group; other bits in `types` do not affect it.
    const uint32_t t = e.types & 3;
    f.byType[t == 3 ? "types 1 and 2" : t == 2 ? "type 2 only" : t == 1 ? "type 1 only" : "no type bit"]++;
    // Has to come before the subtraction, which is unsigned and would turn a future time into a
    // huge age.
    if (e.lastHitTime > now) {
      f.ages[0]++;
    } else {
      // Whole days, rounded down: 700000 seconds are 8 days and go to slot 3, "8 to 30 days",
      // while 7 days and 23 hours still count as 7.
      const uint32_t days = (now - e.lastHitTime) / 86400;
      f.ages[days < 1 ? 1 : days <= 7 ? 2 : days <= 30 ? 3 : 4]++;
    }
    // A hit count of 0 shares the first slot with 1.
    f.hits[e.hitCount <= 1 ? 0 : e.hitCount < 10 ? 1 : e.hitCount < 100 ? 2 : 3]++;
    if (e.black) {
      // An entry with both bits counts once for each half, so these counts can add up to more than
      // the number of entries. Empty names are counted together under the empty string.
      if (e.types & UQ::ScanType2) names[NameText(e.verdicts.type2Name)]++;
      if (e.types & UQ::ScanType1) names[NameText(e.verdicts.type1Name)]++;
    }
  }
  f.topNames.assign(names.begin(), names.end());
  // The names arrive in map order, and the stable sort keeps that order among equal counts, so
  // which names make the cut at ten does not vary between runs.
  std::stable_sort(f.topNames.begin(), f.topNames.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (f.topNames.size() > 10) f.topNames.resize(10);
  return f;
}

nlohmann::json InfoJson(const std::string& path, const CacheFileView& view, const CacheFileFigures& f) {
  const UQ::CacheFileHeader& h = view.header;
  nlohmann::json object = {{"file", path},
                           {"kind", view.white ? "white" : "black"},
                           {"magic", MagicText(h.magic)},
                           {"format_version", h.version},
                           {"body_length", h.bodyLength},
                           {"body_crc", Hex32(h.bodyCrc)},
                           {"hot_version", h.hotVersion},
                           {"change_version", h.changeVersion},
                           {"entries", view.entries.size()}};
  object["by_scan_type"] = f.byType;
  // The JSON library keeps object keys sorted, so the ranges appear in alphabetical order there
  // and not in the order of kAgeNames.
  for (int i = 0; i < 5; ++i) object["by_age"][kAgeNames[i]] = f.ages[i];
  for (int i = 0; i < 4; ++i) object["by_hit_count"][kHitNames[i]] = f.hits[i];
  if (!view.white) {
    // Created before the loop so that a black file without verdicts gives an empty array; a white
    // file has no such key at all.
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
    // A path or name that is not valid UTF-8 would make dump() throw; the replace handler puts a
    // substitute character there instead. The indent of -1 keeps the object on one line.
    std::cout << InfoJson(path, view, f).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << "\n";
    return 0;
  }
  const UQ::CacheFileHeader& h = view.header;
  std::cout << path << ": " << (view.white ? "white" : "black") << " cache file\n"
            << "  magic             \"" << MagicText(h.magic) << "\"\n"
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
    // An empty name gets a placeholder only in this text form; the JSON keeps the empty string.
    for (const auto& n : f.topNames)
      std::cout << "    " << n.second << "  " << (n.first.empty() ? "(no name)" : n.first) << "\n";
  }
  return 0;
}

int RunDump(const std::string& path, bool json) {
  // The whole file is checked and collected before the first line is printed, so a damaged file
  // yields an error and no partial dump.
  const CacheFileView view = ReadCacheFile(path);
  for (const EntryView& e : view.entries) {
    if (json) {
      // The last hit stays in raw seconds here, while the text form below prints it as a UTC date.
      nlohmann::json object = {
          {"md5", e.md5}, {"types", e.types}, {"hits", e.hitCount}, {"last_hit", e.lastHitTime}};
      if (e.black) {
        const UQ::BlackCacheEntry& v = e.verdicts;
        // The key is left out when the bit is not set, so a reader can tell a missing verdict from
        // one whose fields are zero.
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
  UQ::CacheFileCheck failed;
  const CacheFileView view = ViewCacheFile(path, ReadWholeFile(path), &failed);
  // Printed before the failure is raised, so the output shows how far the file got.
  for (const std::string& p : PassedCheckLines(failed, view.header)) std::cout << "  ok      " << p << "\n";
  if (!failed.passed()) {
    const std::string what = FailedCheckText(failed, view.header);
    std::cout << "  FAILED  " << what << "\n";
    throw ToolError(path + ": " + what, kExitFailedCheck);
  }
  std::cout << "  ok      the library reads " << view.entries.size() << " entries\n";
  const std::string name = os::FileNameOf(path);
  // Only these two exact names are tied to a kind; a copy under another name passes with either
  // magic.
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
  CLI::App* cache = AddCommandGroup(app, "cache", "Read a cache file (WScanCache or BScanCache)");
  // The callbacks run at parse time, after this function has returned, so the flag lives on the
  // heap and the lambdas that hold it keep it alive. `info` and `dump` can share it because the
  // group requires exactly one subcommand.
  auto json = std::make_shared<bool>(false);
  AddFileCommand(
      cache, "info", "The header, entry counts and distributions", "The cache file",
      [json](const std::string& path) { return RunInfo(path, *json); }, exitCode)
      ->add_flag("--json", *json, "One JSON object with the same figures");
  AddFileCommand(
      cache, "dump", "Every entry, by MD5", "The cache file",
      [json](const std::string& path) { return RunDump(path, *json); }, exitCode)
      ->add_flag("--json", *json, "One JSON object per line and entry");
  AddFileCommand(cache, "verify", "Check the file as the library's loader does; exit 1 on any fault",
                 "The cache file", RunVerify, exitCode);
}

}  // namespace avcache
