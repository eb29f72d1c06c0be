// Saving a white table larger than one cache file may hold, beside saving a
// table of exactly the entries that save keeps: the same file bytes written
// the same way, without choosing them. BM_SaveOverLimit runs its anchor right
// after each timed iteration and reports the ratio of the sums as x_anchor.
// The table holds 2,400,000 entries (UQ_BENCH_SMOKE=1: 1,900,000, still past
// the limit), of which every 24th was scanned again.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "bench_support.h"
#include "cache/cachefile.h"
#include "cache/uqavcacheimpl.h"
#include "support/fake_scan_file_info.h"
#include "support/sandbox.h"

namespace {

struct Fixture {
  size_t entries = 0;
  UQ::Test::Sandbox sandbox;  // the cache files live in its application-data folder
  std::unique_ptr<UQ::UQAvCacheImpl> whole;
  std::unique_ptr<UQ::UQAvCacheImpl> kept;  // the entries the save of `whole` keeps

  Fixture() {
    entries = UQ::Bench::Smoke() ? 1900000 : 2400000;
    whole.reset(new UQ::UQAvCacheImpl);
    kept.reset(new UQ::UQAvCacheImpl);
    const uint32_t now = uint32_t(std::time(nullptr));
    for (size_t i = 1; i <= entries; ++i) {
      UQ::WhiteCacheEntry e{};
      e.types.Store(UQ::ScanType2);
      e.hitCount.Store(i % 24 == 0 ? 2 : 1);
      e.lastHitTime.Store(now - 60);
      whole->whiteCacheForTesting().insert(UQ::Md5Key::FromDigest(UQ::Test::DigestFromNumber(i, 0x99).data()),
                                           e);
    }
    // The save's own file, loaded back: the anchor writes the same bytes.
    whole->SaveCacheToFile();
    if (!kept->LoadCacheFiles().ok()) {
      std::fprintf(stderr, "the saved cache files did not load: the anchor would write other bytes\n");
      std::abort();
    }
  }
  ~Fixture() {
    whole->ClearCaches();
    kept->ClearCaches();
  }
};

Fixture& F() {
  static Fixture* fixture = new Fixture;  // deleted at the end of main, which removes the sandbox
  return *fixture;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SaveOverLimit(benchmark::State& state) {
  Fixture& f = F();
  double saving = 0, anchor = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    f.whole->SaveCacheToFile();
    const double seconds = SecondsSince(start);
    state.SetIterationTime(seconds);
    saving += seconds;
    start = std::chrono::steady_clock::now();
    f.kept->SaveCacheToFile();
    anchor += SecondsSince(start);
  }
  state.counters["x_anchor"] = anchor > 0 ? saving / anchor : 0;
}

void BM_SaveKeptEntries(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) f.kept->SaveCacheToFile();
}

BENCHMARK(BM_SaveOverLimit)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_SaveKeptEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture& f = F();
  benchmark::AddCustomContext("white_entries", std::to_string(f.entries));
  benchmark::AddCustomContext("kept_entries", std::to_string(f.kept->whiteCacheForTesting().size()));
#ifdef NDEBUG
  benchmark::AddCustomContext("build", "optimised");
#else
  benchmark::AddCustomContext("build", "DEBUG: figures are not representative");
  std::fprintf(stderr, "warning: bench_save_limit built without NDEBUG\n");
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &f;
  return 0;
}
