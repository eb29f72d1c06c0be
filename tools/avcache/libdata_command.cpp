// `avcache libdata build|from-cache|show`: the hot and change library
// content ("BE01.data", "BD01.data"): a 128-byte header, white records
// (16-byte digests) and black records (54 bytes), in a data file container.
// Reading goes through the library's own parser.
#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "base/encoding.h"
#include "base/uqdatafile.h"
#include "base/uqhashcalc.h"
#include "byte_fields.h"
#include "cache/cachefile.h"
#include "cache/cachetable.h"
#include "cache/librarydata.h"
#include "commands.h"
#include "container_writer.h"
#include "file_io.h"
#include "text.h"

namespace avcache {
namespace {

// One black verdict in memory, with a single level. In the file a record has two level fields, one
// for each category, which makes 16 + 2 + 2 + 2 + 32 = 54 bytes; EncodeLibrary picks the field, so
// this struct must not be copied out as a block.
struct BlackRecord {
  uint8_t md5[16];
  uint16_t category;  // 2 or 3
  uint16_t level;     // 0-2 with category 3, 0-3 with category 2
  char name[32];      // ANSI, NUL-terminated, not empty
};

// The records in the order they are written: the whole white block first, then the black one.
struct Library {
  std::vector<std::array<uint8_t, 16>> white;
  std::vector<BlackRecord> black;
};

// Lays out header, white block and black block in one buffer, then fills the header from the
// finished body. Two white records and one black give a body of 2 * 16 + 54 = 86 bytes and a
// content of 128 + 86 = 214 bytes.
std::string EncodeLibrary(const Library& library) {
  const uint32_t whiteBytes = static_cast<uint32_t>(library.white.size() * UQ::kLibraryWhiteRecordSize);
  const uint32_t bodyLength =
      whiteBytes + static_cast<uint32_t>(library.black.size() * UQ::kLibraryBlackRecordSize);
  if (bodyLength == 0)
    throw ToolError("no records: the library refuses content without any", kExitFailedCheck);
  // The zero fill matters: header bytes that no line below sets, such as offsets 8 to 11 and
  // everything from 40 on, stay zero.
  std::string content(UQ::kLibraryHeaderSize + bodyLength, '\0');
  size_t at = UQ::kLibraryHeaderSize;
  for (const auto& md5 : library.white) {
    std::memcpy(&content[at], md5.data(), 16);
    at += UQ::kLibraryWhiteRecordSize;
  }
  for (const BlackRecord& r : library.black) {
    std::memcpy(&content[at], r.md5, 16);
    PutU16At(content, at + 16, r.category);
    // Exactly one of the two level fields can be nonzero. Category 3 with level 2 stores 2 at
    // offset 18 and 0 at offset 20; category 2 with level 2 stores them the other way round.
    PutU16At(content, at + 18, r.category == 3 ? r.level : 0);  // the level used with category 3
    PutU16At(content, at + 20, r.category == 2 ? r.level : 0);  // the level used with category 2
    std::memcpy(&content[at + 22], r.name, 32);
    at += UQ::kLibraryBlackRecordSize;
  }
  std::memcpy(&content[0], "dhva", 4);
  PutU32At(content, 4, UQ::kLibraryHeaderSize);
  PutU32At(content, 12, static_cast<uint32_t>(content.size()));
  PutU32At(content, 16, bodyLength);
  // The checksum covers the body alone, not the header, so it has to be computed after the last
  // record is in place.
  PutU32At(content, 20, UQ::UQHashCalcCrc32::Compute(content.data() + UQ::kLibraryHeaderSize, bodyLength));
  PutU32At(content, 24, static_cast<uint32_t>(library.white.size()));
  PutU32At(content, 28, UQ::kLibraryWhiteRecordSize);
  PutU32At(content, 32, static_cast<uint32_t>(library.black.size()));
  PutU32At(content, 36, UQ::kLibraryBlackRecordSize);
  return content;
}

std::array<uint8_t, 16> Md5Field(const std::string& text, const std::string& place) {
  std::array<uint8_t, 16> md5{};
  if (!ParseHex(text, md5.data(), 16))
    throw ToolError(place + ": \"" + text + "\" is not an MD5 of 32 hex digits", kExitFailedCheck);
  // Checked here so that the error names the list line; once written, such a record would hide the
  // ones behind it.
  if (std::all_of(md5.begin(), md5.end(), [](uint8_t b) { return b == 0; })) {
    throw ToolError(place + ": the all-zero MD5 would end the records", kExitFailedCheck);
  }
  return md5;
}

// A black list line: MD5, category (2 risk, 3 danger), level, name (the rest of the line, UTF-8).
BlackRecord BlackLine(const std::string& line, const std::string& place) {
  // The first three fields split at white space and getline takes what is left, so a name may
  // contain spaces. A field missing from the line stays empty, and an empty category fails the
  // check below.
  std::istringstream fields(line);
  std::string md5, category, level;
  fields >> md5 >> category >> level;
  std::string name;
  std::getline(fields, name);
  name = Trim(name);
  // Zeroed first, so the bytes after a short name, its terminating NUL included, are already in
  // place when the name is copied.
  BlackRecord r{};
  const auto digest = Md5Field(md5, place);
  std::memcpy(r.md5, digest.data(), 16);
  if (category != "2" && category != "3")
    throw ToolError(place + ": the category must be 2 (risk) or 3 (danger)", kExitFailedCheck);
  r.category = static_cast<uint16_t>(category[0] - '0');
  // The level range depends on the category, so the category has to be settled before the level is
  // parsed.
  const uint64_t maxLevel = r.category == 3 ? 2 : 3;
  try {
    r.level = static_cast<uint16_t>(ParseNumber(level, maxLevel, place + ": level"));
  } catch (const ToolError& e) {
    throw ToolError(e.what(), kExitFailedCheck);  // a line of the input, not an argument
  }
  // Verdict names are stored in the system ANSI code page, as the library reports them.
  const std::string ansi = UQ::WideToAnsi(UQ::Utf8ToWide(name));
  if (ansi.empty()) throw ToolError(place + ": a black record needs a name", kExitFailedCheck);
  // The limit counts bytes after conversion to the ANSI code page, not characters as typed; 31
  // leaves the last of the 32 bytes for the NUL.
  if (ansi.size() > 31)
    throw ToolError(place + ": the name \"" + name + "\" is longer than 31 bytes", kExitFailedCheck);
  std::memcpy(r.name, ansi.data(), ansi.size());
  return r;
}

// Values as typed on the command line, shared by build and from-cache. They stay text until
// WriteLibrary parses them, which is why the default key can be written in hex.
struct OutputOptions {
  std::string output, version = "1", magic = "Vexo", method = "3", key = "0x5A";
};

// The last step of both build and from-cache. Option parsing and encoding finish before the output
// is touched, so a bad number or an empty library leaves an existing file as it was.
void WriteLibrary(const Library& library, const OutputOptions& o) {
  ContainerFields fields;
  fields.magic = o.magic;
  fields.version = ParseNumber(o.version, 0xFFFFFFFFu, "--version");
  fields.method = static_cast<uint32_t>(ParseNumber(o.method, 3, "--method"));
  fields.key = static_cast<uint8_t>(ParseNumber(o.key, 0xFF, "--key"));
  WriteWholeFile(o.output, EncodeContainer(fields, EncodeLibrary(library)));
  ReportStream(o.output) << o.output << ": " << library.white.size() << " white and " << library.black.size()
                         << " black records, version " << fields.version << "\n";
}

struct BuildOptions {
  std::string white, black;
  OutputOptions out;
};

// Records keep the order of their lists, and nothing is merged: a digest listed twice is written
// twice, and one named in both lists lands in both blocks. The first bad line throws, before
// anything is written.
int RunBuild(const BuildOptions& o) {
  if (o.white.empty() && o.black.empty()) throw ToolError("name a --white or a --black list");
  Library library;
  if (!o.white.empty()) {
    ForEachListLine(o.white, [&](const std::string& line, const std::string& place) {
      library.white.push_back(Md5Field(line, place));
    });
  }
  if (!o.black.empty()) {
    ForEachListLine(o.black, [&](const std::string& line, const std::string& place) {
      library.black.push_back(BlackLine(line, place));
    });
  }
  WriteLibrary(library, o.out);
  return 0;
}

struct FromCacheOptions {
  std::vector<std::string> caches;
  // Used as a bit mask over the scan types, so 3 takes verdicts of both.
  unsigned scanType = UQ::ScanType2;
  OutputOptions out;
};

// Merges many machines' caches: a digest any machine found black is black
// (the most severe verdict wins, then the first seen); the others are white.
int RunFromCache(const FromCacheOptions& o) {
  // Used as a set; the value is always true. Keying by digest removes duplicates across the caches
  // and writes the records in ascending digest order, whatever order the caches are named in.
  std::map<std::array<uint8_t, 16>, bool> white;
  std::map<std::array<uint8_t, 16>, BlackRecord> black;
  for (const std::string& path : o.caches) {
    // Separates a file that cannot be opened from one that opens but is no valid cache, which the
    // check below reports with a different exit code.
    RequireReadable(path);
    UQ::CacheFileHeader header{};
    UQ::CacheFileBody body;
    UQ::CacheFileKind kind = UQ::CacheFileKind::kWhite;
    if (!UQ::ReadCacheFile(LibraryPathForm(path), &header, &body).ok() ||
        !UQ::CacheFileKindOf(header, &kind)) {
      throw ToolError(path + ": not a cache file the library reads (see avcache cache verify)",
                      kExitFailedCheck);
    }
    if (kind == UQ::CacheFileKind::kWhite) {
      UQ::CacheTable<UQ::WhiteCacheEntry> table;
      if (!UQ::ReadWhiteTable(body.data(), body.size(), &table).ok())
        throw ToolError(path + ": the table does not load", kExitFailedCheck);
      for (auto& item : table) {
        // One shared bit is enough: with scan type 3, an entry that is white for only one of the
        // types is still taken.
        if (item.second.types.Load() & o.scanType) {
          std::array<uint8_t, 16> key;
          std::memcpy(key.data(), item.first.bytes, 16);
          white[key] = true;
        }
      }
    } else {
      UQ::CacheTable<UQ::BlackCacheEntry> table;
      if (!UQ::ReadBlackTable(body.data(), body.size(), &table).ok())
        throw ToolError(path + ": the table does not load", kExitFailedCheck);
      for (auto& item : table) {
        const UQ::BlackCacheEntry& e = item.second;
        // An entry can hold a verdict for each scan type, but a record has room for one. Type 2 is
        // preferred: with scan type 3 and both bits set, the type 2 category, level and name are
        // used and the type 1 verdict is not looked at.
        const bool two = (o.scanType & UQ::ScanType2) && (e.types.Load() & UQ::ScanType2);
        const bool one = !two && (o.scanType & UQ::ScanType1) && (e.types.Load() & UQ::ScanType1);
        if (!two && !one) continue;
        BlackRecord r{};
        std::memcpy(r.md5, item.first.bytes, 16);
        r.category = two ? e.type2Category : e.type1Category;
        r.level = two ? e.type2Level : e.type1Level;
        std::memcpy(r.name, two ? e.type2Name : e.type1Name, 32);
        // The name comes from a file, so its end is forced here before it is treated as a string.
        r.name[31] = 0;
        // The same limits BlackLine puts on a list line. Skipping one entry keeps the records
        // after it readable.
        if ((r.category != 2 && r.category != 3) || r.name[0] == 0 || r.level > (r.category == 3 ? 2 : 3)) {
          continue;  // a record the library's parser would stop at
        }
        std::array<uint8_t, 16> key;
        std::memcpy(key.data(), r.md5, 16);
        auto found = black.find(key);
        // Only the category is compared. A category 2 record gives way to a later category 3 one,
        // but between two of category 3 the first stays, even if its level is 0 and the later
        // one's is 2.
        if (found == black.end() || found->second.category < r.category) black[key] = r;
      }
    }
  }
  Library library;
  for (const auto& w : white) {
    // Filtered only after all caches are read, because a digest that is white in the first cache
    // may be black in the last.
    if (black.count(w.first) == 0) library.white.push_back(w.first);
  }
  for (const auto& b : black) library.black.push_back(b.second);
  WriteLibrary(library, o.out);
  return 0;
}

int RunShow(const std::string& path) {
  UQ::UQDataFile data;
  LoadContainer(path, &data);
  std::vector<UQ::LibraryRecord> records;
  if (!UQ::ParseLibraryRecords(data.GetContent(), &records).ok()) {
    throw ToolError(path + ": the content breaks a header rule of the library content", kExitFailedCheck);
  }
  // Counts the records the parser returned, not the counts stored in the header.
  std::cout << path << ": version " << static_cast<uint32_t>(data.GetVersion()) << ", " << records.size()
            << " records the library reads\n";
  for (const UQ::LibraryRecord& r : records) {
    std::cout << HexOf(r.key.bytes, 16) << "  ";
    if (r.category == 1) {
      std::cout << "white\n";
    } else {
      std::cout << (r.category == 2 ? "risk" : "danger") << " level " << r.level << " \""
                << FieldText(r.name, 32) << "\"\n";
    }
  }
  return 0;
}

// The options are bound to the fields of `o` by reference and filled when the command line is
// parsed, so `o` has to outlive this call.
void AddOutputOptions(CLI::App* command, OutputOptions& o) {
  command
      ->add_option("-o,--output", o.output,
                   "The container to write (BE01.data or BD01.data; - for standard output)")
      ->required();
  command->add_option("--version", o.version,
                      "The library's version; the cache merges only newer ones (default 1)");
  command->add_option("--magic", o.magic, "Container magic (default Vexo)");
  command->add_option("--method", o.method, "Container method 0 to 3 (default 3)");
  command->add_option("--key", o.key, "Container key byte (default 0x5A)");
}

}  // namespace

void AddLibdataCommand(CLI::App& app, int* exitCode) {
  CLI::App* libdata = AddCommandGroup(app, "libdata", "Make and read the hot and change library files");

  // Parsing happens after this function has returned. The callback's copy of the shared pointer
  // keeps the options alive until then; a local struct would leave the bound references dangling.
  auto build = std::make_shared<BuildOptions>();
  CLI::App* buildCommand = libdata->add_subcommand("build", "A library from text lists");
  buildCommand->add_option("--white", build->white, "Lines of one MD5 each");
  buildCommand->add_option("--black", build->black, "Lines \"MD5 category level name\" (category 2 or 3)");
  AddOutputOptions(buildCommand, build->out);
  buildCommand->footer(kExitCodesText);
  // Runs inside app.parse, so `exitCode` must still be valid then; a ToolError thrown by the
  // command passes through the parser to main.
  buildCommand->callback([build, exitCode] { *exitCode = RunBuild(*build); });

  auto fromCache = std::make_shared<FromCacheOptions>();
  CLI::App* fromCacheCommand =
      libdata->add_subcommand("from-cache", "One library from the verdicts of many caches");
  fromCacheCommand->add_option("caches", fromCache->caches, "WScanCache and BScanCache files")->required();
  fromCacheCommand
      ->add_option("--scan-type", fromCache->scanType,
                   "Which scan type's verdicts to take: 1, 2 (default) or 3")
      ->check(CLI::Range(1u, 3u));
  AddOutputOptions(fromCacheCommand, fromCache->out);
  fromCacheCommand->footer(kExitCodesText);
  fromCacheCommand->callback([fromCache, exitCode] { *exitCode = RunFromCache(*fromCache); });

  AddFileCommand(libdata, "show", "The records the library reads from a library file",
                 "BE01.data or BD01.data", RunShow, exitCode);
}

}  // namespace avcache
