// Rule set costs beside their anchors. MatchMd5 through the digest index
// against a scan of both lists in document order with per-unit case folding
// (what a lookup costs without the index), on lists of a thousand and of a
// million entries, for hits and misses. MatchRules over three rules (the
// size of the sample set, where the per-file cost of a match shows) and over
// a thousand, of three bindings each, none of which holds, so that every
// binding is evaluated, against the host questions those rules ask made
// directly.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/platform.h"
#include "rules/uqantihbruleimpl.h"
#include "support/fake_scan_file_info.h"
#include "support/rule_document.h"
#include "support/sandbox.h"

namespace {

using UQ::Test::Digest;
using UQ::Test::FakeScanFileInfo;

constexpr size_t kQueries = 1024;  // distinct files asked in turn

// A loaded rule set of `entries` list entries (half black, half white) with
// the digests of some of its entries and of files it does not hold.
struct ListFixture {
  UQ::UQAntiHBRuleImpl rules;
  // The lists as the document holds them, for the scan that is the anchor.
  std::vector<UQ::BlackListRecord> blackList;
  std::vector<std::u16string> whiteList;
  std::vector<Digest> present;
  std::vector<Digest> absent;
};

UQ::Test::Sandbox& BenchSandbox() {
  static UQ::Test::Sandbox sandbox;  // deleted with its files at exit
  return sandbox;
}

ListFixture& Lists(size_t entries) {
  static std::map<size_t, std::unique_ptr<ListFixture>> fixtures;
  std::unique_ptr<ListFixture>& fixture = fixtures[entries];
  if (fixture) return *fixture;
  fixture.reset(new ListFixture());
  UQ::Test::RuleDocument document;
  std::vector<Digest> all;
  for (size_t i = 0; i < entries; ++i) {
    const Digest digest = UQ::Test::DigestFromNumber(i * 2654435761u + 1, 0x1157);
    all.push_back(digest);
    const std::string md5 = UQ::Test::HexOf(digest);
    if (i % 2 == 0) {
      document.AddBlack({{"md5", md5}, {"sec", "3"}, {"dan", "2"}, {"name", "Trojan.Bench"}});
      fixture->blackList.push_back(UQ::BlackListRecord{UQ::Test::ToUtf16(md5), 3, 2, 0, u"Trojan.Bench"});
    } else {
      document.AddWhite({{"md5", md5}});
      fixture->whiteList.push_back(UQ::Test::ToUtf16(md5));
    }
  }
  BenchSandbox().WriteFile("BC01.data", UQ::Test::EncodeRuleFile(document.Text()));
  // A set that did not load gives wrong answers, which the runs report.
  fixture->rules.LoadRules(BenchSandbox().WinPath("BC01.data")).IgnoreError();
  std::mt19937 random(42);
  for (size_t i = 0; i < kQueries; ++i) {
    fixture->present.push_back(all[random() % all.size()]);
    fixture->absent.push_back(UQ::Test::DigestFromNumber(i, 0xAB5E17));
  }
  return *fixture;
}

// The anchor: the digest's hex text compared with every entry in order,
// folding each unit to upper case.
bool EqualsFolded(const std::u16string& entry, const char16_t* text) {
  if (entry.size() != 32) return false;
  for (size_t i = 0; i < 32; ++i) {
    if (UQ::Platform::ToUpperC(entry[i]) != UQ::Platform::ToUpperC(text[i])) return false;
  }
  return true;
}

bool LinearScan(const ListFixture& lists, UQ::IScanFileInfo* file, UQ::MatchResult* result) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  const uint8_t* digest = file->GetMd5();
  char16_t text[32];
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  for (const UQ::BlackListRecord& r : lists.blackList) {
    if (EqualsFolded(r.md5, text)) {
      UQ::UQAntiHBRuleImpl::ConvertVerdict(r.sec, r.dan, r.rsk, r.name, result);
      return true;
    }
  }
  for (const std::u16string& w : lists.whiteList) {
    if (EqualsFolded(w, text)) {
      std::memset(result, 0, sizeof(*result));
      result->category = UQ::kCategoryWhite;
      return true;
    }
  }
  return false;
}

template <bool kIndexed, bool kHit>
void BM_Md5(benchmark::State& state) {
  ListFixture& fixture = Lists(static_cast<size_t>(state.range(0)));
  const std::vector<Digest>& digests = kHit ? fixture.present : fixture.absent;
  std::vector<FakeScanFileInfo> files;
  for (const Digest& d : digests) files.emplace_back(d);
  size_t next = 0;
  UQ::MatchResult result{};
  for (auto _ : state) {
    FakeScanFileInfo& file = files[next++ % files.size()];
    const bool hit = kIndexed ? fixture.rules.MatchMd5(&file, &result) : LinearScan(fixture, &file, &result);
    if (hit != kHit) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(result);
  }
  state.counters["entries"] = static_cast<double>(state.range(0));
}

