// Saving and loading the cache files beside plain stdio of the same bytes.
// BM_Save writes both files of 1,000,000 white and 100,000 black entries the
// way SaveCacheToFile does (temporary file, flush, move, folder sync);
// BM_Load reads them back into fresh tables (header, CRC, body checks,
// deserialization, entries decoded into the table's groups) and frees them again
// outside the timing. The anchors write (fwrite, fflush, fsync) and read
// (fread) files of exactly the same sizes in the same folder.
// The load runs on the calling thread alone, one file after the other: each
// body is read a chunk at a time, each chunk's CRC computed as it is read,
// and the table is checked and built from the chunks read so far. BM_Load
// reports its wall time and, as cpu_ms, the CPU time of the process during it
// (the same, as nothing else runs).
// BM_LoadPhase_* time the steps of the load apart on the same files, on one
// thread: the reading with the CRC of each chunk, the CRC alone over bodies
// in memory, the keys' hashes alone, and from bodies in memory the check
// alone and the check with the building of the tables (hashing included).
// BM_LoadEmptyGroupsBody loads a body of nothing but empty groups, as large
// as the 50 MiB limit lets it be, and reports the peak of the process's
// resident memory during the load beside the body's size and beside the
// peak of a plain fread of the same file (counters peak_MB, x_body,
// fread_peak_MB).
// BM_Load and BM_Save run their anchor right after each timed iteration and
// report the ratio of the sums as the counter x_anchor; after the table the
// two ratios are printed again with where the load's time goes.
// UQ_BENCH_SMOKE=1 shrinks the caches so that the program runs in a moment.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/uqhashcalc.h"
#include "bench_support.h"
#include "cache/cachefile.h"
#include "cache/uqavcacheimpl.h"
#include "support/fake_scan_file_info.h"
#include "support/sandbox.h"

namespace {

using UQ::Md5Key;

Md5Key KeyOf(uint64_t n, uint64_t salt) {
  return Md5Key::FromDigest(UQ::Test::DigestFromNumber(n, salt).data());
}

struct Fixture {
  size_t whiteCount = 0;
  size_t blackCount = 0;
  UQ::Test::Sandbox sandbox;  // the cache files live in its application-data folder
  std::unique_ptr<UQ::UQAvCacheImpl> cache;
  std::vector<std::string> fileNames;  // POSIX paths of the two saved cache files
  std::vector<size_t> fileSizes;
  std::vector<std::string> bodies;  // the two files' bodies, white first

  Fixture() {
    whiteCount = UQ::Bench::Smoke() ? 10000 : 1000000;
    blackCount = whiteCount / 10;
    cache.reset(new UQ::UQAvCacheImpl);
    for (size_t i = 0; i < whiteCount; ++i) {
      UQ::WhiteCacheEntry e{};
      e.types.Store(1 + i % 3);
      e.hitCount.Store(uint32_t(i % 97 + 1));
      e.lastHitTime.Store(1700000000u + uint32_t(i));
      cache->whiteCacheForTesting().insert(KeyOf(i + 1, 0x77), e);
    }
    for (size_t i = 0; i < blackCount; ++i) {
      UQ::BlackCacheEntry e{};
      e.types.Store(UQ::ScanType2);
      e.hitCount.Store(1);
      e.lastHitTime.Store(1700000000u);
      e.type2Category = 2;
      std::snprintf(e.type2Name, sizeof(e.type2Name), "Trojan.%zu", i);
      cache->blackCacheForTesting().insert(KeyOf(i + 1, 0x88), e);
    }
    cache->SaveCacheToFile();
    for (const char* name : {"appdata/VexoAvScan/WScanCache", "appdata/VexoAvScan/BScanCache"}) {
      fileNames.push_back(sandbox.Path(name));
      fileSizes.push_back(sandbox.ReadFile(name).size());
      bodies.push_back(sandbox.ReadFile(name).substr(UQ::kCacheFileHeaderSize));
    }
  }
  ~Fixture() { cache->ClearCaches(); }
  size_t TotalBytes() const { return fileSizes[0] + fileSizes[1]; }
};

Fixture& F() {
  static Fixture* fixture = new Fixture;  // deleted at the end of main, which removes the sandbox
  return *fixture;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(F().TotalBytes()));
  state.counters["MiB"] = double(F().TotalBytes()) / 1048576.0;
}

// Seconds since `start`.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The anchor of the save: both files' bytes through fwrite, fflush and fsync.
void PlainWriteWithSync(const Fixture& f, const std::vector<char>& bytes, const std::string& path) {
  for (size_t size : f.fileSizes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, size, out);
    std::fflush(out);
    fsync(fileno(out));
    std::fclose(out);
  }
}

