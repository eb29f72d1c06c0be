// Saves of a cache folder that another process shares.
//
// BM_SaveMergingAnotherProcessFile: this process loaded the cache files,
// stored 300 verdicts, answered 20,000 scan lookups from its table (hits to
// merge), and another process has since replaced
// both files (1,000,000 white and 100,000 black entries, most of them the
// same digests). The save reads both files with every check of a load,
// merges them with this process's changes and writes the merged tables.
// Its anchor, run right after each timed iteration: a load of the same two
// files into fresh tables plus a save that has nothing to merge; x_anchor is
// the ratio of the sums. While the save runs, two threads look digests up
// without pause (plain lookups, which count no hit): max_lookup_wait_ms is the longest single lookup any of
// them saw during the timed saves (the exclusive holds of the merge and of
// the write). peak_extra_MB is the most resident memory the save took above
// what the process held before it, beside table_MB, the memory of the
// tables it merged into (arena bytes of both).
//
// BM_SaveNothingToMerge: a small cache (1,000 white, 100 black entries)
// whose files nobody else touched, one store, then the save: the file lock
// and the look at both files beside BM_WriteBothFilesSmall, which writes the
// same two tables with WriteCacheFile alone (the save without them).
// UQ_BENCH_SMOKE=1 shrinks the caches so that the program runs in a moment.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "cache/cachefile.h"
#include "cache/uqavcacheimpl.h"
#include "support/fake_scan_file_info.h"
#include "support/sandbox.h"

namespace {

using namespace UQ;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Md5Key KeyOf(uint64_t n) { return Md5Key::FromDigest(Test::DigestFromNumber(n, 0x5a4e).data()); }

// Fills `cache` directly: `white` white and `black` black entries from digest
// `first` on.
void Fill(UQAvCacheImpl& cache, uint64_t first, size_t white, size_t black) {
  const uint32_t now = uint32_t(std::time(nullptr));
  ExclusiveCacheHold hold(cache.lock());
  for (size_t i = 0; i < white; ++i) {
    WhiteCacheEntry e{};
    e.types.Store(ScanType2);
    e.hitCount.Store(1 + i % 7);
    e.lastHitTime.Store(now - 3600);
    cache.whiteCacheForTesting().insert(KeyOf(first + i), e);
  }
  for (size_t i = 0; i < black; ++i) {
    BlackCacheEntry e{};
    e.types.Store(ScanType2);
    e.hitCount.Store(1);
    e.lastHitTime.Store(now - 3600);
    e.type2Category = 2;
    e.type2Level = 1;
    std::snprintf(e.type2Name, sizeof e.type2Name, "Trojan.Bench");
    cache.blackCacheForTesting().insert(KeyOf(first + white + i), e);
  }
}

void StoreWhite(UQAvCacheImpl& cache, uint64_t n) {
  Test::FakeScanFileInfo file(Test::DigestFromNumber(n, 0x5a4e));
  MatchResult verdict{};
  verdict.category = 1;
  ExclusiveCacheHold hold(cache.lock());
  if (!cache.SetWhiteCacheItem(&file, ScanType2, &verdict))
    cache.SetBlackCacheItem(&file, ScanType2, &verdict);
}

struct Shared {
  size_t white = 0, black = 0;
  Test::Sandbox sandbox;
  std::shared_ptr<const Locations> locations = sandbox.MakeLocations();
  std::unique_ptr<UQAvCacheImpl> other;  // the other process: its saves replace both files
  std::unique_ptr<UQAvCacheImpl> self;   // this process: loaded the files, changes a few verdicts
  uint64_t nextStore = 50000000;
  uint64_t nextHit = 0;

  Shared() {
    white = Bench::Smoke() ? 20000 : 1000000;
    black = Bench::Smoke() ? 2000 : 100000;
    other.reset(new UQAvCacheImpl(locations));
    Fill(*other, 1, white, black);
    other->SaveCacheToFile();
    self.reset(new UQAvCacheImpl(locations));
    self->Init();
  }
  ~Shared() {
    other->ClearCaches();
    self->ClearCaches();
  }
};

Shared& S() {
  static Shared* shared = new Shared;  // deleted at the end of main, which removes the sandbox
  return *shared;
}

double PeakResidentBytesSinceReset() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib * 1024;
}