// `count` rules "n || s || p" over FileName, Signatur and FilePath; the
// file matches none of them.
UQ::UQAntiHBRuleImpl& RuleFixture(int count) {
  static std::map<int, UQ::UQAntiHBRuleImpl*> fixtures;
  UQ::UQAntiHBRuleImpl*& rules = fixtures[count];
  if (rules == nullptr) {
    UQ::Test::RuleDocument document;
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      document.AddRule(
          {{"exp", "n || s || p"}, {"sec", "2"}, {"rsk", "1"}, {"name", "Rule" + n}},
          {"n|FileName|setup" + n + ".exe", "s|Signatur|Signer " + n, "p|FilePath|\\folder" + n + "\\"});
    }
    BenchSandbox().WriteFile("rules.data", UQ::Test::EncodeRuleFile(document.Text()));
    rules = new UQ::UQAntiHBRuleImpl();  // lives for the run
    // Checked by the rule count where it is used.
    rules->LoadRules(BenchSandbox().WinPath("rules.data")).IgnoreError();
  }
  return *rules;
}

FakeScanFileInfo RuleFile() {
  FakeScanFileInfo file;
  file.SetName(u"other.exe").SetPath(u"c:\\program files\\vendor\\other.exe").AddSigner(u"Someone");
  return file;
}

void BM_MatchRules_NoneHolds(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const UQ::UQAntiHBRuleImpl& rules = RuleFixture(count);
  if (rules.rules().size() != static_cast<size_t>(count)) state.SkipWithError("rule set not loaded");
  FakeScanFileInfo file = RuleFile();
  UQ::MatchResult result{};
  for (auto _ : state) {
    if (rules.MatchRules(&file, &result)) state.SkipWithError("wrong answer");
  }
  state.counters["rules"] = count;
}

// The anchor: the three host questions of each of those rules asked
// directly, with the same comparisons, no expressions and no bindings.
void BM_Anchor_DirectHostQuestions(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::u16string> names, signers, folders;
  for (int i = 0; i < count; ++i) {
    const std::u16string n = UQ::Test::ToUtf16(std::to_string(i));
    names.push_back(u"setup" + n + u".exe");
    signers.push_back(u"Signer " + n);
    folders.push_back(u"\\folder" + n + u"\\");
  }
  FakeScanFileInfo file = RuleFile();
  for (auto _ : state) {
    bool any = false;
    for (int i = 0; i < count && !any; ++i) {
      char16_t buffer[UQ::kScanFileInfoBufferUnits + 1] = {};
      if (file.GetFileName(buffer)) {
        const std::u16string name(buffer);
        any = name.size() == names[i].size() && EqualsFolded(name, names[i].c_str());
      }
      any = any || file.MatchSigner(signers[i].c_str());
      char16_t path[UQ::kScanFileInfoBufferUnits + 1] = {};
      if (!any && file.GetFilePath(path)) {
        std::u16string lowered(path);
        for (char16_t& c : lowered) c = UQ::Platform::ToLowerC(c);
        any = lowered.find(folders[i]) != std::u16string::npos;
      }
    }
    benchmark::DoNotOptimize(any);
  }
  state.counters["rules"] = count;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef NDEBUG
  std::fprintf(stderr, "warning: bench_rules built without optimisation; figures are not representative\n");
#endif
  const bool smoke = UQ::Bench::Smoke();
  const int64_t small = 1000;
  const int64_t large = smoke ? 10000 : 1000000;
  std::fprintf(stderr,
               "bench_rules: %s run; list sizes %lld and %lld entries (half black, half white), "
               "%zu distinct files asked in turn; 3 and 1000 rules of three bindings\n",
               smoke ? "smoke" : "full", static_cast<long long>(small), static_cast<long long>(large),
               kQueries);
  auto add = [smoke](const char* name, void (*fn)(benchmark::State&), int64_t arg) {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, fn);
    if (arg >= 0) b->Arg(arg);
    if (smoke) b->Iterations(50);
  };
  for (int64_t entries : {small, large}) {
    add("BM_Anchor_LinearScan_Hit", BM_Md5<false, true>, entries);
    add("BM_MatchMd5_Hit", BM_Md5<true, true>, entries);
    add("BM_Anchor_LinearScan_Miss", BM_Md5<false, false>, entries);
    add("BM_MatchMd5_Miss", BM_Md5<true, false>, entries);
  }
  for (int64_t rules : {3, 1000}) {
    add("BM_Anchor_DirectHostQuestions", BM_Anchor_DirectHostQuestions, rules);
    add("BM_MatchRules_NoneHolds", BM_MatchRules_NoneHolds, rules);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