// The anchor of the load: both files read with fread into a buffer that is
// already there.
void PlainRead(const Fixture& f, std::vector<char>& bytes) {
  for (size_t i = 0; i < f.fileNames.size(); ++i) {
    FILE* in = std::fopen(f.fileNames[i].c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(bytes.data(), 1, f.fileSizes[i], in));
    std::fclose(in);
  }
}

// Each iteration times the save and, right after it, its anchor: the
// counter x_anchor is the ratio of the two sums, taken at the same moments
// of a machine whose load may change.
void BM_Save(benchmark::State& state) {
  Fixture& f = F();
  std::vector<char> bytes(f.fileSizes[0], 'x');
  const std::string path = f.sandbox.Path("plain");
  double saving = 0, anchor = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    f.cache->SaveCacheToFile();
    const double seconds = SecondsSince(start);
    state.SetIterationTime(seconds);
    saving += seconds;
    start = std::chrono::steady_clock::now();
    PlainWriteWithSync(f, bytes, path);
    anchor += SecondsSince(start);
  }
  SetBytes(state);
  state.counters["x_anchor"] = anchor > 0 ? saving / anchor : 0;
}

void BM_StdioWriteSync(benchmark::State& state) {
  Fixture& f = F();
  std::vector<char> bytes(f.fileSizes[0], 'x');
  const std::string path = f.sandbox.Path("plain");
  for (auto _ : state) PlainWriteWithSync(f, bytes, path);
  SetBytes(state);
}

// CPU time of the whole process (every thread) in seconds.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// As BM_Save: the load, then its anchor, in every iteration.
void BM_Load(benchmark::State& state) {
  Fixture& f = F();
  std::vector<char> bytes(f.fileSizes[0]);
  double loading = 0, anchor = 0, cpu = 0;
  for (auto _ : state) {
    UQ::UQAvCacheImpl loaded;
    const double cpuStart = ProcessCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    const bool ok = loaded.LoadCacheFiles().ok();
    const double seconds = SecondsSince(start);
    cpu += ProcessCpuSeconds() - cpuStart;
    state.SetIterationTime(seconds);
    loading += seconds;
    if (!ok || loaded.whiteCacheForTesting().size() != f.whiteCount)
      state.SkipWithError("cache files did not load");
    loaded.ClearCaches();
    start = std::chrono::steady_clock::now();
    PlainRead(f, bytes);
    anchor += SecondsSince(start);
  }
  SetBytes(state);
  state.counters["x_anchor"] = anchor > 0 ? loading / anchor : 0;
  state.counters["cpu_ms"] = state.iterations() > 0 ? 1e3 * cpu / double(state.iterations()) : 0;
}

void BM_StdioRead(benchmark::State& state) {
  Fixture& f = F();
  std::vector<char> bytes(f.fileSizes[0]);
  for (auto _ : state) PlainRead(f, bytes);
  SetBytes(state);
}

// The load's reading and CRC alone: each file loaded as the other kind, so
// the loader reads it a chunk at a time through the CRC and builds nothing.
void BM_LoadPhase_ReadWithCrc(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    std::optional<UQ::CacheFileHeader> header;
    UQ::UQAvCacheImpl::BlackTable notWhite;
    UQ::UQAvCacheImpl::WhiteTable notBlack;
    // The kinds are crossed on purpose: only the header check counts here,
    // and a header comes back only when it and the CRC passed.
    UQ::LoadCacheFileInto(f.cache->whiteCachePath(), &notWhite, &header).IgnoreError();
    if (!header) state.SkipWithError("white file failed its CRC");
    UQ::LoadCacheFileInto(f.cache->blackCachePath(), &notBlack, &header).IgnoreError();  // as above
    if (!header) state.SkipWithError("black file failed its CRC");
  }
}

// The CRC as the load computes it: over chunks of 256 KiB just read, so in
// the processor's cache. Here the first chunk of each body, as many times
// as the body has chunks.
void BM_LoadPhase_Crc(benchmark::State& state) {
  Fixture& f = F();
  constexpr size_t kChunk = 256 * 1024;
  for (auto _ : state) {
    for (const std::string& body : f.bodies) {
      UQ::UQHashCalcCrc32 crc;
      for (size_t at = 0; at < body.size(); at += kChunk) {
        crc.Update(body.data(), uint32_t(std::min(kChunk, body.size() - at)));
      }
      crc.Final();
      benchmark::DoNotOptimize(crc.Value());
    }
  }
}

