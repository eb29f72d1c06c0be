// `avcache scan` end to end: the built binary over a temporary tree, the
// shared library it loads, a data folder made by the tool and moved there by
// UQ_DATA_DIR, the cache files it leaves in the sandbox's application-data
// folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>

#include "support/sandbox.h"
#include "support/scoped_env.h"
#include "tools/avcache_runner.h"

namespace UQ {
namespace Test {
namespace {

const std::string kClean = "nothing to see\n";
const std::string kBlack = "black-listed by MD5\n";
const std::string kWhite = "white-listed by MD5\n";
const std::string kHot = "white in the hot library\n";
const std::string kKnownBad = "black in the change library\n";
const std::string kSetup = "an installer the vendor did not sign\n";
const std::string kSignedSetup = "an installer the vendor signed\n";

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
    sandbox_.WriteFile("tree/c/setup.exe", kSetup);
    sandbox_.WriteFile("tree/d/setup.exe", kSignedSetup);
    sandbox_.WriteFile("signers.txt", Md5Hex(kSignedSetup) + "\tTest Vendor\n");
  }

  // The JSON objects of a --json run, by path.
  static std::map<std::string, nlohmann::json> ByPath(const ToolRun& run) {
    std::map<std::string, nlohmann::json> objects;
    for (const std::string& line : run.OutLines()) {
      const nlohmann::json object = nlohmann::json::parse(line);
      objects[object.at("path").get<std::string>()] = object;
    }
    return objects;
  }

  Sandbox sandbox_;
  std::unique_ptr<ScopedEnv> dataEnv_;
};

struct Expected {
  std::string path, md5Of, verdict, name, firstSource;
  unsigned level;
};

TEST_F(ScanToolTest, Json_FieldsAndSources_SecondRunAnsweredFromTheSavedCache) {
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

TEST_F(ScanToolTest, TextOutput_LinesAndSummary) {
  const ToolRun run = RunAvcache(sandbox_, {"scan", "-j", "1", "tree/a", "tree/c/setup.exe"});
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_GE(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "tree/a/black.bin: danger level 2 \"Trojan.Test\" (MD5 list)");
  EXPECT_EQ(lines[1], "tree/a/clean.txt: white (no list or rule matched)");
  EXPECT_EQ(lines[2], "tree/c/setup.exe: risk level 1 \"Adware.Test\" (rule)");
  EXPECT_NE(run.out.find("verdicts:      1 white, 1 risk, 1 danger"), std::string::npos) << run.out;

  const ToolRun quiet = RunAvcache(sandbox_, {"scan", "-q", "tree/a"});
  EXPECT_EQ(quiet.OutLines()[0], "tree/a/black.bin: danger level 2 \"Trojan.Test\" (cache)");
  EXPECT_EQ(quiet.out.find("clean.txt"), std::string::npos);
}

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
    if (!c.message.empty()) {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
  }
  const ToolRun unreadable = RunAvcache(sandbox_, {"scan", "--json", "/proc/self/mem"});
  EXPECT_EQ(nlohmann::json::parse(unreadable.OutLines().at(0))
                .at("error")
                .get<std::string>()
                .rfind("cannot read", 0),
            0u);
  EXPECT_NE(unreadable.err.find("unreadable:    1"), std::string::npos) << unreadable.err;
}

TEST_F(ScanToolTest, ScanTypes_ACacheAnswerCountsOnlyWhenItCoversEveryTypeAsked) {
  auto sources = [this](const std::string& types) {
    const ToolRun run = RunAvcache(sandbox_, {"scan", "--json", "--scan-type", types, "tree/a"});
    std::string text;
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
  ASSERT_EQ(RunAvcache(sandbox_, {"data", "pack", "ms-rules/BC01.xml", "-o", "Data/BC01.data"}).exitCode, 0);
  sandbox_.WriteFile("ms.txt", "tree/a/clean.txt\n");  // a path, relative to the working folder
  const ToolRun run =
      RunAvcache(sandbox_, {"scan", "--json", "--ms-signed", "ms.txt", "tree/a/clean.txt", "tree/b"});
  const auto objects = ByPath(run);
  EXPECT_EQ(objects.at("tree/a/clean.txt").at("name"), "Ms.Signed");
  EXPECT_EQ(objects.at("tree/b/white.bin").at("verdict"), "white");
}

}  // namespace
}  // namespace Test
}  // namespace UQ
