// Writes the seed corpus of every fuzz target: <out>/<target>/<n>, built
// with the test producers (data files, rule documents, library content) and
// the library's own cache-file writer. Usage: uqavcache_fuzz_seeds OUTDIR
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cache/cachefile.h"
#include "cache/uqavcacheimpl.h"
#include "fuzz_support.h"
#include "support/datafile_producer.h"
#include "support/library_producer.h"
#include "support/rule_document.h"

namespace {

using namespace UQ;
using Digest = std::array<uint8_t, 16>;

// Set by main before the first seed function runs; Emit builds its folder names from it.
std::string g_out;

// Writes seeds[i] to g_out/target/seed-i. mkdir makes one level, so g_out must exist by then; its
// result is ignored, so a folder left from an earlier run is simply reused.
void Emit(const std::string& target, const std::vector<std::string>& seeds) {
  const std::string folder = g_out + "/" + target;
  mkdir(folder.c_str(), 0755);
  for (size_t i = 0; i < seeds.size(); ++i) {
    Fuzz::WriteWholeFile(folder + "/seed-" + std::to_string(i), seeds[i]);
  }
}

// The count constructor keeps a zero byte, which a string made from a C literal would lose; many
// seeds start with Byte(0).
std::string Byte(int b) { return std::string(1, char(b)); }
// Low byte first, whatever the machine's byte order: 0x4e2d becomes 2d 4e. Bits above the
// sixteenth are dropped, so a length written this way must stay below 65536.
std::string Le16(size_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string Le32(uint32_t v) {
  return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// Byte i is n * 17 + i modulo 256, so DigestOf(1) runs from 0x11 to 0x20. Different n give
// different digests, and none is all zero, which the host interface reserves for "no digest
// known".
Digest DigestOf(uint8_t n) {
  Digest d{};
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(n * 17 + i);
  return d;
}
// Two lowercase digits a byte, high half first, 32 in all; DigestOf(1) starts "1112".
std::string Hex(const Digest& d) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// A host script for ScriptedFileInfo: the digest, a name, a path and answer
// bytes. Texts use alphabet bytes below 0x80 (see ConsumeWideText), which
// FuzzedDataProvider reads from the script's end; lengths come from there too.
std::string HostScript(const Digest& digest, uint8_t answers) {
  // The script is 26 bytes: 16 of digest, the answers, their complement (0x5B is followed by
  // 0xA4), and eight 0x01 bytes at the end.
  std::string front(reinterpret_cast<const char*>(digest.data()), digest.size());
  front += Byte(answers);
  front += Byte(~answers & 0xFF);
  return front + std::string(8, '\x01');
}

// Makes two seeds for each method from 0 to 3, then one whose length field is 10 although the
// content is much longer.
void DataFileSeeds() {
  std::vector<std::string> seeds;
  const std::string content = "<Root><CacheExpired><ValidDuration>7</ValidDuration></CacheExpired></Root>";
  for (uint32_t method = 0; method <= 3; ++method) {
    Test::DataFileFields fields;
    fields.method = method;
    fields.version = 0x0102030405060708ull + method;
    seeds.push_back(Byte(0) + Test::EncodeDataFile(fields, content));
    fields.magic = "HLKB";
    fields.contentLength = 0;
    // The shift binds before the or, so method 3 gives the flags byte 7. The changed magic and
    // length do not reach the next round, because fields is built anew there.
    seeds.push_back(Byte(1 | method << 1) + Test::EncodeDataFile(fields, content));
  }
  Test::DataFileFields shortLength;
  shortLength.contentLength = 10;
  seeds.push_back(Byte(0) + Test::EncodeDataFile(shortLength, content));
  Emit("datafile", seeds);
}

// The two contents overlap on purpose-built digests: 1 is in the first list of hot and the second
// list of change, and 3 the other way round, so a merge meets the same digest on both sides.
void LibrarySeeds() {
  const std::string hot = Test::LibraryContent(
      {DigestOf(1), DigestOf(2)}, {{DigestOf(3), 3, 1, 0, "Trojan.A"}, {DigestOf(4), 2, 0, 3, "Risk.B"}});
  const std::string change = Test::LibraryContent(
      {DigestOf(3)}, {{DigestOf(1), 3, 2, 0, "Worm.C"}, {DigestOf(5), 2, 0, 1, "Adware"}});
  std::vector<std::string> seeds;
  const uint32_t versions[][4] = {{5, 7, 0, 0}, {7, 5, 0, 0}, {6, 6, 1, 1}, {9, 8, 9, 1}};
  for (const auto& v : versions) {
    // Nineteen bytes come before the contents. The length of hot marks where change begins; change
    // needs none, as it runs to the end of the seed.
    std::string fixed = Byte(4) + Le32(v[0]) + Le32(v[1]) + Le32(v[2]) + Le32(v[3]) + Le16(hot.size());
    seeds.push_back(fixed + hot + change);
  }
  Emit("library_merge", seeds);
}

// Fills both caches through scripted files, has the library write each one out, and turns the
// bytes read back into seeds. Digests 1 to 8 are given to the white cache and 5 to 12 to the black
// one, so 5 to 8 go to both.
void CacheFileSeeds() {
  UQAvCacheImpl cache;
  for (uint8_t n = 1; n <= 12; ++n) {
    // Must be a named variable that outlives input: FuzzedDataProvider keeps a pointer into these
    // bytes and does not copy them.
    std::string script = HostScript(DigestOf(n), 0);
    FuzzedDataProvider input(reinterpret_cast<const uint8_t*>(script.data()), script.size());
    Fuzz::ScriptedFileInfo file(input);
    MatchResult verdict{};
    verdict.category = n % 2 ? kCategoryDanger : kCategoryRisk;
    verdict.level = 1;
    std::snprintf(verdict.name, sizeof(verdict.name), "Name.%u", unsigned(n));
    // Cycles through the masks: n = 1 gives ScanType1, 2 gives ScanType2, 3 gives both.
    const uint32_t types = n % 3 == 0 ? ScanType1 | ScanType2 : (n % 3 == 1 ? ScanType1 : ScanType2);
    if (n <= 8) cache.SetWhiteCacheItem(&file, types, &verdict);
    if (n >= 5) cache.SetBlackCacheItem(&file, types, &verdict);
  }
  CacheFileHeader header{};
  header.hotVersion = 3;
  header.changeVersion = 4;
  std::vector<std::string> seeds;
  const std::string path = Fuzz::ScratchPath("seed-cache");
  // Kind 0 is the white cache, 1 the black. Both are written to the same path, so the file has to
  // be read back before the next round.
  for (int kind = 0; kind < 2; ++kind) {
    const bool written =
        kind == 0 ? WriteCacheFile(cache.whiteCacheForTesting(), Fuzz::LibraryPath(path), header).ok()
                  : WriteCacheFile(cache.blackCacheForTesting(), Fuzz::LibraryPath(path), header).ok();
    if (!written) continue;
    std::string file;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) file.append(buffer, n);
      std::fclose(f);
    }
    // Bit 2 of the flags byte carries the kind, so the black cache's three seeds start with 4, 5
    // and 7. The third leaves out the file header and holds just what follows it.
    seeds.push_back(Byte(0 | kind << 2) + file);
    seeds.push_back(Byte(1 | kind << 2) + file);
    seeds.push_back(Byte(3 | kind << 2) + file.substr(kCacheFileHeaderSize));
  }
  cache.ClearCaches();
  Emit("cache_file", seeds);
}

// Shared by RuleSeeds and XmlSeeds. DigestOf(2) is on the white list of the first document and the
// black list of the second, which also changes the section order.
std::vector<std::string> RuleDocuments() {
  const Digest black = DigestOf(1);
  const Digest white = DigestOf(2);
  std::vector<std::string> documents;
  documents.push_back(Test::RuleDocument()
                          .AddRule({{"exp", "s && !n"}, {"sec", "3"}, {"dan", "1"}, {"name", "Rule.A"}},
                                   {"s|Signatur|Vendor A", "n|FileName|a.exe"})
                          .AddRule({{"exp", "(p || m) && s"}, {"sec", "2"}, {"rsk", "2"}, {"name", "Rule.B"}},
                                   {"p|FilePath|c:\\temp\\a.exe", "m|SignaturMS", "s|Signatur|Vendor B"})
                          .AddBlack({{"md5", Hex(black)}, {"sec", "3"}, {"dan", "2"}, {"name", "Trojan.X"}})
                          .AddWhite({{"md5", Hex(white)}})
                          .Text());
  documents.push_back(
      Test::RuleDocument()
          .AddRule({{"exp", "a"}, {"sec", "1"}}, {"a|FileName|x.dll"})
          .AddBlack({{"md5", Hex(white)}, {"sec", "2"}, {"rsk", "1"}, {"name", "Risk.Y"}})
          .SetSectionOrder({Test::RuleDocument::Section::kWhite, Test::RuleDocument::Section::kRule,
                            Test::RuleDocument::Section::kBlack})
          .Text());
  return documents;
}

// Pairs both documents with digests 1 to 3: in the first document these are black, white and
// unlisted.
void RuleSeeds() {
  std::vector<std::string> seeds;
  const std::vector<std::string> documents = RuleDocuments();
  for (size_t i = 0; i < documents.size(); ++i) {
    for (uint8_t n = 1; n <= 3; ++n) {
      const std::string script = HostScript(DigestOf(n), uint8_t(0x5A + n));
      seeds.push_back(Le16(script.size()) + script + documents[i]);
      // The script's 26 bytes leave the top bit of the length free, so it serves as a flag: the
      // prefix is 1A 80 here and 1A 00 above.
      seeds.push_back(Le16(script.size() | 0x8000) + script + documents[i]);
    }
  }
  Emit("rules", seeds);
}

// Stores each expression in two layouts, one with bare answer bytes and one with a whole host
// script. Some are broken on purpose, such as "a &&", "a & b" and the unclosed "(a || b".
void ExpressionSeeds() {
  const char* expressions[] = {"a && b",
                               "a || b && !c || (d && e) || f || g",
                               "!(a || b) && c",
                               "((a))",
                               "a || !b && c || d",
                               "a &&",
                               "a & b",
                               "x1 || (y2 && !z3)",
                               "!!!a",
                               "a || b || c || d || e",
                               "(a || b"};
  std::vector<std::string> seeds;
  uint8_t answers = 0x35;
  for (const char* expression : expressions) {
    seeds.push_back(Byte(2) + Byte(answers) + Byte(answers ^ 0xFF) + Byte(0) + expression);
    const std::string host = HostScript(DigestOf(answers), answers);
    // One byte is enough for the length, as a host script is 26 bytes.
    seeds.push_back(Byte(int(host.size())) + host + Byte(2) + expression);
    // Varies the answers from one expression to the next, wrapping at 256: 0x35 is 53, and 53 * 7
    // + 3 = 374 leaves 118, or 0x76.
    answers = uint8_t(answers * 7 + 3);
  }
  std::string wide;
  // Goes through Le16 so that the units are little-endian on any machine; 'a' becomes 61 00.
  for (const char16_t c : std::u16string(u"a && \u221a || b")) wide += Le16(c);
  seeds.push_back(Byte(1) + Byte(0x0F) + Byte(1) + wide);
  Emit("expression", seeds);
}

// Also used by XmlSeeds. 4294967296 is 2^32, one more than 32 unsigned bits can hold. The
// parentheses show that the adjacent literals form one element.
const char* const kConfigDocuments[] = {
    ("<Root><CacheExpired><ValidDuration>30</ValidDuration><MaxSize>10</MaxSize>"
     "<ReserveRate>80</ReserveRate><BaseValue>2</BaseValue></CacheExpired></Root>"),
    "<Root><CacheExpired><MaxSize>4294967296</MaxSize></CacheExpired></Root>",
    "<Root><Other/><CacheExpired/></Root>",
};

void CacheConfigSeeds() {
  std::vector<std::string> seeds;
  int flags = 0;
  for (const char* document : kConfigDocuments) {
    // The first byte alternates 0, 1, 0 over the three documents; 24 bytes of numbers follow, then
    // the text.
    seeds.push_back(Byte(flags++ & 1) + Le32(1) + Le32(0) + Le32(0) + Le32(0) + Le32(1700000000) + Le32(0) +
                    document);
  }
  Emit("cache_config", seeds);
}

// Also used by XmlSeeds. The last level, 2147483648, is one above the largest signed 32-bit value
// and has a space and a plus sign in front.
const char* const kLogDocuments[] = {
    (R"(<Root><Global LogLevel="3" LogToFile="0"><Exe Name="fuzz_log_config" LogLevel="4" LogToFile="1">)"
     R"(<Module Name="fuzz_log_config" LogLevel="5"/></Exe></Global></Root>)"),
    (R"(<Root><Global LogLevel="5"/><Global LogLevel="-1"><Exe Name="FUZZ_LOG_CONFIG"><Module Name="other"/>)"
     R"(<Module Name="fuzz_log_config" LogToFile="1"/></Exe></Global></Root>)"),
    R"(<Root><Global LogLevel=" +2147483648"><Exe Name="x"/></Global></Root>)",
};

// These seeds have no flags byte: the document is the whole input.
void LogConfigSeeds() {
  Emit("log_config", std::vector<std::string>(std::begin(kLogDocuments), std::end(kLogDocuments)));
}

// The first byte is the flags byte of the XML target: 0 parses the text from memory, 1 loads it
// through a file, which the configuration documents do.
void XmlSeeds() {
  std::vector<std::string> seeds;
  for (const std::string& document : RuleDocuments()) seeds.push_back(Byte(0) + document);
  for (const char* document : kConfigDocuments) seeds.push_back(Byte(1) + document);
  for (const char* document : kLogDocuments) seeds.push_back(Byte(0) + document);
  seeds.push_back(Byte(0) +
                  "<?xml version=\"1.0\"?><!DOCTYPE r><r a='&amp;&#x4e2d;'><![CDATA[x]]><!--c--></r>");
  // Replacing two characters leaves "<a>" followed by 297 bare "<" signs, still 300 in all.
  seeds.push_back(Byte(0) + std::string(300, '<').replace(1, 2, "a>"));
  Emit("xml", seeds);
}

// The first byte, 0 to 5, differs in each seed and the rest is that case's data.
void TextPathSeeds() {
  std::vector<std::string> seeds;
  // Valid three-byte and four-byte UTF-8, then two malformed sequences: an overlong form (c0 af)
  // and an encoded surrogate (ed a0 80).
  seeds.push_back(Byte(0) + "plain \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 \xc0\xaf \xed\xa0\x80");
  // The UTF-16 counterpart: d83d de00 is a proper surrogate pair, while the dc00 after it is a low
  // half on its own.
  seeds.push_back(Byte(1) + Le16(0x4e2d) + Le16(0xd83d) + Le16(0xde00) + Le16(0xdc00) + Le16('a'));
  seeds.push_back(Byte(2) + std::string("\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19") + Le32(16 | 4));
  seeds.push_back(Byte(3) + std::string("%UQFUZZ%\\%UQFUZZ_EMPTY%%%NOPE%"));
  seeds.push_back(Byte(4) + std::string("%-8s|%08X|%+d|%.3s|%*d|%c|%%"));
  seeds.push_back(Byte(5) + std::string(64, '\x7f'));
  Emit("text_path", seeds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  // Must come before the seed functions, as must the mkdir below, since Emit creates just the
  // target's folder inside this one.
  g_out = argv[1];
  mkdir(g_out.c_str(), 0755);
  DataFileSeeds();
  LibrarySeeds();
  CacheFileSeeds();
  RuleSeeds();
  ExpressionSeeds();
  CacheConfigSeeds();
  LogConfigSeeds();
  XmlSeeds();
  TextPathSeeds();
  return 0;
}