// The hashes of every key of both bodies, a batch of keys at a time, as the
// build computes them.
void BM_LoadPhase_KeyHashes(benchmark::State& state) {
  Fixture& f = F();
  const size_t strides[] = {16 + sizeof(UQ::WhiteCacheEntry), 16 + sizeof(UQ::BlackCacheEntry)};
  std::vector<uint32_t> hashes(16384);
  for (auto _ : state) {
    for (size_t i = 0; i < 2; ++i) {
      const auto* body = reinterpret_cast<const uint8_t*>(f.bodies[i].data());
      const uint32_t buckets =
          uint32_t(body[4]) << 24 | uint32_t(body[5]) << 16 | uint32_t(body[6]) << 8 | body[7];
      const size_t items = i == 0 ? f.whiteCount : f.blackCount;
      const uint8_t* keys = body + 12 + size_t((buckets - 1) / 48 + 1) * 8;
      for (size_t first = 0; first < items; first += hashes.size()) {
        const size_t count = std::min(hashes.size(), items - first);
        UQ::Md5KeyHash::Md5KeyHashValues(keys + first * strides[i], strides[i], count, hashes.data());
      }
      benchmark::DoNotOptimize(hashes.data());
    }
  }
}

// The process's resident high-water mark since the last ResetPeak, in bytes.
double PeakResident() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof(line), status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib * 1024;
}

// Sets the high-water mark back to what is resident now.
void ResetPeak() {
  FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return;
  std::fputs("5", refs);
  std::fclose(refs);
}

// A white cache file whose body is the largest table of empty groups under
// the body limit: 2^28 buckets, 5,592,406 groups, 44.7 MB of bitmaps.
std::string EmptyGroupsFile(const Fixture& f) {
  const std::string path = f.sandbox.Path("empty-groups");
  const uint32_t buckets = 1u << 28;
  const uint32_t groups = (buckets - 1) / 48 + 1;
  std::string body(12 + size_t(groups) * 8, '\0');
  const uint32_t counts[3] = {0x24687531u, buckets, 0};
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) body[size_t(4 * i + b)] = char(counts[i] >> (24 - 8 * b));
  uint8_t header[UQ::kCacheFileHeaderSize] = {'w', 'c', 'v', 'a'};
  const uint32_t length = uint32_t(body.size());
  const uint32_t crc = UQ::UQHashCalcCrc32::Compute(body.data(), length);
  for (int b = 0; b < 4; ++b) {
    header[8 + b] = uint8_t(length >> (8 * b));
    header[12 + b] = uint8_t(crc >> (8 * b));
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(header, 1, sizeof(header), out);
  std::fwrite(body.data(), 1, body.size(), out);
  std::fclose(out);
  return path;
}

void BM_LoadEmptyGroupsBody(benchmark::State& state) {
  Fixture& f = F();
  if (UQ::Bench::Smoke()) {
    state.SkipWithError("skipped in a smoke run: the body is 44.7 MB");
    return;
  }
  const std::string path = EmptyGroupsFile(f);
  const double bodyBytes = double(f.sandbox.ReadFile("empty-groups").size() - UQ::kCacheFileHeaderSize);
  double peak = 0, freadPeak = 0;
  for (auto _ : state) {
    {
      ResetPeak();
      const double before = UQ::Bench::ResidentBytes();
      UQ::UQAvCacheImpl::WhiteTable table;
      std::optional<UQ::CacheFileHeader> header;
      if (!UQ::LoadCacheFileInto(UQ::Bench::WindowsForm(path), &table, &header).ok()) {
        state.SkipWithError("the body of empty groups did not load");
      }
      peak = std::max(peak, PeakResident() - before);
    }
    {
      ResetPeak();
      const double before = UQ::Bench::ResidentBytes();
      std::vector<char> bytes(size_t(bodyBytes) + UQ::kCacheFileHeaderSize);
      FILE* in = std::fopen(path.c_str(), "rb");
      benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), in));
      std::fclose(in);
      freadPeak = std::max(freadPeak, PeakResident() - before);
    }
  }
  state.counters["body_MB"] = bodyBytes / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["x_body"] = peak / bodyBytes;
  state.counters["fread_peak_MB"] = freadPeak / 1e6;
}

void BM_LoadPhase_Validate(benchmark::State& state) {
  Fixture& f = F();
  const size_t sizes[] = {sizeof(UQ::WhiteCacheEntry), sizeof(UQ::BlackCacheEntry)};
  for (auto _ : state) {
    for (size_t i = 0; i < 2; ++i) {
      const std::string& body = f.bodies[i];
      if (!UQ::ValidateCacheBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(), sizes[i]).ok()) {
        state.SkipWithError("body check failed");
      }
    }
  }
}

