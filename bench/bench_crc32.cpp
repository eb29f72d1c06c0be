// CRC-32 throughput beside zlib's crc32 on the same buffers in the same run:
// the calculator (with the routine chosen for this processor), the folding
// routine (where the processor has a carry-less multiply) and each of the two
// table routines directly, over 4 KiB and 16 MiB. Prints the ratios to zlib.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/crc32fold.h"
#include "base/crc32tables.h"
#include "base/uqhashcalc.h"
#include "bench_support.h"

namespace {

const int64_t kSmall = 4 << 10;
// Set during static initialisation, so it must stay above the BENCHMARK registrations that pass it
// to Arg: within one file these run in order of definition, and a registration placed earlier
// would read 0.
const int64_t kLarge = UQ::Bench::Smoke() ? (256 << 10) : (16 << 20);

// Fills a buffer the first time its size is asked for and returns the same one afterwards. The
// fixed seed gives every routine identical bytes. References handed out stay valid when another
// size is added, because std::map never moves its elements. Nothing locks the map, so the
// benchmarks have to stay single-threaded.
const std::vector<uint8_t>& Buffer(int64_t size) {
  static std::map<int64_t, std::vector<uint8_t>> buffers;
  std::vector<uint8_t>& b = buffers[size];
  if (b.empty()) {
    std::mt19937 rng(7);
    b.resize(static_cast<size_t>(size));
    for (auto& x : b) x = static_cast<uint8_t>(rng());
  }
  return b;
}

// Fetches the buffer before the timed loop, so filling it is not counted. The length is narrowed
// to 32 bits, so a size must stay below 4 GiB.
template <typename Fn>
void Run(benchmark::State& state, Fn fn) {
  const std::vector<uint8_t>& data = Buffer(state.range(0));
  for (auto _ : state) {
    uint32_t crc = fn(data.data(), static_cast<uint32_t>(data.size()));
    benchmark::DoNotOptimize(crc);
  }
  // Yields the bytes_per_second counter that RatioReporter collects; without it a run has no
  // ratio.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Crc32_Zlib(benchmark::State& state) {
  Run(state, [](const uint8_t* p, uint32_t n) { return static_cast<uint32_t>(crc32(0L, p, n)); });
}
void BM_Crc32_Calculator(benchmark::State& state) {
  // A new calculator for each pass, so its construction and Final are part of the measured time.
  Run(state, [](const uint8_t* p, uint32_t n) {
    UQ::UQHashCalcCrc32 calc;
    calc.Update(p, n);
    calc.Final();
    return calc.Value();
  });
}
void BM_Crc32_Folding(benchmark::State& state) {
  // The skipped run is flagged as an error, so RatioReporter stores no rate and main prints no
  // ratio for it.
  if (!UQ::Crc32FoldingAvailable()) {
    state.SkipWithError("no carry-less multiply on this processor");
    return;
  }
  // CRC-32 starts from all ones and inverts the result. zlib's crc32 does both itself, while the
  // bare update routines leave them to the caller.
  Run(state, [](const uint8_t* p, uint32_t n) { return ~UQ::Crc32UpdateFolding(0xFFFFFFFFu, p, n); });
}
void BM_Crc32_Slice8(benchmark::State& state) {
  Run(state, [](const uint8_t* p, uint32_t n) { return ~UQ::Crc32UpdateSlice8(0xFFFFFFFFu, p, n); });
}
void BM_Crc32_Slice4(benchmark::State& state) {
  Run(state, [](const uint8_t* p, uint32_t n) { return ~UQ::Crc32UpdateSlice4(0xFFFFFFFFu, p, n); });
}

BENCHMARK(BM_Crc32_Zlib)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Crc32_Calculator)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Crc32_Folding)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Crc32_Slice8)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Crc32_Slice4)->Arg(kSmall)->Arg(kLarge);

// Keeps each run's bytes/s so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Run here is the reporter's own result type, which hides the function template above.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (!run.error_occurred && it != run.counters.end()) rates[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  const double kGiB = 1024.0 * 1024.0 * 1024.0;
  benchmark::Initialize(&argc, argv);
#ifndef NDEBUG
  std::printf("WARNING: debug build; figures are not representative\n");
#endif
  std::printf(
      "buffers: %lld and %lld bytes%s; the calculator computes through %s; table routine chosen here: %s\n",
      static_cast<long long>(kSmall), static_cast<long long>(kLarge), UQ::Bench::Smoke() ? " (smoke)" : "",
      UQ::UQHashCalcCrc32::UsesFolding() ? "folding (carry-less multiply)"
      : UQ::UQHashCalcCrc32::UsesZlib()  ? "zlib's crc32()"
                                         : "the table routine",
      UQ::SharedCrc32Tables().update == &UQ::Crc32UpdateSlice8 ? "eight-table" : "four-table");
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int64_t size : {kSmall, kLarge}) {
    // Rebuilds the registered name, e.g. BM_Crc32_Zlib/4096 for kSmall.
    const std::string suffix = "/" + std::to_string(size);
    const auto zlib = reporter.rates.find("BM_Crc32_Zlib" + suffix);
    // A benchmark filter can leave zlib out, and then this size has nothing to divide by.
    if (zlib == reporter.rates.end() || zlib->second <= 0) continue;
    for (const char* name :
         {"BM_Crc32_Calculator", "BM_Crc32_Folding", "BM_Crc32_Slice8", "BM_Crc32_Slice4"}) {
      const auto ours = reporter.rates.find(name + suffix);
      if (ours == reporter.rates.end()) continue;
      // Above 1.00x means faster than zlib: 6 GiB/s against 3 prints 2.00x.
      std::printf("%s%s: %.2f GiB/s, %.2fx zlib (%.2f GiB/s)\n", name, suffix.c_str(), ours->second / kGiB,
                  ours->second / zlib->second, zlib->second / kGiB);
    }
  }
  benchmark::Shutdown();
  return 0;
}
