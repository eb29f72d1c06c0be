// `avcache scan` end to end: the built binary over a temporary tree, the
// shared library it loads, a data folder made by the tool and moved there by
// UQ_DATA_DIR, the cache files it leaves in the sandbox's application-data
// folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "support/sandbox.h"
#include "support/scoped_env.h"
#include "tools/avcache_runner.h"

namespace UQ {
namespace Test {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The texts differ from one another, so each has an MD5 of its own. The lists are built from these
// hashes, which means that changing a text here changes both the file and its list entry.
const std::string kClean = "nothing to see\n";
const std::string kBlack = "black-listed by MD5\n";
const std::string kWhite = "white-listed by MD5\n";
const std::string kHot = "white in the hot library\n";
const std::string kKnownBad = "black in the change library\n";
const std::string kSetup = "an installer the vendor did not sign\n";
const std::string kSignedSetup = "an installer the vendor signed\n";

// The expression holds for a file named setup.exe that is not signed by Test Vendor; "&amp;&amp;"
// is the XML spelling of "&&". The two lists work by content alone: the black entry's dan="2"
// comes back as danger level 2, while the rule's rsk="1" comes back as risk level 1.
std::string Rules() {
  return "<R><Rule>"
         "<Item exp=\"setup &amp;&amp; !vendor\" sec=\"2\" rsk=\"1\" name=\"Adware.Test\">"
         "<Func>setup|FileName|setup.exe</Func><Func>vendor|Signatur|Test Vendor</Func></Item>"
         "</Rule><Black><Item md5=\"" +
         Md5Hex(kBlack) +
         "\" sec=\"3\" dan=\"2\" name=\"Trojan.Test\"/></Black>"
         "<White><Item md5=\"" +
         Md5Hex(kWhite) + "\"/></White></R>";
}

class ScanToolTest : public ::testing::Test {
 protected:
  // MakeDataFolder runs before the ScopedEnv is constructed, because its result is the
  // constructor's argument. The tool therefore builds the data files under the old UQ_DATA_DIR,
  // and the scans in the tests see the new one.
  void SetUp() override {
    DataTexts texts;
    texts.rules = Rules();
    texts.hotWhite = Md5Hex(kHot) + "\n";
    texts.changeBlack = Md5Hex(kKnownBad) + " 3 1 Backdoor.Test\n";
    dataEnv_.reset(new ScopedEnv("UQ_DATA_DIR", MakeDataFolder(sandbox_, texts).c_str()));
    sandbox_.WriteFile("tree/a/clean.txt", kClean);
    sandbox_.WriteFile("tree/a/black.bin", kBlack);
    sandbox_.WriteFile("tree/b/white.bin", kWhite);
    sandbox_.WriteFile("tree/b/hot.txt", kHot);
    sandbox_.WriteFile("tree/c/known-bad.dat", kKnownBad);
    // Both setup.exe files match the rule's file name. They differ in content, and signers.txt
    // names a signer for the second one's MD5, so the rule decides differently for each.
    sandbox_.WriteFile("tree/c/setup.exe", kSetup);
    sandbox_.WriteFile("tree/d/setup.exe", kSignedSetup);
    sandbox_.WriteFile("signers.txt", Md5Hex(kSignedSetup) + "\tTest Vendor\n");
  }

  // The JSON objects of a --json run, by path.
  static std::map<std::string, nlohmann::json> ByPath(const ToolRun& run) {
    // The map sorts by path and keeps the last object of a repeated path, so a test of output
    // order has to read OutLines itself. A line that is not JSON makes parse throw, which fails
    // the test.
    std::map<std::string, nlohmann::json> objects;
    for (const std::string& line : run.OutLines()) {
      const nlohmann::json object = nlohmann::json::parse(line);
      objects[object.at("path").get<std::string>()] = object;
    }
    return objects;
  }