void BM_LoadPhase_CheckAndBuild(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    std::unique_ptr<UQ::UQAvCacheImpl::WhiteTable> white(new UQ::UQAvCacheImpl::WhiteTable);
    std::unique_ptr<UQ::UQAvCacheImpl::BlackTable> black(new UQ::UQAvCacheImpl::BlackTable);
    const auto* whiteBody = reinterpret_cast<const uint8_t*>(f.bodies[0].data());
    const auto* blackBody = reinterpret_cast<const uint8_t*>(f.bodies[1].data());
    if (!UQ::ReadWhiteTable(whiteBody, f.bodies[0].size(), white.get()).ok() ||
        !UQ::ReadBlackTable(blackBody, f.bodies[1].size(), black.get()).ok()) {
      state.SkipWithError("table did not build");
    }
    state.PauseTiming();
    white.reset();
    black.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_StdioWriteSync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_StdioRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPhase_ReadWithCrc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPhase_Crc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPhase_KeyHashes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPhase_Validate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPhase_CheckAndBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadEmptyGroupsBody)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps each benchmark's time per iteration (the median when repetitions
// were asked for) and its ratio to its anchor, so that they can be printed
// after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = run.run_name.str();
      times[name] = run.GetAdjustedRealTime();
      const auto ratio = run.counters.find("x_anchor");
      if (ratio != run.counters.end()) ratios[name] = ratio->second.value;
      const auto cpuTime = run.counters.find("cpu_ms");
      if (cpuTime != run.counters.end()) cpu[name] = cpuTime->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Ratio(const std::string& name) const {
    auto it = ratios.find(name);
    return it == ratios.end() ? 0.0 : it->second;
  }
  double Time(const std::string& name) const {
    auto it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> times;
  std::map<std::string, double> ratios;
  std::map<std::string, double> cpu;  // cpu_ms counters
};

// Where the load's time goes, from the phase runs (all in milliseconds).
// Every phase runs on the calling thread, one after the other, so they add
// up to about the load's wall time.
void PrintLoadBreakdown(const RatioReporter& r) {
  const double load = r.Time("BM_Load/manual_time");
  const double readWithCrc = r.Time("BM_LoadPhase_ReadWithCrc/real_time");
  const double crc = r.Time("BM_LoadPhase_Crc/real_time");
  const double hashes = r.Time("BM_LoadPhase_KeyHashes/real_time");
  const double check = r.Time("BM_LoadPhase_Validate/real_time");
  const double checkAndBuild = r.Time("BM_LoadPhase_CheckAndBuild/real_time");
  if (load <= 0) return;
  const auto cpu = r.cpu.find("BM_Load/manual_time");
  std::printf("\nwhere the load's %.1f ms of wall time (%.1f ms of CPU time) go:\n", load,
              cpu == r.cpu.end() ? 0.0 : cpu->second);
  const struct {
    const char* phase;
    double ms;
  } rows[] = {
      {"read the files, a chunk at a time", readWithCrc - crc},
      {"CRC-32 of each chunk", crc},
      {"hash the keys", hashes},
      {"check and build the tables", checkAndBuild - hashes},
  };
  for (const auto& row : rows) std::printf("  %-55s %7.1f ms of work\n", row.phase, row.ms);
  std::printf(
      "  from bodies already in memory, on one thread: the check alone %.1f ms, check and build %.1f ms "
      "(hashing "
      "included)\n",
      check, checkAndBuild);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture& f = F();
  benchmark::AddCustomContext("white_entries", std::to_string(f.whiteCount));
  benchmark::AddCustomContext("black_entries", std::to_string(f.blackCount));
  benchmark::AddCustomContext("file_bytes", std::to_string(f.TotalBytes()));
#ifdef NDEBUG
  benchmark::AddCustomContext("build", "optimised");
#else
  benchmark::AddCustomContext("build", "DEBUG: figures are not representative");
  std::fprintf(stderr, "warning: bench_persistence built without NDEBUG\n");
#endif
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nload vs fread of the same bytes: %.2fx\n", reporter.Ratio("BM_Load/manual_time"));
  std::printf("save vs fwrite + fsync of the same bytes: %.2fx\n", reporter.Ratio("BM_Save/manual_time"));
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  PrintLoadBreakdown(reporter);
  benchmark::Shutdown();
  delete &f;
  return 0;
}
