// Memory held by rule sets, each figure beside its anchor in the same run.
//
// BM_RuleSetMemory: the heap that one loaded rule set keeps per MD5-list
// entry (every byte of it is written while the set is built, so it is all
// resident), for a file of 100,000 entries, half black
// (danger verdicts whose names come from a pool, or a name of its own per
// entry) and half white; anchor: a bare array of the same digests (16 B per
// entry).
//
// BM_ReloadWhileMatching: resident memory after 1,000 Reload(2) of that file
// while 8 threads call MatchMd5 on listed files without pause, above the
// resident memory at the start (one set installed, the matchers running),
// counted in sets' worth (also the highest figure seen after a reload, and
// the figure after a tenth of the reloads); the anchor is the heap one loaded
// set holds, measured in the same run. The component is a private copy of the shared
// library, so that its "Data" folder is this program's scratch folder.
// UQ_BENCH_RELOADS overrides the number of reloads (a build that keeps every
// replaced set needs about one set's worth of memory per reload).
//
// UQ_BENCH_SMOKE=1 uses 2,000 entries and 20 reloads.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/platform.h"
#include "rules/uqantihbruleimpl.h"
#include "support/fake_scan_file_info.h"
#include "support/rule_document.h"
#include "uqavcache.h"

namespace {

using UQ::Test::Digest;

constexpr int kMatchers = 8;
constexpr size_t kNamePool = 1000;

size_t Entries() { return UQ::Bench::Smoke() ? 2000 : 100000; }

int Reloads() {
  const char* text = std::getenv("UQ_BENCH_RELOADS");
  if (text != nullptr && std::atoi(text) > 0) return std::atoi(text);
  return UQ::Bench::Smoke() ? 20 : 1000;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// This run's own scratch folder: runs side by side must not replace each
// other's library copy while it is loaded.
std::filesystem::path Scratch() {
  static const std::string name = "bench_rulesets." + std::to_string(UQ::Platform::CurrentProcessId());
  return UQ::Bench::ScratchFolder(name.c_str());
}

// Resident bytes of this process (VmRSS).
size_t Resident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 6, "VmRSS:") == 0) return size_t(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
  }
  return 0;
}

Digest ListedDigest(size_t i) { return UQ::Test::DigestFromNumber(i * 2654435761u + 7, 0x5E75); }

// The rule file's bytes: even entries black, odd entries white.
std::string RuleFile(size_t entries, bool ownNames) {
  UQ::Test::RuleDocument document;
  for (size_t i = 0; i < entries; ++i) {
    const std::string md5 = UQ::Test::HexOf(ListedDigest(i));
    if (i % 2 == 0) {
      const size_t name = ownNames ? i : i % kNamePool;
      document.AddBlack(
          {{"md5", md5}, {"sec", "3"}, {"dan", "2"}, {"name", "Trojan.Gen." + std::to_string(name)}});
    } else {
      document.AddWhite({{"md5", md5}});
    }
  }
  return UQ::Test::EncodeRuleFile(document.Text());
}