  Sandbox sandbox_;
  // Declared after sandbox_, so it is destroyed first. It is a pointer because its value is known
  // only once SetUp has built the data folder.
  std::unique_ptr<ScopedEnv> dataEnv_;
};

// md5Of holds the file's content, which the test hashes before comparing. The initializers below
// follow the member order, with level last.
struct Expected {
  std::string path, md5Of, verdict, name, firstSource;
  unsigned level;
};

TEST_F(ScanToolTest, Json_FieldsAndSources_SecondRunAnsweredFromTheSavedCache) {
  // The first pass finds two files in the cache, hot.txt and known-bad.dat, since both libraries
  // were merged into it; the other five are misses. The first run saves its verdicts, so the
  // second pass gets 7 hits and 0 misses.
  const Expected expected[] = {
      {"tree/a/black.bin", kBlack, "danger", "Trojan.Test", "md5", 2},
      {"tree/a/clean.txt", kClean, "white", "", "none", 0},
      {"tree/b/hot.txt", kHot, "white", "", "cache", 0},  // merged from the hot library at start
      {"tree/b/white.bin", kWhite, "white", "", "md5", 0},
      {"tree/c/known-bad.dat", kKnownBad, "danger", "Backdoor.Test", "cache", 1},
      {"tree/c/setup.exe", kSetup, "risk", "Adware.Test", "rule", 1},
      {"tree/d/setup.exe", kSignedSetup, "white", "", "none", 0},  // signed: the rule does not hold
  };
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    const ToolRun run = RunAvcache(sandbox_, {"scan", "--json", "--signers", "signers.txt", "tree"});
    EXPECT_EQ(run.exitCode, 1) << run.err;  // a black verdict was found
    const auto objects = ByPath(run);
    // Checked before the loop, so that an extra file in the output fails the test too and not just
    // a missing one.
    ASSERT_EQ(objects.size(), std::size(expected)) << run.out;
    for (const Expected& e : expected) {
      SCOPED_TRACE(e.path);
      ASSERT_EQ(objects.count(e.path), 1u);
      const nlohmann::json& o = objects.at(e.path);
      EXPECT_EQ(o.at("md5"), Md5Hex(e.md5Of));
      EXPECT_EQ(o.at("verdict"), e.verdict);
      EXPECT_EQ(o.at("level"), e.level);
      EXPECT_EQ(o.at("name"), e.name);
      EXPECT_EQ(o.at("source"), pass == 1 ? e.firstSource : "cache");
    }
    // The summary goes to stderr, so that stdout holds only the objects.
    EXPECT_NE(run.err.find(pass == 1 ? "cache:         2 hits, 5 misses" : "cache:         7 hits, 0 misses"),
              std::string::npos)
        << run.err;
  }
  EXPECT_TRUE(sandbox_.Exists("appdata/VexoAvScan/WScanCache"));
  EXPECT_TRUE(sandbox_.Exists("appdata/VexoAvScan/BScanCache"));
}

// The summary names the folder the cache went to; --no-save leaves that
// folder as it was, while the saved cache still answers.
TEST_F(ScanToolTest, CacheFolder_NamedInTheSummary_NoSaveLeavesItAlone) {
  const std::string folder = sandbox_.appData() + "/VexoAvScan";
  // The exit code is 1 because tree/a holds black.bin; it says nothing about saving. This run must
  // come first, while the sandbox has no cache files that could hide an unwanted save.
  const ToolRun unsaved = RunAvcache(sandbox_, {"scan", "--no-save", "tree/a"});
  EXPECT_EQ(unsaved.exitCode, 1) << unsaved.err;
  EXPECT_TRUE(Has(unsaved.out, "\ncache:         not saved (--no-save)\n")) << unsaved.out;
  EXPECT_FALSE(sandbox_.Exists("appdata/VexoAvScan/WScanCache"));
  EXPECT_FALSE(sandbox_.Exists("appdata/VexoAvScan/BScanCache"));

  const ToolRun saved = RunAvcache(sandbox_, {"scan", "--json", "tree/a"});
  // With --json the summary is on standard error, so this looks in err where the plain run above
  // looks in out.
  EXPECT_TRUE(Has(saved.err, "\ncache saved:   " + folder + "\n")) << saved.err;
  ASSERT_TRUE(sandbox_.Exists("appdata/VexoAvScan/WScanCache"));
  const std::string white = sandbox_.ReadFile("appdata/VexoAvScan/WScanCache");

  const ToolRun answered = RunAvcache(sandbox_, {"scan", "--no-save", "tree/a"});
  EXPECT_TRUE(Has(answered.out, "tree/a/clean.txt: white (cache)")) << answered.out;
  // The bytes are compared, not just the file's presence, because a hit that updated an entry
  // would rewrite the file with other contents.
  EXPECT_EQ(sandbox_.ReadFile("appdata/VexoAvScan/WScanCache"), white);  // hit counts and stamps not saved
}

// Numbering from 100 gives f100 to f159, all with three digits, so the order of the names is the
// order of the numbers. Eight threads may finish in any order, yet line i must belong to file i.
TEST_F(ScanToolTest, ManyThreads_OneLinePerFileInWalkOrder) {
  for (int i = 0; i < 60; ++i) {
    sandbox_.WriteFile("many/f" + std::to_string(100 + i) + ".txt", "file " + std::to_string(i % 7) + "\n");
  }
  const ToolRun run = RunAvcache(sandbox_, {"scan", "--json", "-j", "8", "many"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_EQ(lines.size(), 60u);
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(nlohmann::json::parse(lines[i]).at("path"), "many/f" + std::to_string(100 + i) + ".txt");
  }
  // Seven distinct contents: the threads share one component, so repeats of
  // a content may already be answered from the cache within this run.
  EXPECT_NE(run.err.find("files scanned: 60"), std::string::npos) << run.err;
}

// The summary follows the result lines on standard output in plain mode, hence the check for at
// least 3 lines. The three files give one verdict of each kind.
TEST_F(ScanToolTest, TextOutput_LinesAndSummary) {
  const ToolRun run = RunAvcache(sandbox_, {"scan", "-j", "1", "tree/a", "tree/c/setup.exe"});
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_GE(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "tree/a/black.bin: danger level 2 \"Trojan.Test\" (MD5 list)");
  EXPECT_EQ(lines[1], "tree/a/clean.txt: white (no list or rule matched)");
  EXPECT_EQ(lines[2], "tree/c/setup.exe: risk level 1 \"Adware.Test\" (rule)");
  EXPECT_NE(run.out.find("verdicts:      1 white, 1 risk, 1 danger"), std::string::npos) << run.out;

  // The quiet run is answered from the cache the first run saved, which is why the source reads
  // "cache" and no longer "MD5 list". The black file is still printed, while the white one is left
  // out.
  const ToolRun quiet = RunAvcache(sandbox_, {"scan", "-q", "tree/a"});
  EXPECT_EQ(quiet.OutLines()[0], "tree/a/black.bin: danger level 2 \"Trojan.Test\" (cache)");
  EXPECT_EQ(quiet.out.find("clean.txt"), std::string::npos);
}

// The cases share one sandbox, so later ones may be answered from the cache of earlier ones. For
// that reason they check exit codes and messages, not the source of a verdict. Exit code 0 means
// nothing bad was found, 1 a bad verdict and 2 an error, such as a missing path beside a readable
// file.
TEST_F(ScanToolTest, ExitCodesAndFailureMessages) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // on stderr
  } cases[] = {
      {{"scan", "tree/a/clean.txt"}, 0, ""},
      {{"scan", "tree/a"}, 1, ""},
      {{"scan", "tree/a/clean.txt", "no/such/path"}, 2, "avcache: no/such/path: no such file or folder"},
      // A file that opens but cannot be read is reported and counted, not fatal.
      {{"scan", "tree/a/clean.txt", "/proc/self/mem"}, 0, "avcache: /proc/self/mem: cannot read: "},
      {{"scan", "--library", "no-such-library.so", "tree"}, 2, "avcache: cannot load no-such-library.so: "},
      {{"scan", "--library", "signers.txt", "tree"}, 2, "avcache: cannot load signers.txt: "},
      {{"scan", "--signers", "tree/a/clean.txt", "tree"},
       2,
       "tree/a/clean.txt:1: expected \"md5-or-path<TAB>signer\""},
      {{"scan", "--scan-type", "4", "tree"}, 2, "--scan-type"},
      {{"scan"}, 2, "paths is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ToolRun run = RunAvcache(sandbox_, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // An empty message means that only the exit code is checked.
    if (!c.message.empty()) {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
  }
  // On Linux this file opens, but reading at offset 0 fails because no memory is mapped there. The
  // error text goes on with the system's reason, so only its start is compared: rfind with
  // position 0 matches at the beginning or not at all.
  const ToolRun unreadable = RunAvcache(sandbox_, {"scan", "--json", "/proc/self/mem"});
  EXPECT_EQ(nlohmann::json::parse(unreadable.OutLines().at(0))
                .at("error")
                .get<std::string>()
                .rfind("cannot read", 0),
            0u);
  EXPECT_NE(unreadable.err.find("unreadable:    1"), std::string::npos) << unreadable.err;
}

// The types are bits, so 3 asks for types 1 and 2 together. The order of the four calls is the
// test: 2 fills the cache for one type, 3 is not covered by that and asks again, and after that
// both 1 and 3 are answered from the cache.
TEST_F(ScanToolTest, ScanTypes_ACacheAnswerCountsOnlyWhenItCoversEveryTypeAsked) {
  auto sources = [this](const std::string& types) {
    const ToolRun run = RunAvcache(sandbox_, {"scan", "--json", "--scan-type", types, "tree/a"});
    std::string text;
    // The map is sorted by path, so the text names black.bin's source first and clean.txt's
    // second, whatever order the scan printed them in.
    for (const auto& o : ByPath(run)) text += o.second.at("source").get<std::string>() + " ";
    return text;
  };
  EXPECT_EQ(sources("2"), "md5 none ");
  EXPECT_EQ(sources("3"), "md5 none ");  // the cache holds type 2 only: asked again, then stored for both
  EXPECT_EQ(sources("1"), "cache cache ");
  EXPECT_EQ(sources("3"), "cache cache ");
}

TEST_F(ScanToolTest, MsSignedTable_AnswersTheRulesSignaturMs) {
  sandbox_.WriteFile(
      "ms-rules/BC01.xml",
      "<R><Rule><Item exp=\"ms\" sec=\"3\" dan=\"1\" name=\"Ms.Signed\"><Func>ms|SignaturMS</Func>"
      "</Item></Rule></R>");
  // This replaces the rule file from SetUp, so its MD5 lists are gone as well. white.bin is then
  // white because nothing matches it, not because a list names it.
  ASSERT_EQ(RunAvcache(sandbox_, {"data", "pack", "ms-rules/BC01.xml", "-o", "Data/BC01.data"}).exitCode, 0);
  // The table also takes a path in place of an MD5. It resolves against the sandbox root, where
  // RunAvcache starts the tool by default.
  sandbox_.WriteFile("ms.txt", "tree/a/clean.txt\n");  // a path, relative to the working folder
  const ToolRun run =
      RunAvcache(sandbox_, {"scan", "--json", "--ms-signed", "ms.txt", "tree/a/clean.txt", "tree/b"});
  const auto objects = ByPath(run);
  EXPECT_EQ(objects.at("tree/a/clean.txt").at("name"), "Ms.Signed");
  EXPECT_EQ(objects.at("tree/b/white.bin").at("verdict"), "white");
}

TEST_F(ScanToolTest, NamedPathsThatAreNoRegularFile_AreSkippedWithoutBlocking) {
  // A FIFO without a writer and an endless device would block a plain open
  // or read for ever; both are opened without blocking and passed over.
  ASSERT_EQ(::mkfifo(sandbox_.Path("pipe").c_str(), 0600), 0);
  // These paths are named on the command line, so each must be reported. Scanning clean.txt in the
  // same run shows that the skipped entry does not stop the others.
  const struct {
    std::string path, error;
  } cases[] = {
      {"pipe", "not a regular file (a FIFO)"},
      {"/dev/zero", "not a regular file (a character device)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ToolRun run = RunAvcache(sandbox_, {"scan", "--json", "tree/a/clean.txt", c.path});
    EXPECT_EQ(run.exitCode, 0) << run.err;  // reported and counted, no error
    const auto objects = ByPath(run);
    ASSERT_EQ(objects.count(c.path), 1u) << run.out;
    EXPECT_EQ(objects.at(c.path).at("error"), c.error);
    EXPECT_TRUE(Has(run.err, "avcache: " + c.path + ": " + c.error)) << run.err;
    EXPECT_TRUE(Has(run.err, "not regular:   1 ")) << run.err;
    EXPECT_EQ(objects.at("tree/a/clean.txt").at("verdict"), "white");
  }
  // Inside a folder such entries are passed over silently.
  ASSERT_EQ(::mkfifo(sandbox_.Path("tree/a/pipe").c_str(), 0600), 0);
  // The two files counted are black.bin and clean.txt. The FIFO must appear neither in the results
  // nor in the messages, so both streams are searched for its name.
  const ToolRun inFolder = RunAvcache(sandbox_, {"scan", "-j", "2", "tree/a"});
  EXPECT_EQ(inFolder.exitCode, 1) << inFolder.err;
  EXPECT_TRUE(Has(inFolder.out, "files scanned: 2\n")) << inFolder.out;
  EXPECT_FALSE(Has(inFolder.out + inFolder.err, "pipe")) << inFolder.out << inFolder.err;
}

TEST_F(ScanToolTest, MissingPathsAndDanglingLinks_AreReportedInOrderAndCounted) {
  // The three links cover different cases: a dangling one met inside a folder, one that leads to a
  // real file, and a dangling one named on the command line. The second target is relative to the
  // link's own folder, tree/b, and so reaches tree/a/clean.txt.
  ASSERT_EQ(::symlink("no-such-target", sandbox_.Path("tree/b/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("../a/clean.txt", sandbox_.Path("tree/b/to-clean").c_str()), 0);
  ASSERT_EQ(::symlink("no-such-target", sandbox_.Path("named-dangling").c_str()), 0);
  const ToolRun run = RunAvcache(sandbox_, {"scan", "--json", "no/such", "tree/b", "named-dangling"});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  // ByPath would sort the paths, so the order is read from the lines. Arguments keep their given
  // order, and the files inside tree/b come sorted by name.
  std::vector<std::string> order;
  for (const std::string& line : run.OutLines()) order.push_back(nlohmann::json::parse(line).at("path"));
  const std::vector<std::string> expected = {"no/such", "tree/b/hot.txt", "tree/b/to-clean",
                                             "tree/b/white.bin", "named-dangling"};
  EXPECT_EQ(order, expected) << run.out;
  const auto objects = ByPath(run);
  EXPECT_EQ(objects.at("no/such").at("error"), "no such file or folder");
  EXPECT_EQ(objects.at("named-dangling").at("error"), "a dangling link (its target is missing)");
  // The two missing paths are no/such and named-dangling. The link inside tree/b is counted apart
  // and has no object of its own in the output.
  EXPECT_TRUE(Has(run.err, "missing paths: 2\n")) << run.err;
  EXPECT_TRUE(Has(run.err, "dangling links: 1\n")) << run.err;  // the one inside the folder
  EXPECT_TRUE(Has(run.err, "avcache: no/such: no such file or folder\n")) << run.err;
}

TEST_F(ScanToolTest, Names_NotUtf8CarryTheirBytes_ControlCharactersAreEscapedInPlainOutput) {
  const struct {
    std::string name;   // under tree/n/
    std::string plain;  // as the plain line shows it
  } cases[] = {
      {"latin1-\xe9t\xe9.txt", "latin1-\\xe9t\\xe9.txt"},
      {"esc-\x1b[31mred", "esc-\\x1b[31mred"},
      {"new\nline", "new\\nline"},
      {"back\\slash", "back\\\\slash"},
      {"c1-\xc2\x9b", "c1-\\u009b"},
      {"utf8-\xc3\xa9t\xc3\xa9", "utf8-\xc3\xa9t\xc3\xa9"},
  };
  // The folder has to exist first, because ofstream does not create folders. Each stream below is
  // a temporary that closes at the end of its statement, so the contents are on disk before the
  // scans start.
  sandbox_.MakeDir("tree/n");
  for (const auto& c : cases)
    std::ofstream(sandbox_.Path("tree/n") + "/" + c.name) << "content of " << c.name;
  const ToolRun plain = RunAvcache(sandbox_, {"scan", "tree/n"});
  const ToolRun json = RunAvcache(sandbox_, {"scan", "--json", "tree/n"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_TRUE(Has(plain.out, "tree/n/" + c.plain + ": white (")) << plain.out;
  }
  // One line per file whatever the names hold, each a JSON object.
  ASSERT_EQ(json.OutLines().size(), std::size(cases)) << json.out;
  size_t withBytes = 0;
  for (const std::string& line : json.OutLines()) {
    const nlohmann::json object = nlohmann::json::parse(line);
    // The field appears just for a path that is not valid UTF-8, which a JSON string cannot carry
    // unchanged. Of the six names that is the latin1 one.
    if (!object.contains("path_bytes")) continue;
    ++withBytes;
    const std::string hex = object.at("path_bytes");
    std::string bytes;
    // Two hex digits make one byte, so "e9" becomes 0xE9.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(bytes, "tree/n/latin1-\xe9t\xe9.txt");
    EXPECT_TRUE(sandbox_.Exists(bytes));  // the raw bytes open the file again
  }
  EXPECT_EQ(withBytes, 1u);
}

TEST_F(ScanToolTest, BrokenRuleFile_NoWhiteVerdictIsStored_AndTheFixedRulesDecide) {
  // Keeps the packed bytes, so that the working rule file can be put back later without packing it
  // again.
  const std::string good = sandbox_.ReadFile("Data/BC01.data");
  sandbox_.WriteFile("broken.xml", "<R><Rule><Item exp=\"setup\" sec=\"2\"");  // cut short
  ASSERT_EQ(RunAvcache(sandbox_, {"data", "pack", "--force", "broken.xml", "-o", "Data/BC01.data"}).exitCode,
            0);

  // Without rules setup.exe comes out white, though the rule would call it a risk. Storing that
  // verdict would let the later scan answer from the cache and never ask the repaired rules.
  const ToolRun broken = RunAvcache(sandbox_, {"scan", "-j", "1", "tree/c/setup.exe", "tree/a/clean.txt"});
  EXPECT_EQ(broken.exitCode, 2);
  EXPECT_TRUE(Has(broken.err, "avcache: no rule set loaded: white verdicts are not stored (the rule file " +
                                  sandbox_.Path("Data/BC01.data") +
                                  " does not load: content refused as the rule set: not a well-formed XML "
                                  "document"))
      << broken.err;
  EXPECT_TRUE(Has(broken.err, "avcache: no rule set loaded: 2 white verdicts were not stored")) << broken.err;
  EXPECT_TRUE(Has(broken.out, "tree/c/setup.exe: white (no rule set loaded; not stored)")) << broken.out;
  EXPECT_TRUE(Has(broken.out, "not stored:    2 white verdicts reached without a rule set")) << broken.out;
  // Black verdicts still come from the cache: the change library was merged.
  const ToolRun black = RunAvcache(sandbox_, {"scan", "--json", "tree/c/known-bad.dat", "tree/a/clean.txt"});
  // The missing rule set decides the exit code: it is 2 although a black verdict was found, which
  // alone would give 1.
  EXPECT_EQ(black.exitCode, 2);
  EXPECT_EQ(ByPath(black).at("tree/c/known-bad.dat").at("source"), "cache");
  EXPECT_EQ(ByPath(black).at("tree/a/clean.txt").at("stored"), false);

  sandbox_.WriteFile("Data/BC01.data", good);
  const ToolRun fixed = RunAvcache(sandbox_, {"scan", "-j", "1", "tree/c/setup.exe", "tree/a/clean.txt"});
  EXPECT_EQ(fixed.exitCode, 1) << fixed.err;
  EXPECT_TRUE(Has(fixed.out, "tree/c/setup.exe: risk level 1 \"Adware.Test\" (rule)")) << fixed.out;
  // The reason in brackets is the proof here: "(cache)" would mean that the run without rules had
  // stored its white verdict.
  EXPECT_TRUE(Has(fixed.out, "tree/a/clean.txt: white (no list or rule matched)")) << fixed.out;
  EXPECT_FALSE(Has(fixed.err, "rule file")) << fixed.err;
}

// Every way to be without a rule set keeps white verdicts out of the cache:
// a later scan with the rules must not be answered "white (cache)" for a
// listed file. --no-rules stores them on purpose.
TEST_F(ScanToolTest, NoRuleSet_WhiteVerdictsAreNotStored_UnlessNoRulesIsGiven) {
  // Well-formed XML with the wrong section names: "Blacklist" and "rule" where the working rules
  // have "Black" and "Rule". It packs and loads without an error but yields no entry, so the tool
  // has to notice that the set is empty.
  const std::string misspelled = "<R>\n<Blacklist><Item md5=\"" + Md5Hex(kClean) +
                                 "\" sec=\"3\" name=\"X\"/></Blacklist>\n<rule/>\n</R>\n";
  const struct {
    std::string name;
    std::string bc01;  // the rule file's bytes; "-" none; "folder" no data folder at all
    std::string reason;
  } cases[] = {
      {"no data folder", "folder", "there is no data folder " + sandbox_.Path("none")},
      {"no rule file", "-", "there is no rule file " + sandbox_.Path("Data/BC01.data")},
      {"an empty rule file", "",
       "the rule file " + sandbox_.Path("Data/BC01.data") + " does not load: the file is 0 bytes"},
      {"misspelled sections", misspelled,
       "the rule file " + sandbox_.Path("Data/BC01.data") +
           " holds an empty rule set: no rule and no list entry"},
  };
  sandbox_.WriteFile("misspelled.xml", misspelled);
  ASSERT_EQ(RunAvcache(sandbox_, {"data", "pack", "misspelled.xml", "-o", "misspelled.data"}).exitCode, 0);
  // The scan reads the packed form, so these bytes go into the data folder, while the plain text
  // serves only to tell the cases apart.
  const std::string packedMisspelled = sandbox_.ReadFile("misspelled.data");
  const std::string rules = sandbox_.ReadFile("Data/BC01.data");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a rule file and without saved white verdicts. The --no-rules runs
    // at the end of the previous case stored clean.txt as white, and that entry would answer the
    // first scan here.
    std::remove(sandbox_.Path("Data/BC01.data").c_str());
    std::remove(sandbox_.Path("appdata/VexoAvScan/WScanCache").c_str());
    // Lives until the end of the iteration, so the tool's later runs in this case also look for
    // the folder that does not exist.
    std::unique_ptr<ScopedEnv> moved;
    if (c.bc01 == "folder") moved.reset(new ScopedEnv("UQ_DATA_DIR", sandbox_.Path("none").c_str()));
    if (c.bc01 == misspelled) sandbox_.WriteFile("Data/BC01.data", packedMisspelled);
    if (c.bc01.empty()) sandbox_.WriteFile("Data/BC01.data", "");

    const ToolRun run = RunAvcache(sandbox_, {"scan", "tree/a/clean.txt"});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    const std::string said = "avcache: no rule set loaded: white verdicts are not stored (" + c.reason;
    EXPECT_TRUE(Has(run.err, said)) << run.err;
    // The first and last places found are the same only if the phrase occurs once. The closing
    // count says "were not stored", so it does not match.
    EXPECT_EQ(run.err.find("white verdicts are not stored"), run.err.rfind("white verdicts are not stored"))
        << "said once\n"
        << run.err;
    EXPECT_TRUE(Has(run.out, "tree/a/clean.txt: white (no rule set loaded; not stored)")) << run.out;
    const ToolRun where = RunAvcache(sandbox_, {"where"});
    EXPECT_TRUE(Has(where.out, "no rule set loaded: white verdicts are not stored by avcache scan"))
        << where.out;

    // With the rules back, the listed file is found black: nothing white was cached.
    if (c.bc01 == misspelled) {
      // The same MD5 under the right section name. Had the scan above cached clean.txt as white,
      // this one would not reach the list.
      sandbox_.WriteFile("fixed.xml", "<R><Black><Item md5=\"" + Md5Hex(kClean) +
                                          "\" sec=\"3\" dan=\"1\" name=\"Now.Black\"/></Black></R>");
      ASSERT_EQ(RunAvcache(sandbox_, {"data", "pack", "fixed.xml", "-o", "Data/BC01.data"}).exitCode, 0);
      const ToolRun fixed = RunAvcache(sandbox_, {"scan", "tree/a/clean.txt"});
      EXPECT_EQ(fixed.exitCode, 1) << fixed.out << fixed.err;
      EXPECT_TRUE(Has(fixed.out, "danger level 1 \"Now.Black\" (MD5 list)")) << fixed.out;
      std::remove(sandbox_.Path("Data/BC01.data").c_str());
      // Now.Black was saved as a black verdict and would answer the --no-rules scans below, which
      // expect exit code 0.
      std::remove(sandbox_.Path("appdata/VexoAvScan/BScanCache").c_str());
    }

    // The first run stores the white verdict and leaves out the "stored" field. The second run
    // shows that it was stored, as its source is the cache.
    const ToolRun allowed = RunAvcache(sandbox_, {"scan", "--no-rules", "--json", "tree/a/clean.txt"});
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_FALSE(Has(allowed.err, "no rule set")) << allowed.err;
    EXPECT_FALSE(nlohmann::json::parse(allowed.OutLines().at(0)).contains("stored")) << allowed.out;
    const ToolRun cached = RunAvcache(sandbox_, {"scan", "--no-rules", "--json", "tree/a/clean.txt"});
    EXPECT_EQ(nlohmann::json::parse(cached.OutLines().at(0)).at("source"), "cache") << cached.out;
  }
  // With the original rules back, the warning must be gone, which shows that it depends on the
  // rule file and is not printed regardless.
  sandbox_.WriteFile("Data/BC01.data", rules);
  const ToolRun where = RunAvcache(sandbox_, {"where"});
  EXPECT_FALSE(Has(where.out, "no rule set loaded")) << where.out;
}

}  // namespace
}  // namespace Test
}  // namespace UQ
