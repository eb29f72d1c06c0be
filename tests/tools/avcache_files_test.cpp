// The file tools of avcache end to end: containers, cache files, rule
// documents, library and configuration files, and where the library looks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/bytecodec.h"
#include "base/uqhashcalc.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"
#include "tools/avcache_runner.h"

namespace UQ {
namespace Test {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every test starts with an empty data folder: the built library's sample
// data must not leak into what a test sees.
class FileToolTest : public ::testing::Test {
 protected:
  // The variable names a data folder made from no texts, so a test that needs rules or settings
  // must put the files there itself or override the variable again.
  FileToolTest() : noData_("UQ_DATA_DIR", MakeDataFolder(sandbox_, DataTexts{}).c_str()) {}
  ToolRun Run(const std::vector<std::string>& args) { return RunAvcache(sandbox_, args); }
  // Declared before noData_, whose initializer uses it: members are constructed in declaration
  // order and destroyed in reverse, so the variable's scope ends while the sandbox still exists.
  Sandbox sandbox_;
  ScopedEnv noData_;
};

TEST_F(FileToolTest, Data_PackUnpackRoundTripsEveryMethodAndMagic) {
  std::string content = "<Root>";
  // Bytes 1 to 255 without the key byte make 254. With the tags and the zeros added below, the
  // content has 6 + 254 + 3 + 7 = 270 bytes, all of which must survive the round trip.
  for (int b = 1; b < 256; ++b) {
    if (b != 0x5A) content.push_back(static_cast<char>(b));  // method 2 cannot store its key byte
  }
  // The zeros need the count constructor, because a literal would end at its first one. They show
  // that a zero byte does not end the content.
  content += std::string(3, '\0') + "</Root>";
  sandbox_.WriteFile("content.bin", content);
  for (const char* magic : {"Vexo", "HLKB"}) {
    for (const char* method : {"0", "1", "2", "3"}) {
      SCOPED_TRACE(std::string(magic) + " method " + method);
      // 0x100000002 is 2^32 + 2, which is 4294967298. A version kept in 32 bits would come back as
      // 2, so the info check below proves both the hexadecimal input and the wider field.
      ToolRun pack = Run({"data", "pack", "content.bin", "-o", "c.data", "--magic", magic, "--method", method,
                          "--version", "0x100000002", "--aux", "9"});
      ASSERT_EQ(pack.exitCode, 0) << pack.err;
      // The stored content starts after the 80-byte header. It must differ from the input under
      // all four methods, method 0 included.
      EXPECT_NE(sandbox_.ReadFile("c.data").substr(80), content);  // stored transformed
      ToolRun info = Run({"data", "info", "c.data"});
      EXPECT_EQ(info.exitCode, 0) << info.out;
      EXPECT_TRUE(Has(info.out, "version         4294967298")) << info.out;
      EXPECT_TRUE(Has(info.out, "aux value       9"));
      EXPECT_TRUE(Has(info.out, "loads           yes, " + std::to_string(content.size()) + " bytes"));
      ASSERT_EQ(Run({"data", "unpack", "c.data", "-o", "back.bin"}).exitCode, 0);
      EXPECT_EQ(sandbox_.ReadFile("back.bin"), content);
    }
  }
}

TEST_F(FileToolTest, Data_EachRefusalNamesItsRule) {
  sandbox_.WriteFile("content.xml", "<Root/>");
  ASSERT_EQ(Run({"data", "pack", "content.xml", "-o", "good.data"}).exitCode, 0);
  // The valid file has 87 bytes: the 80-byte header and the 7 of <Root/>. Each case below either
  // changes one byte or cuts the file to 50 bytes. The numbers are stored low byte first, so
  // writing 90 at offset 24 turns the total size from 87 into 90.
  const std::string good = sandbox_.ReadFile("good.data");
  struct Case {
    std::string name;
    size_t offset;  // byte changed, or npos for a cut
    char value;
    std::string reason;
  } cases[] = {
      {"magic", 0, 'X', "the magic is neither \"HLKB\" nor \"Vexo\""},
      {"header size", 4, 81, "the header size (offset 4) is not 80"},
      {"method", 44, 4, "the method (offset 44) is above 3"},
      {"total size", 24, 90, "the total size (offset 24) says 90 bytes, the file has 87"},
      {"short", std::string::npos, 0, "the file is 50 bytes, shorter than the 80-byte header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = c.offset == std::string::npos ? good.substr(0, 50) : good;
    // The cut case carries npos as its offset, which must not be used as an index.
    if (c.offset != std::string::npos) bad[c.offset] = c.value;
    sandbox_.WriteFile("bad.data", bad);
    // info puts the reason in its report on stdout, while unpack gives it as an error on stderr.
    // Both must use the same words, so a change to one message has to reach the other.
    const ToolRun info = Run({"data", "info", "bad.data"});
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_TRUE(Has(info.out, "loads           no: " + c.reason)) << info.out;
    const ToolRun unpack = Run({"data", "unpack", "bad.data", "-o", "x"});
    EXPECT_EQ(unpack.exitCode, 1);
    EXPECT_TRUE(Has(unpack.err, "avcache: bad.data does not load: " + c.reason)) << unpack.err;
  }
  // The key byte is at index 1, after the "a", which is the position the message must give. The
  // pack ends with 2 and leaves no output file behind.
  sandbox_.WriteFile("keyed.bin", std::string("a\x5A", 2));
  const ToolRun keyed = Run({"data", "pack", "keyed.bin", "-o", "k.data", "--method", "2"});
  EXPECT_EQ(keyed.exitCode, 2);
  EXPECT_TRUE(Has(keyed.err, "content byte 1 equals the key byte, which method 2 cannot store")) << keyed.err;
  EXPECT_FALSE(sandbox_.Exists("k.data"));
  sandbox_.WriteFile("empty.bin", "");
  // Empty content is a matter for a warning about the library, not for a parse error: the text
  // must name both length fields that hold 0.
  EXPECT_TRUE(
      Has(Run({"data", "pack", "empty.bin", "-o", "e.data"}).err,
          "warning: the library will refuse e.data: both the content length (offset 52) and the stored "
          "length (offset 40) are 0"));
  EXPECT_TRUE(
      Has(Run({"data", "pack", "missing.bin", "-o", "m.data"}).err, "avcache: cannot read missing.bin: "));
}

// The tests below rely on the line numbers of this text, and each "\n" ends one line, so an added
// or removed line shifts the expected places. It mixes kept, skipped and rejected items with a
// binding and an identifier that only earn notes.
const char* const kRuleDocument =
    "<Doc>\n"
    "  <Rule>\n"
    "    <Item exp=\"a &amp;&amp; !s\" sec=\"3\" dan=\"2\" name=\"Trojan.A\">\n"  // line 3
    "      <Func>a|FileName|a.exe</Func><Func>s|Signatur|Good Co</Func>\n"
    "    </Item>\n"
    "    <Item sec=\"3\"><Func>x|FileName|x</Func></Item>\n"  // line 6: no exp
    "    <Item exp=\"p || q\" sec=\"2\" rsk=\"1\">\n"         // line 7: no name
    "      <Func>p|FilePath|\\temp\\</Func></Item>\n"
    "    <Item exp=\"p &amp;&amp; z\" sec=\"2\" rsk=\"1\" name=\"Risk.P\">\n"  // line 9
    "      <Func>p|FilePath|\\temp\\</Func><Func>z|FileSize|10</Func></Item>\n"
    "  </Rule>\n"
    "  <White><Item md5=\"0123456789abcdef0123456789abcde\"/></White>\n"  // line 12: 31 digits
    "  <Black><Item md5=\"0123456789ABCDEF0123456789ABCDEF\" sec=\"2\" rsk=\"3\" name=\"Listed\"/></Black>\n"
    "</Doc>\n";

TEST_F(FileToolTest, RulesCheck_EveryItemWithItsPlaceAndTheLoadersDecision) {
  sandbox_.WriteFile("rules.xml", kRuleDocument);
  const ToolRun check = Run({"rules", "check", "rules.xml"});
  EXPECT_EQ(check.exitCode, 1) << check.out << check.err;  // items were rejected
  // Items are numbered by their place in the section, whatever becomes of them: item 2 is skipped
  // and item 3 rejected, yet the next one is still item 4. The totals follow from the lines above
  // them: rules 1 and 4 and the black entry are kept, rule 3 and the white entry are rejected,
  // rule 2 is skipped.
  const char* const expected[] = {
      "rules.xml:3: Rule item 1: kept: sec 3 dan 2 \"Trojan.A\", exp \"a && !s\", 2 bindings",
      "rules.xml:6: Rule item 2: skipped: no \"exp\" attribute",
      "rules.xml:7: Rule item 3: rejected: sec 2 needs a name of 1 to 31 characters, this one has 0",
      "rules.xml:9: Rule item 4: kept: sec 2 rsk 1 \"Risk.P\"",
      "rules.xml:10:   note: binding \"z|FileSize|10\" is ignored: \"FileSize\" is none of Signatur",
      "rules.xml:9:   note: identifier \"z\" has no binding: it fails when reached",
      "rules.xml:13: Black item 1: kept: 0123456789ABCDEF0123456789ABCDEF sec 2 rsk 3 \"Listed\"",
      "rules.xml:12: White item 1: rejected: md5 \"0123456789abcdef0123456789abcde\" has 31 characters, not "
      "32",
      "kept 2 rules, 1 black and 0 white MD5 entries; rejected 2, skipped 1",
  };
  for (const char* line : expected) EXPECT_TRUE(Has(check.out, line)) << line << "\n" << check.out;

  // The same document inside a container reads the same.
  ASSERT_EQ(Run({"data", "pack", "rules.xml", "-o", "BC01.data", "--method", "1", "--force"}).exitCode, 0);
  EXPECT_TRUE(Has(Run({"rules", "check", "BC01.data"}).out, "BC01.data:9: Rule item 4: kept"));

  sandbox_.WriteFile("all-good.xml",
                     "<D><White><Item md5=\"0123456789abcdef0123456789abcdef\"/></White></D>");
  // One valid entry and nothing rejected gives 0, the counterpart of the 1 expected for the
  // document above.
  EXPECT_EQ(Run({"rules", "check", "all-good.xml"}).exitCode, 0);
}

// The parser sees an element left open only where the text ends; the
// message names the element that did not close, at its own line.
TEST_F(FileToolTest, RulesCheck_MalformedXml_ReportedAtTheElementThatDidNotClose) {
  // The tag has no closing slash, so the element stays open and whatever closing tag comes next
  // cannot belong to it.
  const std::string item = "<Item md5=\"0123456789abcdef0123456789abcdef\" sec=\"3\">";
  struct Case {
    std::string text, message;
  } cases[] = {
      // A start tag written for an empty element: </Black> comes while <Item> is open.
      {"<Root>\n  <Black>\n    " + item + "\n  </Black>\n  <Rule>\n  </Rule>\n</Root>\n",
       "m.xml:3: <Item> is not closed: </Black> on line 4 stands where </Item> belongs"},
      {"<Doc>\n<Rule>\n<Item exp='a'>\n</Rule>\n", "m.xml:3: <Item> is not closed: </Rule> on line 4"},
      {"<Doc>\n<!-- <Rule> -->\n<Rule a='>'>\n",
       "m.xml:3: <Rule> is not closed before the end of the document"},
      // A fault that is no nesting one keeps the parser's place and words.
      {"<Doc>\n<Rule>\n<Item exp>\n</Rule>\n</Doc>\n", "m.xml:3: expected ="},
  };
  for (const Case& c : cases) {
    sandbox_.WriteFile("m.xml", c.text);
    const ToolRun run = Run({"rules", "check", "m.xml"});
    // A document that was read but does not parse is a failed check and ends with 1; 2 is kept for
    // input that cannot be read and for usage errors.
    EXPECT_EQ(run.exitCode, 1) << c.text;
    EXPECT_TRUE(Has(run.err, "avcache: " + c.message)) << c.text << "\n" << run.err;
  }
}

// Notes name what loads but does not do what it seems to; --strict makes
// them errors for a producer's checks.
TEST_F(FileToolTest, RulesCheck_Strict_NotesBecomeErrors) {
  // The expression is valid and its other identifier is bound, so the rule is kept and plain mode
  // ends with 0; the unbound name is worth a note.
  const std::string typo =
      "<D><Rule><Item exp=\"a &amp;&amp; !typo\" sec=\"3\" name=\"T\"><Func>a|FileName|a.exe</Func>"
      "</Item></Rule></D>";
  // The parser does not compare closing names: </White> closes <Black>.
  const std::string misclosed =
      "<D>\n<Black>\n<Item md5=\"0123456789abcdef0123456789abcdef\" sec=\"1\"/>\n"
      "</White>\n</D>\n";
  const std::string clean = "<D><White><Item md5=\"0123456789abcdef0123456789abcdef\"/></White></D>";
  // A rejected entry ends with 1 in both modes. It also leaves the set empty, but the strict total
  // stays at 1 error: the empty set is not counted on top of the rejection that caused it.
  const std::string rejected = "<D><White><Item md5=\"short\"/></White></D>";
  struct Case {
    std::string text;
    int plain, strict;
    std::string strictLine;
  } cases[] = {
      {typo, 0, 1, "r.xml:1:   error: identifier \"typo\" has no binding"},
      {misclosed, 0, 1, "r.xml:4: error: </White> closes <Black> from line 2"},
      {clean, 0, 0, "; 0 errors (--strict)"},
      {rejected, 1, 1, "rejected 1, skipped 0; 1 error (--strict)"},  // and nothing kept
  };
  for (const Case& c : cases) {
    sandbox_.WriteFile("r.xml", c.text);
    const ToolRun plain = Run({"rules", "check", "r.xml"});
    EXPECT_EQ(plain.exitCode, c.plain) << c.text << "\n" << plain.out;
    // The two modes use different words, and a producer's script may search for them: "error:"
    // must not appear without --strict, not even for the rejected entry, and "note:" must not
    // appear with it.
    EXPECT_FALSE(Has(plain.out, "error:")) << plain.out;
    const ToolRun strict = Run({"rules", "check", "--strict", "r.xml"});
    EXPECT_EQ(strict.exitCode, c.strict) << c.text << "\n" << strict.out;
    EXPECT_TRUE(Has(strict.out, c.strictLine)) << strict.out;
    EXPECT_FALSE(Has(strict.out, "note:")) << strict.out;
  }
}

TEST_F(FileToolTest, RulesEval_EachRuleExplainsItself_AndTheDecidingEntryIsNamed) {
  sandbox_.WriteFile("rules.xml", kRuleDocument);
  // Names compare without case, so A.EXE meets a.exe, and "c:\Temp\" holds "\temp\". No signer is
  // given, so s fails, !s holds and rule 1 decides with exit code 1.
  const ToolRun hit = Run({"rules", "eval", "rules.xml", "--name", "A.EXE", "--path", "c:\\Temp\\A.EXE"});
  EXPECT_EQ(hit.exitCode, 1) << hit.out << hit.err;
  EXPECT_TRUE(Has(hit.out,
                  "rule 1 (line 3), danger level 2 \"Trojan.A\"\n"
                  "  exp:    a && !s\n"
                  "  trace:  √ && !×\n"
                  "  result: holds (decides)\n"))
      << hit.out;
  // The rule with the unbound z holds as well and shows that identifier as a question mark, but it
  // comes after rule 1 and so does not decide.
  EXPECT_TRUE(Has(hit.out, "  trace:  √ && ？\n  result: holds (an earlier answer decides)")) << hit.out;
  EXPECT_TRUE(Has(hit.out, "decided by: rule 1 at line 3: danger level 2 \"Trojan.A\"")) << hit.out;

  // Now the signer matches "Good Co" without regard to case, so !s turns false and rule 1 no
  // longer holds. The path has no "\temp\" either, which leaves nothing to decide and gives exit
  // code 0.
  const ToolRun signedByGood =
      Run({"rules", "eval", "rules.xml", "--name", "a.exe", "--signer", "good co", "--path", "d:\\x\\a.exe"});
  EXPECT_EQ(signedByGood.exitCode, 0);
  EXPECT_TRUE(Has(signedByGood.out, "  trace:  √ && !√\n  result: does not hold")) << signedByGood.out;
  // p already fails, so z is not reached and stays in the trace under its own name instead of
  // getting a mark.
  EXPECT_TRUE(Has(signedByGood.out, "  trace:  × && z\n")) << signedByGood.out;
  EXPECT_TRUE(Has(signedByGood.out, "decided by: nothing")) << signedByGood.out;

  // The name alone would make rule 1 hold, as no signer is given, but the MD5 black list answers
  // before the rules. The lower-case digits given here match the upper-case ones in the document.
  const ToolRun listed =
      Run({"rules", "eval", "rules.xml", "--md5", "0123456789abcdef0123456789abcdef", "--name", "a.exe"});
  EXPECT_EQ(listed.exitCode, 1);
  EXPECT_TRUE(Has(listed.out, "decided by: MD5 black list, item 1 at line 13: risk level 3 \"Listed\""))
      << listed.out;
  EXPECT_TRUE(Has(Run({"rules", "eval", "rules.xml", "--md5", "xyz"}).err, "--md5 needs 32 hex digits"));
}

TEST_F(FileToolTest, Libdata_BuildShowAndFromCaches) {
  // List files may hold comment lines that start with "#". In a black line the fields are MD5,
  // category, level and name, and the name is the rest of the line, so it may contain spaces.
  sandbox_.WriteFile("white.txt",
                     "# white\n00000000000000000000000000000001\n00000000000000000000000000000002\n");
  sandbox_.WriteFile("black.txt",
                     "00000000000000000000000000000003 3 2 Trojan.Lib\n"
                     "00000000000000000000000000000004 2 3 Risk Name With Spaces\n");
  const ToolRun build = Run({"libdata", "build", "--white", "white.txt", "--black", "black.txt", "--version",
                             "9", "-o", "BD01.data"});
  ASSERT_EQ(build.exitCode, 0) << build.err;
  const ToolRun show = Run({"libdata", "show", "BD01.data"});
  // The whole output is compared, so the header's version and count, the order of the records and
  // the wording of each level are all fixed here.
  EXPECT_EQ(show.out,
            "BD01.data: version 9, 4 records the library reads\n"
            "00000000000000000000000000000001  white\n"
            "00000000000000000000000000000002  white\n"
            "00000000000000000000000000000003  danger level 2 \"Trojan.Lib\"\n"
            "00000000000000000000000000000004  risk level 3 \"Risk Name With Spaces\"\n");

  // Most of these lines break a single rule. The limit on the level depends on the category: level
  // 3 was accepted above for a risk, but for a danger the highest is 2. The last name has 32
  // bytes, one more than the 31 that fit.
  struct Bad {
    std::string line, message;
  } bad[] = {
      {"0000000000000000000000000000000g 3 1 X",
       "black.txt:1: \"0000000000000000000000000000000g\" is not an MD5"},
      {"00000000000000000000000000000000 3 1 X", "black.txt:1: the all-zero MD5 would end the records"},
      {"00000000000000000000000000000005 1 0 X", "black.txt:1: the category must be 2 (risk) or 3 (danger)"},
      {"00000000000000000000000000000005 3 3 X", "black.txt:1: level: 3 is larger than 2"},
      {"00000000000000000000000000000005 2 1", "black.txt:1: a black record needs a name"},
      {"00000000000000000000000000000005 2 1 " + std::string(32, 'n'), "is longer than 31 bytes"},
  };
  for (const Bad& b : bad) {
    sandbox_.WriteFile("black.txt", b.line + "\n");
    const ToolRun run = Run({"libdata", "build", "--black", "black.txt", "-o", "x.data"});
    EXPECT_EQ(run.exitCode, 1) << b.line;  // the input was read, and fails a check
    EXPECT_TRUE(Has(run.err, b.message)) << run.err;
  }
}

TEST_F(FileToolTest, LibdataFromCache_MergesMachines_BlackWinsOverWhite) {
  // Two machines scan overlapping files; each leaves its own cache folder.
  sandbox_.WriteFile("src/rules.xml", "<R><Black><Item md5=\"" + Md5Hex("bad\n") +
                                          "\" sec=\"3\" dan=\"1\" name=\"Bad.One\"/></Black></R>");
  const std::string data = MakeDataFolder(sandbox_, DataTexts{});
  ASSERT_EQ(Run({"data", "pack", "src/rules.xml", "-o", "Data/BC01.data"}).exitCode, 0);
  ScopedEnv dataDir("UQ_DATA_DIR", data.c_str());
  sandbox_.WriteFile("m1/clean.txt", "clean\n");
  sandbox_.WriteFile("m1/bad.txt", "bad\n");
  sandbox_.WriteFile("m2/other.txt", "other\n");
  // Each pass gives the scan a configuration folder of its own, so the two runs leave separate
  // caches, as two machines would. The override ends with the pass, before the merge reads the
  // files by their paths.
  for (const char* machine : {"m1", "m2"}) {
    ScopedEnv appData("XDG_CONFIG_HOME", sandbox_.Path(std::string("caches/") + machine).c_str());
    RunAvcache(sandbox_, {"scan", "-q", machine});
  }
  // The second machine met no listed file, so only its white cache is passed. clean.txt and
  // other.txt make the 2 white records, bad.txt the 1 black one.
  const ToolRun merge =
      Run({"libdata", "from-cache", "caches/m1/VexoAvScan/WScanCache", "caches/m1/VexoAvScan/BScanCache",
           "caches/m2/VexoAvScan/WScanCache", "--version", "11", "-o", "BE01.data"});
  ASSERT_EQ(merge.exitCode, 0) << merge.err;
  EXPECT_EQ(merge.out, "BE01.data: 2 white and 1 black records, version 11\n");
  const ToolRun show = Run({"libdata", "show", "BE01.data"});
  EXPECT_TRUE(Has(show.out, Md5Hex("clean\n") + "  white")) << show.out;
  EXPECT_TRUE(Has(show.out, Md5Hex("other\n") + "  white")) << show.out;
  EXPECT_TRUE(Has(show.out, Md5Hex("bad\n") + "  danger level 1 \"Bad.One\"")) << show.out;

  // A third machine gets that knowledge through its hot library, before its first scan.
  sandbox_.WriteFile("Data/BE01.data", sandbox_.ReadFile("BE01.data"));
  ScopedEnv appData("XDG_CONFIG_HOME", sandbox_.Path("caches/m3").c_str());
  const ToolRun third = RunAvcache(sandbox_, {"scan", "--json", "m2/other.txt"});
  // The folder m3 has no cache of its own before this scan, so an answer from "cache" can only
  // come from the merged records in BE01.data.
  EXPECT_EQ(nlohmann::json::parse(third.OutLines().at(0)).at("source"), "cache") << third.out;

  // A file that can be read but is no cache ends with 1, and the message names it, which matters
  // when many inputs are merged.
  sandbox_.WriteFile("junk", "not a cache file");
  const ToolRun junk = Run({"libdata", "from-cache", "junk", "-o", "y.data"});
  EXPECT_EQ(junk.exitCode, 1);
  EXPECT_TRUE(Has(junk.err, "junk: not a cache file the library reads")) << junk.err;
}

TEST_F(FileToolTest, Cache_InfoDumpAndVerifyNameTheCheckThatFails) {
  sandbox_.WriteFile("tree/one.txt", "one\n");
  sandbox_.WriteFile("tree/two.txt", "two\n");
  // The data folder holds no rule set, and without one scan does not store white verdicts.
  // --no-rules makes it store them, so the cache gets the 2 entries that the checks below count.
  RunAvcache(sandbox_, {"scan", "-q", "--no-rules", "tree"});
  const std::string white = "appdata/VexoAvScan/WScanCache";
  const ToolRun info = Run({"cache", "info", white});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_TRUE(Has(info.out, "white cache file")) << info.out;
  EXPECT_TRUE(Has(info.out, "entries           2")) << info.out;
  EXPECT_TRUE(Has(info.out, "type 2 only: 2")) << info.out;
  const ToolRun dump = Run({"cache", "dump", "--json", white});
  // The JSON dump prints one object per line and entry, so two scanned files give two lines. The
  // count is asserted first because the next line indexes into them.
  ASSERT_EQ(dump.OutLines().size(), 2u) << dump.out;
  const nlohmann::json first = nlohmann::json::parse(dump.OutLines()[0]);
  EXPECT_EQ(first.at("types"), 2);
  EXPECT_EQ(first.at("hits"), 1);
  const ToolRun verified = Run({"cache", "verify", white});
  EXPECT_EQ(verified.exitCode, 0);
  const std::string good = sandbox_.ReadFile(white);
  const auto* header = reinterpret_cast<const uint8_t*>(good.data());
  char crcText[16];
  // The checksum depends on the entries of this run, so the expected text takes it from offset 12
  // of the header instead of a constant. The body length is likewise the file's size less the 28
  // header bytes.
  std::snprintf(crcText, sizeof crcText, "0x%08x", GetU32(header + 12));
  EXPECT_EQ(verified.out, "  ok      magic \"wcva\"\n  ok      format version 0\n  ok      body length " +
                              std::to_string(good.size() - 28) + "\n  ok      body CRC-32 " + crcText +
                              " matches\n  ok      body table consistent\n  ok      the library reads 2 "
                              "entries\n" +
                              white + ": ok\n");
  const ToolRun infoJson = Run({"cache", "info", "--json", white});
  ASSERT_EQ(infoJson.exitCode, 0) << infoJson.err;
  const nlohmann::json figures = nlohmann::json::parse(infoJson.out);
  EXPECT_EQ(figures.at("kind"), "white");
  EXPECT_EQ(figures.at("entries"), 2);
  EXPECT_EQ(figures.at("by_scan_type").at("type 2 only"), 2);
  EXPECT_EQ(figures.at("by_age").at("under 1 day"), 2);
  EXPECT_EQ(figures.at("body_length"), sandbox_.ReadFile(white).size() - 28);  // after the header

  // A body whose bucket count is no power of two, under a header that fits it.
  std::string oddBuckets = good;
  // The bucket count is 4 bytes into the body, at offset 32 of the file, and is stored high byte
  // first. PutU32 writes the low byte first, so 0x03000000 ends up as the bytes 00 00 00 03.
  PutU32(reinterpret_cast<uint8_t*>(&oddBuckets[28 + 4]), 0x03000000u);  // big-endian 3
  // The checksum must be computed after the change to the body. With the old value the file would
  // fail the CRC check, and the table check that this case is meant for would not be reached.
  PutU32(reinterpret_cast<uint8_t*>(&oddBuckets[12]),
         UQHashCalcCrc32::Compute(oddBuckets.data() + 28, uint32_t(oddBuckets.size() - 28)));
  // Every case damages a copy of the valid file in one place and names the first check that must
  // fail. Offset 40 lies in the body, offset 4 holds the version and offset 8 the body length. The
  // short header with a wrong version has 4 + 1 + 7 = 12 bytes and still has to be reported for
  // its version.
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"body byte", good.substr(0, 40) + char(good[40] ^ 1) + good.substr(41),
       "body CRC: the body's CRC-32 is "},
      {"version", good.substr(0, 4) + '\1' + good.substr(5), "version: 1 where 0 is required"},
      {"magic", "xcva" + good.substr(4), "magic: "},
      {"cut body", good.substr(0, good.size() - 1), "body: the header announces"},
      {"zero length", good.substr(0, 8) + std::string(4, '\0') + good.substr(12),
       "body length: 0 is outside"},
      {"empty", "", "header: the file is 0 bytes"},
      // In the loader's order: the version is judged before the rest of the header is missed.
      {"version in a short header", good.substr(0, 4) + '\1' + good.substr(5, 7),
       "version: 1 where 0 is required"},
      {"short header", good.substr(0, 20), "header: the file is 20 bytes, shorter than the 28-byte header"},
      {"table", oddBuckets, "body: the table does not check out: its bucket count 3 is not a power of two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.WriteFile("broken/WScanCache", c.bytes);
    const ToolRun verify = Run({"cache", "verify", "broken/WScanCache"});
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_TRUE(Has(verify.out, "FAILED  " + c.message)) << verify.out;
    EXPECT_TRUE(Has(verify.err, "avcache: broken/WScanCache: " + c.message)) << verify.err;
    // The commands that read a cache must refuse it for the same reason that verify gives, so a
    // user sees one explanation whichever command is run first.
    for (const char* command : {"info", "dump"}) {
      const ToolRun read = Run({"cache", command, "broken/WScanCache"});
      EXPECT_EQ(read.exitCode, 1);
      EXPECT_TRUE(Has(read.err, "avcache: broken/WScanCache: " + c.message)) << read.err;
    }
  }
  // A black cache under the white cache's name: the library would delete it at load.
  sandbox_.WriteFile("swapped/WScanCache", sandbox_.ReadFile("appdata/VexoAvScan/BScanCache"));
  // The content is intact and would pass under its own name; it is the pairing of magic and file
  // name that fails. A check of the bytes alone would miss it.
  const ToolRun swapped = Run({"cache", "verify", "swapped/WScanCache"});
  EXPECT_EQ(swapped.exitCode, 1);
  EXPECT_TRUE(Has(swapped.out, "the magic does not fit the file name")) << swapped.out;
}

TEST_F(FileToolTest, Config_MakeAndShowRoundTrip) {
  // Values may be written in hexadecimal: 0x20 is stored as a number and shown as 32.
  ASSERT_EQ(Run({"config", "make", "-o", "BB01.data", "ValidDuration=14", "MaxSize=0x20"}).exitCode, 0);
  const ToolRun show = Run({"config", "show", "BB01.data"});
  // Settings that were not given are printed as comment lines with the 0 that applies, so they can
  // be told from settings that were given as 0.
  EXPECT_EQ(show.out,
            "ValidDuration=14\nMaxSize=32\n# ReserveRate is not set: 0\n# BaseValue is not set: 0\n");
  // The file form accepts comments and spaces around the equals sign. Writing it over the first
  // BB01.data also shows that values from the earlier run do not linger.
  sandbox_.WriteFile("settings.conf",
                     "# all four\nValidDuration = 3\nMaxSize=1\nReserveRate=50\nBaseValue=2\n");
  ASSERT_EQ(Run({"config", "make", "--from", "settings.conf", "-o", "BB01.data"}).exitCode, 0);
  EXPECT_EQ(Run({"config", "show", "BB01.data"}).out,
            "ValidDuration=3\nMaxSize=1\nReserveRate=50\nBaseValue=2\n");

  // Names are compared with case, so Validduration is unknown. 4294967296 is 2^32, one more than a
  // 32-bit setting can hold.
  struct Bad {
    std::vector<std::string> args;
    std::string message;
  } bad[] = {
      {{"config", "make", "-o", "x", "Validduration=1"}, "\"Validduration\" is none of ValidDuration"},
      {{"config", "make", "-o", "x", "MaxSize"}, "expected NAME=VALUE"},
      {{"config", "make", "-o", "x", "MaxSize=-1"}, "\"-1\" is not a number"},
      {{"config", "make", "-o", "x", "MaxSize=4294967296"}, "is larger than 4294967295"},
      {{"config", "show", "settings.conf"}, "the container does not load"},
  };
  for (const Bad& b : bad) {
    const ToolRun run = Run(b.args);
    // The exact code is left open because the table mixes two kinds: wrong arguments end with 2,
    // while a file that was read but does not load ends with 1.
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(Has(run.err, b.message)) << run.err;
  }
  // This container does load, but its document has no trimming settings, so the message must
  // differ from the one for a file that is no container.
  sandbox_.WriteFile("other.xml", "<Root><Other/></Root>");
  ASSERT_EQ(Run({"data", "pack", "other.xml", "-o", "other.data"}).exitCode, 0);
  EXPECT_TRUE(Has(Run({"config", "show", "other.data"}).err, "no Root element with a CacheExpired child"));
}

// Settings that make the next save drop more than they seem to are named;
// a MaxSize that wraps around is refused unless forced.
TEST_F(FileToolTest, ConfigMake_NamesWhatTheNextSaveDrops_RefusesAWrappingMaxSize) {
  // The budget is MaxSize x 2^20 in 32 bits, so MaxSize counts modulo 4096. 5000 becomes 904, and
  // 80 percent of that is 723 MiB where 4000 was meant; 4096 becomes 0, where 3276 was meant. 4095
  // is the largest value that does not wrap, which is why it passes without a warning.
  struct Case {
    std::vector<std::string> settings;
    int exitCode;
    std::string out;                    // the summary line
    std::vector<std::string> warnings;  // on stderr, in order; none when empty
  } cases[] = {
      {{"ValidDuration=30"},
       0,
       "the next save drops entries last hit more than 30 days ago",
       {"warning: MaxSize=0 (not set), ReserveRate=0 (not set): the next save drops every entry"}},
      {{"MaxSize=64"},
       0,
       "more than 1 day ago (ValidDuration not set)",
       {"warning: MaxSize=64, ReserveRate=0 (not set): the size budget is 0 bytes, so a save that finds "
        "the caches above 64 MiB drops every entry"}},
      {{"ValidDuration=3", "MaxSize=4095", "ReserveRate=80", "BaseValue=1"}, 0, "more than 3 days ago", {}},
      {{"MaxSize=5000", "ReserveRate=80"},
       2,
       "",
       {"argument \"MaxSize=5000\": MaxSize 5000 wraps around in the library's budget (MaxSize x 2^20 in 32 "
        "bits); give at most 4095, or --force"}},
      {{"MaxSize=5000", "ReserveRate=80", "--force"},
       0,
       "2 settings",
       {"warning: MaxSize=5000 wraps around in the budget (MaxSize x 2^20 in 32 bits): a save that finds the "
        "caches above 5000 MiB keeps 723 MiB of them, not 4000 MiB"}},
      {{"MaxSize=4096", "ReserveRate=80", "--force"},
       0,
       "2 settings",
       {"the size budget is 0 bytes", "keeps 0 MiB of them, not 3276 MiB"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"config", "make", "-o", "BB01.data"};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    const ToolRun run = Run(args);
    const std::string what = c.settings.front() + " ...";
    EXPECT_EQ(run.exitCode, c.exitCode) << what << "\n" << run.err;
    EXPECT_TRUE(Has(run.out, c.out)) << what << "\n" << run.out;
    size_t from = 0;
    for (const std::string& w : c.warnings) {
      // The search starts where the previous text was found, which enforces the order of the
      // warnings. Once one is missing, from is npos and the searches after it fail too.
      from = run.err.find(w, from);
      EXPECT_NE(from, std::string::npos) << what << ": " << w << "\n" << run.err;
    }
    if (c.warnings.empty()) {
      // Settings without a trap must leave stderr empty, so an extra warning for a sound
      // configuration is a failure as well.
      EXPECT_EQ(run.err, "") << what;
    }
  }
  // The forced file holds the value as given: the library reads it so.
  ASSERT_EQ(Run({"config", "make", "-o", "BB01.data", "MaxSize=5000", "--force"}).exitCode, 0);
  // The value is shown as 5000 and not as the wrapped 904: the wrapping belongs to the budget's
  // arithmetic, not to the stored setting.
  EXPECT_TRUE(Has(Run({"config", "show", "BB01.data"}).out, "MaxSize=5000\n"));
}

TEST_F(FileToolTest, Where_FollowsTheEnvironment) {
  // Declared outside the block so that the result outlives the override, which must end before the
  // second half of the test sets its own.
  ToolRun beside;
  {
    // Removing the variable lifts the fixture's empty data folder, so the tool reports the data
    // that lies beside the built library.
    ScopedEnv unset("UQ_DATA_DIR", nullptr);
    beside = Run({"where"});
  }
  EXPECT_EQ(beside.exitCode, 0) << beside.err;
  EXPECT_TRUE(Has(beside.out, "(beside the library)")) << beside.out;
  // The cache and log paths must lie inside the sandbox; otherwise the tests that scan would touch
  // the real folders of the user.
  EXPECT_TRUE(Has(beside.out, sandbox_.appData() + "/VexoAvScan/WScanCache")) << beside.out;
  EXPECT_TRUE(Has(beside.out, sandbox_.driveC() + "/VexoAvScan/VexoLog.xml")) << beside.out;

  sandbox_.MakeDir("moved");
  // The text has 15 bytes, the number that the message below repeats, and is too short for the
  // 80-byte header. BC01.data is not created, so one folder shows both a file that does not load
  // and one that is missing.
  sandbox_.WriteFile("moved/BB01.data", "not a container");
  ScopedEnv moved("UQ_DATA_DIR", sandbox_.Path("moved").c_str());
  const ToolRun there = Run({"where"});
  EXPECT_TRUE(Has(there.out, sandbox_.Path("moved") + "\n")) << there.out;
  EXPECT_TRUE(Has(there.out, "(moved by UQ_DATA_DIR)")) << there.out;
  EXPECT_TRUE(Has(there.out, "present, readable, does not load: the file is 15 bytes, shorter than"))
      << there.out;
  EXPECT_TRUE(Has(there.out, sandbox_.Path("moved") + "/BC01.data\n                         missing"))
      << there.out;
}

TEST_F(FileToolTest, DataPack_TheFourDataFilesAreCheckedAsTheLibraryLoadsThem) {
  sandbox_.WriteFile("cut.xml", "<R><Rule>\n<Item exp=\"a\" sec=\"3\">\n");
  sandbox_.WriteFile("rules.xml", "<R><White><Item md5=\"0123456789abcdef0123456789abcdef\"/></White></R>");
  sandbox_.WriteFile("empty-set.xml", "<R/>");
  sandbox_.WriteFile("garbage.bin", "not library content");
  // The output's file name decides how the content is checked, without regard to its folder or
  // case: BC01 as the rule set, BB01 as the trimming settings, BE01 as the hot library. --kind
  // overrules the name in both directions, and --force turns a refusal of the content into a
  // warning.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string output;  // written or not
    bool written;
    std::string message;  // on stderr; empty: none
  } cases[] = {
      {{"cut.xml", "-o", "BC01.data"},
       1,
       "BC01.data",
       false,
       "avcache: cut.xml:2: <Item> is not closed before the end of the document\n"
       "avcache: not written: the library would not load BC01.data: content refused as the rule set: not a "
       "well-formed XML document (line 2: "},
      {{"cut.xml", "-o", "sub/bc01.data"}, 1, "sub/bc01.data", false, "content refused as the rule set"},
      {{"cut.xml", "-o", "rules.data", "--kind", "rules"},
       1,
       "rules.data",
       false,
       "content refused as the rule set"},
      {{"cut.xml", "-o", "BC01.data", "--force"},
       0,
       "BC01.data",
       true,
       "avcache: warning: written anyway (--force): the library will not load BC01.data: content refused"},
      {{"cut.xml", "-o", "other.data"}, 0, "other.data", true, ""},  // any other name: the container only
      {{"cut.xml", "-o", "BC01.data", "--kind", "other"}, 0, "BC01.data", true, ""},
      {{"rules.xml", "-o", "BC01.data"}, 0, "BC01.data", true, ""},
      {{"empty-set.xml", "-o", "BC01.data"},
       0,
       "BC01.data",
       true,
       "avcache: warning: BC01.data: an empty rule set: no rule and no list entry"},
      {{"rules.xml", "-o", "BB01.data"},
       1,
       "BB01.data",
       false,
       "content refused as the trimming settings: no Root document element"},
      {{"garbage.bin", "-o", "BE01.data"}, 1, "BE01.data", false, "content refused as the hot library: "},
      {{"rules.xml", "-o", "BD01.data", "--method", "4"},
       1,
       "BD01.data",
       false,
       "the method (offset 44) is above 3"},
  };
  sandbox_.MakeDir("sub");
  for (const auto& c : cases) {
    std::vector<std::string> args = {"data", "pack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Index 2 is the output name, because every row starts with the input, "-o" and the output.
    // New rows must keep that order.
    SCOPED_TRACE(c.args[0] + " -> " + c.args[2]);
    // Several rows write the same name, so a file left by an earlier row would make a refused pack
    // look as if it had been written. Removing a file that is not there does no harm.
    std::remove(sandbox_.Path(c.output).c_str());
    const ToolRun run = Run(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(sandbox_.Exists(c.output), c.written);
    if (c.message.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_TRUE(Has(run.err, c.message)) << run.err;
    }
  }
  // `data info` judges by the same rules.
  ASSERT_EQ(Run({"data", "pack", "cut.xml", "-o", "BC01.data", "--force"}).exitCode, 0);
  // Packing with --force did not make the content valid, so info still ends with 1. Judged as kind
  // "other", the same file passes, because then only the container counts.
  const ToolRun info = Run({"data", "info", "BC01.data"});
  EXPECT_EQ(info.exitCode, 1);
  EXPECT_TRUE(Has(info.out, "loads           no: content refused as the rule set: ")) << info.out;
  EXPECT_EQ(Run({"data", "info", "--kind", "other", "BC01.data"}).exitCode, 0);
}

TEST_F(FileToolTest, Where_TheRuleFileLoadsOnlyWhenTheLibraryWouldInstallRulesFromIt) {
  sandbox_.WriteFile("cut.xml", "<R><Rule>\n<Item exp=\"a\"");
  sandbox_.WriteFile("empty-set.xml", "<R/>");
  sandbox_.WriteFile("rules.xml", "<R><White><Item md5=\"0123456789abcdef0123456789abcdef\"/></White></R>");
  const struct {
    std::string source, state;
    bool ruleSet;
  } cases[] = {
      {"cut.xml",
       "present, readable, does not load: content refused as the rule set: not a well-formed XML document "
       "(line "
       "2: ",
       false},
      {"empty-set.xml",
       "present, readable, loads (version 1), an empty rule set: no rule and no list entry -- rule set",
       false},
      {"rules.xml", "present, readable, loads (version 1) -- rule set\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // --force lets the broken document into the data folder too, as pack would refuse it under
    // this name. where still ends with 0 for it: it reports the state and does not fail on it.
    ASSERT_EQ(Run({"data", "pack", "--force", c.source, "-o", "Data/BC01.data"}).exitCode, 0);
    const ToolRun where = Run({"where"});
    EXPECT_EQ(where.exitCode, 0);
    EXPECT_TRUE(Has(where.out, sandbox_.Path("Data/BC01.data") + "\n                         " + c.state))
        << where.out;
    // One comparison covers both directions: the hint about white verdicts must appear for the
    // broken and for the empty set, and must be absent when rules are installed.
    EXPECT_EQ(Has(where.out,
                  "-- rule set\n                         no rule set loaded: white verdicts are not "
                  "stored by avcache scan (--no-rules stores them)\n"),
              !c.ruleSet)
        << where.out;
  }
}

// What can never work as written, each at the line of the element at
// fault: a note that --strict makes an error. Each document holds one kept
// entry besides its fault, so that the set is not empty.
TEST_F(FileToolTest, RulesCheck_Strict_EachTrapAtTheLineOfItsElement) {
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  // This entry and the rule below contain no newline, so a case's line numbers depend only on the
  // newlines in its own text.
  const std::string white = "<White><Item md5=\"" + md5 + "\"/></White>";
  const std::string rule = "<Item exp=\"a\" sec=\"3\" name=\"T\"><Func>a|FileName|a.exe</Func></Item>";
  // The documents have to stay free of rejected items, or plain mode would end with 1. That is why
  // the non-hex MD5 keeps its 32 characters, and why <Entry> gets an MD5 whose last digit differs,
  // which avoids a second note about a repeated entry. The lists are compared without case, so the
  // upper-case copy in <White> does count as a repeat.
  const struct {
    std::string name, text;
    int line;
    std::string note;
  } cases[] = {
      {"empty set", "<D>\n</D>\n", 1, "an empty rule set: no rule and no list entry"},
      {"misspelled section",
       "<D>" + white + "\n<Blacklist><Item md5=\"" + md5 + "\" sec=\"1\"/></Blacklist>\n</D>", 2,
       "<Blacklist> is no section the loader reads (it reads <Rule>, <Black> and <White>, names compared "
       "with case): <Black> was meant?"},
      {"lower-case section", "<D>" + white + "\n\n<rule>" + rule + "</rule>\n</D>", 3,
       "<rule> is no section the loader reads"},
      {"second section", "<D>" + white + "\n" + white + "\n</D>", 2,
       "a second <White> section is ignored: only the first is read"},
      {"element read as a rule",
       "<D><Rule>" + rule + "\n<Bogus exp=\"b\" sec=\"1\"><Func>b|FileName|b</Func></Bogus>\n</Rule></D>", 2,
       "<Bogus> is read as a rule: every sibling after the first <Item> is, whatever its name"},
      {"element read as an entry",
       "<D><White><Item md5=\"" + md5 + "\"/>\n<Entry md5=\"" + md5.substr(0, 31) + "0\"/></White></D>", 2,
       "<Entry> is read as an entry"},
      {"func before the first item", "<D><Rule>\n<Func>a|FileName|a.exe</Func>\n" + rule + "</Rule></D>", 2,
       "<Func> in <Rule> is ignored: reading starts at the first <Item>"},
      {"misspelled func",
       "<D><Rule>" + rule + "\n<Item exp=\"b\" sec=\"1\">\n<func>b|FileName|b</func></Item></Rule></D>", 3,
       "<func> in a rule item is ignored: there is no <Func> to start reading at"},
      {"element read as a binding",
       "<D><Rule><Item exp=\"a\" sec=\"3\"><Func>a|FileName|a.exe</Func>\n<Fnc>a|FileName|b.exe</Fnc></Item>"
       "</Rule></D>",
       2, "<Fnc> is read as a binding"},
      {"non-hex md5", "<D><Black>\n<Item md5=\"zz37" + md5.substr(4) + "\" sec=\"1\"/></Black></D>", 2,
       "md5 \"zz37" + md5.substr(4) + "\" is not 32 hexadecimal digits"},
      {"risk level", "<D><Black>\n<Item md5=\"" + md5 + "\" sec=\"2\" rsk=\"7\" name=\"R\"/></Black></D>", 2,
       "rsk 7 is no risk level (1 to 3): reported as level 0"},
      {"danger level",
       "<D><Rule>\n<Item exp=\"a\" sec=\"3\" dan=\"5\"><Func>a|FileName|a</Func></Item></Rule></D>", 2,
       "dan 5 is no danger level (1 or 2): reported as level 0"},
      {"md5 twice in a list",
       "<D><Black>\n<Item md5=\"" + md5 + "\" sec=\"1\"/>\n<Item md5=\"" + md5 + "\" sec=\"1\"/></Black></D>",
       3, "repeats Black item 1 at line 2: only the first entry answers"},
      {"md5 in both lists, another case",
       "<D><Black>\n<Item md5=\"" + md5 +
           "\" sec=\"1\"/></Black>\n<White><Item md5=\"0123456789ABCDEF0123456789ABCDEF\"/>"
           "</White></D>",
       3, "md5 0123456789ABCDEF0123456789ABCDEF repeats Black item 1 at line 2"},
      {"rule twice", "<D><Rule>\n" + rule + "\n" + rule + "</Rule></D>", 3,
       "the same expression and bindings as Rule item 1 at line 2: only the first rule answers"},
      {"unknown function at its Func line",
       "<D><Rule>\n<Item exp=\"a\" sec=\"3\">\n<Func>a|FileSize|10</Func></Item></Rule>" + white + "</D>", 3,
       "binding \"a|FileSize|10\" is ignored: \"FileSize\" is none of Signatur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.WriteFile("r.xml", c.text);
    // A line "r.xml:LINE: [  ]KIND: ...NOTE..." in the output.
    auto said = [&](const ToolRun& run, const std::string& kind) {
      const std::string at = "r.xml:" + std::to_string(c.line) + ":";
      for (const std::string& line : run.OutLines()) {
        // Place, kind and text must be found in one line; spread over several lines they could
        // belong to different notes.
        if (line.rfind(at, 0) == 0 && Has(line, kind + ": ") && Has(line, c.note)) return true;
      }
      return false;
    };
    const ToolRun plain = Run({"rules", "check", "r.xml"});
    EXPECT_EQ(plain.exitCode, 0) << plain.out << plain.err;
    EXPECT_TRUE(said(plain, "note")) << plain.out;
    const ToolRun strict = Run({"rules", "check", "--strict", "r.xml"});
    // The same file gave 0 above, so the change to 1 comes from --strict alone.
    EXPECT_EQ(strict.exitCode, 1) << strict.out;
    EXPECT_TRUE(said(strict, "error")) << strict.out;
  }
}

// `data pack` of a rule document stops at what `rules check` rejects, in
// the same words, unless --force.
TEST_F(FileToolTest, DataPack_RuleDocument_RefusesWhatRulesCheckRejects) {
  // Each document has a single item with a single fault: an MD5 one digit short, a sec value that
  // is not accepted, and a name beyond the 31 characters allowed.
  const struct {
    std::string name, text;
  } cases[] = {
      {"31-digit md5", "<D><Black>\n<Item md5=\"0123456789abcdef0123456789abcde\" sec=\"3\"/></Black></D>"},
      {"sec 4", "<D><Black>\n<Item md5=\"0123456789abcdef0123456789abcdef\" sec=\"4\"/></Black></D>"},
      {"42-character risk name", "<D><Rule>\n<Item exp=\"a\" sec=\"2\" name=\"" + std::string(42, 'n') +
                                     "\"><Func>a|FileName|a</Func></Item></Rule></D>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.WriteFile("r.xml", c.text);
    const ToolRun check = Run({"rules", "check", "r.xml"});
    EXPECT_EQ(check.exitCode, 1);
    std::string rejected;
    // The line is taken from the output of rules check and looked for in pack's messages below, so
    // the test holds the two commands to the same wording without spelling it out.
    for (const std::string& line : check.OutLines())
      if (Has(line, ": rejected: ")) rejected = line;
    ASSERT_FALSE(rejected.empty()) << check.out;
    // The second name differs in case and lies in a folder, yet it must be recognised as the rule
    // file just like the first.
    for (const char* output : {"BC01.data", "Data/bc01.DATA"}) {
      // From the second document on, BC01.data is still there from the forced pack of the one
      // before, which would break the check that nothing was written.
      std::remove(sandbox_.Path(output).c_str());
      const ToolRun pack = Run({"data", "pack", "r.xml", "-o", output});
      EXPECT_EQ(pack.exitCode, 1) << pack.err;
      EXPECT_TRUE(Has(pack.err, rejected + "\n")) << pack.err;
      EXPECT_TRUE(Has(pack.err, "avcache: not written: 1 item of r.xml is rejected by the rule loader"))
          << pack.err;
      EXPECT_FALSE(sandbox_.Exists(output));
    }
    // With --kind rules the check applies under any output name; the same name without it would be
    // packed as a plain container.
    const ToolRun kind = Run({"data", "pack", "r.xml", "-o", "rules.data", "--kind", "rules"});
    EXPECT_EQ(kind.exitCode, 1) << kind.err;
    const ToolRun forced = Run({"data", "pack", "r.xml", "-o", "BC01.data", "--force"});
    EXPECT_TRUE(Has(forced.err, "avcache: warning: written anyway (--force): 1 item of r.xml is rejected"))
        << forced.err;
    EXPECT_TRUE(sandbox_.Exists("BC01.data"));
    EXPECT_EQ(Run({"data", "pack", "r.xml", "-o", "other.data"}).exitCode,
              0);  // no rule set: the container only
  }
}

// One rule for every subcommand but scan: an input that is missing or
// cannot be read, or a usage error, is 2 with the system's reason; an input
// read but failing its checks is 1.
TEST_F(FileToolTest, ExitCodes_OneRuleForEverySubcommandButScan) {
  sandbox_.WriteFile("junk", "junk\n");
  sandbox_.MakeDir("folder");
  // IN stands for the input under test. The 12 commands are run with each of the 3 inputs below,
  // 36 runs in all, so a new subcommand that reads a file only needs a row here.
  const std::vector<std::vector<std::string>> commands = {
      {"cache", "info", "IN"},
      {"cache", "dump", "IN"},
      {"cache", "verify", "IN"},
      {"data", "unpack", "IN", "-o", "out"},
      {"data", "info", "IN"},
      {"rules", "check", "IN"},
      {"rules", "eval", "IN"},
      {"libdata", "show", "IN"},
      {"libdata", "from-cache", "IN", "-o", "out"},
      {"libdata", "build", "--white", "IN", "-o", "out"},
      {"config", "show", "IN"},
      {"config", "make", "--from", "IN", "-o", "out"},
  };
  const struct {
    std::string input;
    int exitCode;
    std::string message;  // on stderr
  } inputs[] = {
      {"missing", 2, "avcache: cannot read missing: No such file or directory\n"},
      {"folder", 2, "avcache: cannot read folder: Is a directory\n"},
      {"junk", 1, ""},
  };
  for (const auto& input : inputs) {
    // The arguments are taken by value, because IN is replaced in them and the table must still
    // hold it for the next input.
    for (std::vector<std::string> args : commands) {
      for (std::string& a : args)
        if (a == "IN") a = input.input;
      SCOPED_TRACE(args[0] + " " + args[1] + " " + input.input);
      const ToolRun run = Run(args);
      EXPECT_EQ(run.exitCode, input.exitCode) << run.out << run.err;
      EXPECT_TRUE(Has(run.err, input.message)) << run.err;
      // A file that could not be read must not be described as a bad container, since that would
      // send the user looking for damage instead of a wrong path.
      EXPECT_FALSE(Has(run.err, "the container does not load") && input.exitCode == 2) << run.err;
    }
  }
  // `data pack` reads its input the same way.
  EXPECT_EQ(Run({"data", "pack", "missing", "-o", "out"}).exitCode, 2);

  const struct {
    std::vector<std::string> args;
    std::string message;
  } usage[] = {
      {{"scna"},
       "avcache: unknown subcommand \"scna\" of avcache (it has scan, cache, data, rules, libdata, "
       "config, where)"},
      {{"data", "pak", "x"},
       "avcache: unknown subcommand \"pak\" of avcache data (it has pack, unpack, info)"},
      {{"data"}, "avcache: A subcommand is required"},
      {{"config", "make", "Bogus=1", "-o", "out"}, "argument \"Bogus=1\": \"Bogus\" is none of"},
      {{"rules", "eval", "junk", "--md5", "xyz"}, "--md5 needs 32 hex digits"},
      {{"where", "--library", "missing.so"}, "missing: No such file or directory"},
  };
  for (const auto& u : usage) {
    SCOPED_TRACE(u.args[0]);
    const ToolRun run = Run(u.args);
    EXPECT_EQ(run.exitCode, 2);
    // The streams are searched together because where puts what it finds into its report on
    // stdout, while the parser's messages go to stderr.
    EXPECT_TRUE(Has(run.err + run.out, u.message)) << run.err << run.out;
  }
  // `where` judges the library it is given as a host loads it.
  ScopedEnv noOverride("UQ_DATA_DIR", nullptr);
  // Without the override the data folder is derived from the library's place. A library that does
  // not exist has none, so the report must say (unknown) and not show a path such as //Data.
  const ToolRun missing = Run({"where", "--library", "missing.so"});
  EXPECT_FALSE(Has(missing.out, "//Data")) << missing.out;
  EXPECT_TRUE(Has(missing.out, "data folder            (unknown)")) << missing.out;
  // This file exists but cannot be loaded as a library, so it ends with 1, where the missing one
  // above ended with 2.
  const ToolRun notLibrary = Run({"where", "--library", "junk"});
  EXPECT_EQ(notLibrary.exitCode, 1);
  EXPECT_TRUE(Has(notLibrary.out, ", not a loadable library: cannot load junk: ")) << notLibrary.out;

  // Every help says its exit codes.
  const std::vector<std::vector<std::string>> helps = {{},
                                                       {"scan"},
                                                       {"cache", "info"},
                                                       {"cache", "verify"},
                                                       {"data", "pack"},
                                                       {"data", "unpack"},
                                                       {"rules", "check"},
                                                       {"rules", "eval"},
                                                       {"libdata", "build"},
                                                       {"config", "make"},
                                                       {"config", "show"},
                                                       {"where"}};
  for (std::vector<std::string> args : helps) {
    // Appending first also makes args[0] valid for the tool's own help, whose list starts out
    // empty.
    args.push_back("--help");
    EXPECT_TRUE(Has(Run(args).out, "Exit codes")) << args[0];
  }
}

// The container shown byte by byte in docs/data-files.md loads as BB01.data.
TEST_F(FileToolTest, DataFilesDoc_TheExampleContainerLoadsAsTrimmingSettings) {
  std::ifstream doc(std::string(UQ_TEST_SOURCE_DIR) + "/../docs/data-files.md");
  std::string line, bytes;
  bool inExample = false, seen = false;
  size_t stated = 0;
  while (std::getline(doc, line)) {
    // The number in "These N bytes are a container" is read from just behind the six characters of
    // "These ", and stoul stops at the space after it. Rewording that sentence in the document
    // breaks this test.
    if (!seen && line.find("These ") != std::string::npos &&
        line.find(" bytes are a container") != std::string::npos)
      stated = std::stoul(line.substr(line.find("These ") + 6)), seen = true;
    // The first bare fence after the sentence opens the example and the next one ends the loop.
    // Fences before the sentence are ignored, and one with a language name behind it would not be
    // recognised.
    if (seen && line == "```") {
      if (inExample) break;
      inExample = true;
      continue;
    }
    if (!inExample) continue;
    // Bytes in hex, two groups of eight; the annotation after three spaces.
    std::istringstream hex(line.substr(0, line.find("   ")));
    // Each token is one byte in base 16. The annotation was cut off above, as its words would
    // otherwise be parsed as numbers and make stoi throw.
    for (std::string byte; hex >> byte;) bytes.push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
  }
  // A document that cannot be opened ends up here as well, since the loop then reads no line and
  // seen stays false.
  ASSERT_TRUE(seen) << "the example's sentence";
  // Compares the size that the text claims with the bytes actually listed, so an edit to one
  // without the other is noticed.
  EXPECT_EQ(bytes.size(), stated);
  sandbox_.WriteFile("Data/BB01.data", bytes);
  const ToolRun info = Run({"data", "info", "Data/BB01.data"});
  EXPECT_EQ(info.exitCode, 0) << info.out;
  EXPECT_TRUE(Has(info.out, "loads           yes")) << info.out;
  // The example was written into the folder that UQ_DATA_DIR names, so where finds it as BB01.data
  // and judges its content as settings, which goes beyond the container check of info.
  EXPECT_TRUE(Has(Run({"where"}).out, "present, readable, loads (version 1) -- trimming settings"));
}

// The log configuration is judged with the library's own trust check, for
// the account running the tool.
TEST_F(FileToolTest, Where_LogConfigurationInAFolderOthersMayWrite_IsNotTrusted) {
  sandbox_.WriteFile("drive_c/VexoAvScan/VexoLog.xml", "<Log/>");
  const std::string folder = sandbox_.driveC() + "/VexoAvScan";
  // The folder belongs to the account running the test in both cases, so the permission bits alone
  // decide: 0777 lets others write, 0700 does not.
  const struct {
    mode_t mode;
    std::string state;
  } cases[] = {
      {0777,
       "present, readable, but the folder " + folder +
           " is not trusted (mode 0777): the library reads settings only from a folder that is no link, "
           "is owned by root or by the account running it, and that nobody else may write; logging "
           "stays off (judged for the account running avcache; a service's account may be judged otherwise)"},
      {0700,
       "present, readable, trusted (judged for the account running avcache; a service's account may be "
       "judged otherwise)"},
  };
  for (const auto& c : cases) {
    // chmod sets the mode exactly, while a mode given at creation would be reduced by the umask.
    // Should it fail, the test stops, because where would then be judging the previous mode.
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    const ToolRun where = Run({"where"});
    EXPECT_TRUE(Has(where.out, c.state)) << where.out;
  }
}

}  // namespace
}  // namespace Test
}  // namespace UQ
