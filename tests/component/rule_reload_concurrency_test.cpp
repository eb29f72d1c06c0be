// Matches keep running on real lists and rules while one thread reloads the
// rule set over and over: every answer must come whole from one of the sets
// that were installed, a replaced set must stay usable by the matches that
// still hold it (the sanitizer builds catch a set freed too early), and a
// replaced set must be freed once no match holds it, so that memory stays
// bounded however many reloads come.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/uqantivirus_cache.h"
#include "platform/platform.h"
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
constexpr int kReloads = 100;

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
  ASSERT_TRUE(Platform::MoveFileWithFlags(UQ::Test::ToUtf16(tmp),
                                          UQ::Test::ToUtf16(dataFolder + "/BC01.data"),
                                          Platform::kMoveReplaceExisting)
                  .ok());
}

// A sandbox whose data folder holds generation 0, and a component over it.
struct GenerationZero {
  GenerationZero() { Publish(data, 0); }
  UQ::Test::Sandbox sandbox;
  std::shared_ptr<const Locations> locations = sandbox.MakeLocations();  // creates data/
  const std::string data = sandbox.Path("data");
};

bool IsGenerationAnswer(const MatchResult& r) {
  if (r.category != 3 || (r.level != 1 && r.level != 2)) return false;
  return std::string(r.name) == "Gen.L" + std::to_string(r.level);
}

TEST(RuleReloadConcurrency, MatchesFinishOnTheSetTheyStarted) {
  GenerationZero setup;
  const std::string& data = setup.data;
  {
    UQAntiVirusCache component(setup.locations);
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
    size_t mostRetired = 0;
    for (int g = 1; g <= kReloads; ++g) {
      Publish(data, g);
      component.Reload(2);
      // Each matcher holds one set at a time; any other replaced set is gone.
      mostRetired = std::max(mostRetired, component.retiredRuleSetCountForTesting());
    }
    stop = true;
    for (std::thread& m : matchers) m.join();
    component.Reload(2);
    EXPECT_EQ(component.retiredRuleSetCountForTesting(), 0u);
    component.Stop();
    component.Uninit();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(answers.load(), 0);
    EXPECT_LE(mostRetired, size_t(kMatchers));
  }
}

// A file description whose first GetFileName waits until the test lets it go,
// so that a match is in flight for as long as the test wants.
class GatedFile final : public ScanFileInfoBase {
 public:
  void WaitUntilAsked() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return asked_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  bool GetFileName(UQWideChar* buffer) override {
    std::unique_lock<std::mutex> lock(mutex_);
    asked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    const std::u16string name = u"target.exe";
    std::copy(name.begin(), name.end(), buffer);
    return true;
  }
  bool GetFilePath(UQWideChar*) override { return false; }
  const uint8_t* GetMd5() override { return digest_.data(); }
  bool MatchSigner(const UQWideChar*) override { return false; }
  bool IsMsSigned() override { return false; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;
  bool open_ = false;
  UQ::Test::Digest digest_ = DigestFromNumber(kListed + 100);
};

TEST(RuleReloadConcurrency, ReplacedSetLivesUntilTheMatchOnItEnds) {
  GenerationZero setup;
  const std::string& data = setup.data;
  {
    UQAntiVirusCache component(setup.locations);
    component.Init();
    component.Start();
    GatedFile file;
    MatchResult result{};
    bool hit = false;
    std::thread match([&] { hit = component.MatchRules(&file, &result); });
    file.WaitUntilAsked();
    // The match now waits inside the host, on generation 0's rule. The sets
    // of generations 1 and 2 are read by no one once replaced.
    for (int g = 1; g <= 3; ++g) {
      Publish(data, g);
      component.Reload(2);
    }
    EXPECT_EQ(component.retiredRuleSetCountForTesting(), 1u);
    file.Open();
    match.join();
    // The verdict was read from generation 0's rule after the wait.
    EXPECT_TRUE(hit);
    EXPECT_TRUE(IsGenerationAnswer(result));
    EXPECT_EQ(result.level, 1u);
    component.Reload(2);
    EXPECT_EQ(component.retiredRuleSetCountForTesting(), 0u);
    component.Stop();
    component.Uninit();
  }
}

}  // namespace
}  // namespace UQ
