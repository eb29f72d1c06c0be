// Matches keep running on real lists and rules while one thread reloads the
// rule set over and over: every answer must come whole from one of the sets
// that were installed, and a replaced set must stay usable by the matches
// that still hold it (the sanitizer builds catch a set freed too early).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "component/uqantivirus_cache.h"
#include "platform/uqplatform.h"
#include "support/child_process.h"
#include "support/fake_scan_file_info.h"
#include "support/rule_document.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using UQ::Test::DigestFromNumber;
using UQ::Test::FakeScanFileInfo;
using UQ::Test::HexOf;
using UQ::Test::RuleDocument;

constexpr int kListed = 200;
constexpr int kMatchers = 6;
constexpr int kReloads = 40;

// Generation g lists every file as black with danger level 1 + g % 2 and a
// name that spells the level, and holds one rule on the file name with the
// same verdict; so an answer shows which generation produced it.
std::string Generation(int g) {
  const std::string level = std::to_string(1 + g % 2);
  const std::string name = "Gen.L" + level;
  RuleDocument doc;
  for (int i = 0; i < kListed; ++i) {
    doc.AddBlack({{"md5", HexOf(DigestFromNumber(i))}, {"sec", "3"}, {"dan", level}, {"name", name}});
  }
  doc.AddRule({{"exp", "n"}, {"sec", "3"}, {"dan", level}, {"name", name}}, {"n|FileName|target.exe"});
  return doc.Text();
}

// Writes through a temporary file and a rename, as an updater would, so a
// reload never reads half a file.
void Publish(const std::string& dataFolder, int g) {
  const std::string tmp = dataFolder + "/BC01.data.tmp";
  UQ::Test::WriteRuleFile(tmp, Generation(g));
  ASSERT_TRUE(Platform::MoveFileWithFlags(UQ::Test::ToUtf16(tmp), UQ::Test::ToUtf16(dataFolder + "/BC01.data"),
                                          Platform::kMoveReplaceExisting));
}

bool IsGenerationAnswer(const MatchResult& r) {
  if (r.category != 3 || (r.level != 1 && r.level != 2)) return false;
  return std::string(r.name) == "Gen.L" + std::to_string(r.level);
}

TEST(RuleReloadConcurrency, MatchesFinishOnTheSetTheyStarted) {
  const char* folder = std::getenv("UQ_TEST_EXE_FOLDER");
  if (UQ::Test::InChild()) {
    ASSERT_NE(folder, nullptr);
    const std::string data = std::string(folder) + "/Data";
    UQAntiVirusCache component;
    component.Init();
    component.Start();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<long> answers{0};
    std::vector<std::thread> matchers;
    for (int t = 0; t < kMatchers; ++t) {
      matchers.emplace_back([&, t] {
        FakeScanFileInfo listed(DigestFromNumber(t * 31 % kListed));
        FakeScanFileInfo named(DigestFromNumber(kListed + 1 + t));
        named.SetName(u"TARGET.EXE");
        while (!stop.load()) {
          MatchResult r{};
          if (!component.MatchMd5(&listed, &r) || !IsGenerationAnswer(r)) ++bad;
          r = MatchResult{};
          if (!component.MatchRules(&named, &r) || !IsGenerationAnswer(r)) ++bad;
          ++answers;
        }
      });
    }
    for (int g = 1; g <= kReloads; ++g) {
      Publish(data, g);
      component.Reload(2);
    }
    stop = true;
    for (std::thread& m : matchers) m.join();
    component.Stop();
    component.Uninit();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(answers.load(), 0);
    return;
  }
  UQ::Test::Sandbox sandbox;
  sandbox.MakeDir("bin/Data");
  Publish(sandbox.Path("bin/Data"), 0);
  const UQ::Test::ChildResult result = UQ::Test::RunTestInChild(
      "RuleReloadConcurrency.MatchesFinishOnTheSetTheyStarted", {{"UQ_TEST_EXE_FOLDER", sandbox.Path("bin")}},
      sandbox.Path("bin"));
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace UQ