std::filesystem::path WriteScratch(const std::filesystem::path& relative, const std::string& bytes) {
  const std::filesystem::path path = Scratch() / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

// Heap bytes a rule set loaded from `path` keeps.
size_t HeapOfLoadedSet(const std::u16string& path) {
  const size_t before = HeapInUse();
  UQ::UQAntiHBRuleImpl rules;
  if (!rules.LoadRules(path).ok()) {
    std::fprintf(stderr, "the rule set did not load: its heap would be measured wrong\n");
    std::abort();
  }
  return HeapInUse() - before;
}

void BM_RuleSetMemory(benchmark::State& state) {
  const bool ownNames = state.range(0) != 0;
  const size_t entries = Entries();
  const std::u16string path =
      UQ::Bench::WindowsForm(WriteScratch(ownNames ? "own.data" : "pool.data", RuleFile(entries, ownNames)));
  size_t heap = 0, anchor = 0;
  for (auto _ : state) {
    heap = HeapOfLoadedSet(path);
    const size_t before = HeapInUse();
    std::vector<Digest> bare(entries);
    for (size_t i = 0; i < entries; ++i) bare[i] = ListedDigest(i);
    benchmark::DoNotOptimize(bare.data());
    anchor = HeapInUse() - before;
  }
  state.counters["entries"] = double(entries);
  state.counters["heap_B_per_entry"] = double(heap) / double(entries);
  state.counters["anchor_B_per_entry"] = double(anchor) / double(entries);
}

// A private copy of the shared library, loaded once.
struct Library {
  bool (*createObject)(int, UQ::IAntiVirusCache**) = nullptr;
  void (*destroyObject)(int, UQ::IAntiVirusCache*) = nullptr;
  std::filesystem::path folder;
};

Library& LoadedCopy() {
  static Library library = [] {
    Library lib;
    lib.folder = Scratch() / "lib";
    std::filesystem::create_directories(lib.folder / "Data");
    const std::filesystem::path source = UQ_SHARED_LIBRARY_PATH;
    const std::filesystem::path copy = lib.folder / source.filename();
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    UQ::Platform::ModuleHandle module = nullptr;
    if (UQ::Platform::LoadModule(UQ::Bench::WindowsForm(copy), &module).ok()) {
      // A missing export leaves its pointer null, which the benchmark checks.
      void* create = nullptr;
      void* destroy = nullptr;
      UQ::Platform::ModuleSymbol(module, "CreateObject", &create).IgnoreError();
      UQ::Platform::ModuleSymbol(module, "DestroyObject", &destroy).IgnoreError();
      lib.createObject = reinterpret_cast<bool (*)(int, UQ::IAntiVirusCache**)>(create);
      lib.destroyObject = reinterpret_cast<void (*)(int, UQ::IAntiVirusCache*)>(destroy);
    }
    return lib;
  }();
  return library;
}

void BM_ReloadWhileMatching(benchmark::State& state) {
  Library& lib = LoadedCopy();
  if (lib.createObject == nullptr || lib.destroyObject == nullptr) {
    state.SkipWithError("cannot load a copy of the shared library");
    return;
  }
  const size_t entries = Entries();
  const int reloads = Reloads();
  const std::string bytes = RuleFile(entries, false);
  const std::filesystem::path file = lib.folder / "Data" / "BC01.data";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  const size_t setHeap = HeapOfLoadedSet(UQ::Bench::WindowsForm(file));

  for (auto _ : state) {
    UQ::IAntiVirusCache* av = nullptr;
    if (!lib.createObject(0x20001, &av)) {
      state.SkipWithError("CreateObject failed");
      return;
    }
    av->Init();
    av->Start();
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0};
    std::atomic<long> matches{0};
    std::vector<std::thread> matchers;
    for (int t = 0; t < kMatchers; ++t) {
      matchers.emplace_back([&, t] {
        std::vector<UQ::Test::FakeScanFileInfo> files;
        for (size_t i = 0; i < 64; ++i) files.emplace_back(ListedDigest((i * 7919 + size_t(t)) % entries));
        long done = 0;
        for (size_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
          UQ::MatchResult result{};
          if (!av->MatchMd5(&files[n % files.size()], &result)) wrong.fetch_add(1);
          ++done;
        }
        matches.fetch_add(done);
      });
    }
    const size_t start = Resident();
    size_t peak = start;
    size_t afterTenth = start;  // after a tenth of the reloads: growth that stops is no leak
    for (int r = 0; r < reloads; ++r) {
      av->Reload(2);
      peak = std::max(peak, Resident());
      if (r + 1 == reloads / 10) afterTenth = Resident();
    }
    const size_t after = Resident();
    stop = true;
    for (std::thread& m : matchers) m.join();
    av->Stop();
    av->Uninit();
    lib.destroyObject(0x20001, av);
    if (wrong.load() != 0) state.SkipWithError("a match missed a listed file");

    const double set = double(setHeap);
    state.counters["entries"] = double(entries);
    state.counters["reloads"] = reloads;
    state.counters["matches"] = double(matches.load());
    state.counters["set_MB"] = set / 1e6;
    state.counters["growth_MB"] = (double(after) - double(start)) / 1e6;
    state.counters["growth_sets"] = (double(after) - double(start)) / set;
    state.counters["peak_growth_sets"] = (double(peak) - double(start)) / set;
    state.counters["tenth_growth_sets"] = (double(afterTenth) - double(start)) / set;
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifndef NDEBUG
  std::fprintf(stderr,
               "warning: bench_rulesets built without optimisation; figures are not representative\n");
#endif
  const bool smoke = UQ::Bench::Smoke();
  std::fprintf(stderr,
               "bench_rulesets: %s run on %u cores; %zu list entries (half black, half white), "
               "%d reloads while %d threads match\n",
               smoke ? "smoke" : "full", std::thread::hardware_concurrency(), Entries(), Reloads(),
               kMatchers);
  if (std::thread::hardware_concurrency() < unsigned(kMatchers)) {
    std::fprintf(stderr, "note: fewer cores than matching threads; the matchers share them\n");
  }
  benchmark::RegisterBenchmark("BM_RuleSetMemory/names_from_pool", BM_RuleSetMemory)->Arg(0)->Iterations(1);
  benchmark::RegisterBenchmark("BM_RuleSetMemory/own_name_each", BM_RuleSetMemory)->Arg(1)->Iterations(1);
  benchmark::RegisterBenchmark("BM_ReloadWhileMatching", BM_ReloadWhileMatching)
      ->Iterations(1)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(Scratch());
  return 0;
}