void ResetPeakResident() {
  if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

constexpr int kHitsPerSave = 20000;

void BM_SaveMergingAnotherProcessFile(benchmark::State& state) {
  Shared& s = S();
  double saving = 0, anchor = 0, longestWait = 0, peakExtra = 0, tableBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.other->SaveCacheToFile();  // replaces both files: this process must read them
    for (int i = 0; i < 300; ++i) StoreWhite(*s.self, s.nextStore++);
    // Files scanned again since the last save: their hits are merged.
    for (int i = 0; i < kHitsPerSave; ++i) {
      Test::FakeScanFileInfo file(Test::DigestFromNumber(1 + s.nextHit++ % s.white, 0x5a4e));
      CacheQueryResult query{};
      SharedCacheHold hold(s.self->lock());
      s.self->ScanMatchWhiteData(&file, ScanType2, &query);
    }
    std::atomic<bool> stop{false};
    std::atomic<int64_t> longestNs{0};
    std::vector<std::thread> lookups;
    for (int t = 0; t < 2; ++t) {
      lookups.emplace_back([&, t] {
        uint64_t n = 1 + uint64_t(t) * 7919;
        while (!stop.load(std::memory_order_relaxed)) {
          Test::FakeScanFileInfo file(Test::DigestFromNumber(1 + n++ % s.white, 0x5a4e));
          CacheQueryResult query{};
          const auto start = Clock::now();
          {
            SharedCacheHold hold(s.self->lock());
            s.self->GetWhiteCacheItem(&file, ScanType2, &query);
          }
          const int64_t ns =
              std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
          int64_t held = longestNs.load(std::memory_order_relaxed);
          while (ns > held && !longestNs.compare_exchange_weak(held, ns)) {
          }
        }
      });
    }
    const double before = Bench::ResidentBytes();
    ResetPeakResident();
    state.ResumeTiming();

    const auto start = Clock::now();
    s.self->SaveCacheToFile();
    const double seconds = SecondsSince(start);
    state.SetIterationTime(seconds);
    saving += seconds;

    state.PauseTiming();
    peakExtra = std::max(peakExtra, PeakResidentBytesSinceReset() - before);
    stop = true;
    for (auto& thread : lookups) thread.join();
    longestWait = std::max(longestWait, double(longestNs.load()) / 1e6);
    {
      ExclusiveCacheHold hold(s.self->lock());
      // Through the lock's own accessors only to read sizes: no change.
      tableBytes =
          double(s.other->whiteCacheForTesting().arenaBytes() + s.other->blackCacheForTesting().arenaBytes());
    }
    // The anchor: a load of the same files plus a save with nothing to merge.
    const auto anchorStart = Clock::now();
    {
      UQAvCacheImpl::WhiteTable white;
      UQAvCacheImpl::BlackTable black;
      std::optional<CacheFileHeader> header;
      if (!LoadCacheFileInto(s.self->whiteCachePath(), &white, &header).ok() ||
          !LoadCacheFileInto(s.self->blackCachePath(), &black, &header).ok()) {
        state.SkipWithError("the saved files do not load");
        return;
      }
      s.other->SaveCacheToFile();
      anchor += SecondsSince(anchorStart);
    }
    state.ResumeTiming();
  }
  state.counters["x_anchor"] = anchor > 0 ? saving / anchor : 0;
  state.counters["max_lookup_wait_ms"] = longestWait;
  state.counters["peak_extra_MB"] = peakExtra / 1e6;
  state.counters["table_MB"] = tableBytes / 1e6;
}

struct Small {
  Test::Sandbox sandbox;
  std::shared_ptr<const Locations> locations = sandbox.MakeLocations();
  std::unique_ptr<UQAvCacheImpl> cache;
  uint64_t nextStore = 90000000;
  Small() {
    {
      UQAvCacheImpl writer(locations);
      Fill(writer, 1, 1000, 100);
      writer.SaveCacheToFile();
      writer.ClearCaches();
    }
    cache.reset(new UQAvCacheImpl(locations));
    cache->Init();
  }
  ~Small() { cache->ClearCaches(); }
};

// Both small rows share one, made on first use and deleted at the end of
// main, which removes its sandbox.
Small* smallFixture = nullptr;
Small& SmallFixture() {
  if (smallFixture == nullptr) smallFixture = new Small;
  return *smallFixture;
}

void BM_SaveNothingToMerge(benchmark::State& state) {
  Small* small = &SmallFixture();
  for (auto _ : state) {
    StoreWhite(*small->cache, small->nextStore++);
    small->cache->SaveCacheToFile();
  }
}

void BM_WriteBothFilesSmall(benchmark::State& state) {
  Small& small = SmallFixture();
  UQAvCacheImpl writer(small.locations);
  UQAvCacheImpl* tables = &writer;
  Fill(writer, 1, 1000, 100);
  CacheFileHeader header{};
  for (auto _ : state) {
    ExclusiveCacheHold hold(tables->lock());
    if (!WriteCacheFile(tables->whiteCacheForTesting(), tables->whiteCachePath(), header).ok() ||
        !WriteCacheFile(tables->blackCacheForTesting(), tables->blackCachePath(), header).ok()) {
      state.SkipWithError("write failed");
      break;
    }
  }
  writer.ClearCaches();
}

BENCHMARK(BM_SaveMergingAnotherProcessFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_SaveNothingToMerge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteBothFilesSmall)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Shared& s = S();
  benchmark::AddCustomContext("white_entries", std::to_string(s.white));
  benchmark::AddCustomContext("black_entries", std::to_string(s.black));
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
#ifdef NDEBUG
  benchmark::AddCustomContext("build", "optimised");
#else
  benchmark::AddCustomContext("build", "DEBUG: figures are not representative");
  std::fprintf(stderr, "warning: bench_shared_save built without NDEBUG\n");
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete smallFixture;
  delete &s;
  return 0;
}
