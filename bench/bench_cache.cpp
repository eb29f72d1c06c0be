// Cache lookups beside their anchors. ScanMatchCache through the component
// (gates, the cache lock, the white then the black table) on 1,000,000 white
// and 100,000 black entries, for white hits, black hits and misses, on 1 and 8
// threads, also with one SetCacheItem on a present key every 16 operations
// (a white one, which widens the entry's types, and a black one, which
// rewrites its verdict, both in place beside the lookups), and with one
// store every 16 that adds or removes an entry (under the exclusive hold);
// against a bare find on the same table with the same key and hash (and the
// same plus the entry write a hit makes, single thread only: the write
// races), and against a std::unordered_map guarded by a std::mutex.
// Also the key hash alone, the bytes taken per white entry for our table
// (C heap and the table's arena) and for the unordered_map, and the resident
// memory (/proc/self/statm) per white entry after 1,000,000 SetCacheItem
// stores and after a load of a file of the same entries, each measured in a
// fresh process of this program (counters of BM_MemoryPerWhiteEntry), and
// the longest
// time a lookup waits while another thread saves the whole cache, beside the
// save's own duration, also while stores wait for the save
// (BM_LookupWaitDuringSave).
//
// After the table, the ratios: 8 threads against 1 (aggregate throughput;
// printed only on a machine of at least 8 cores), the component's single-
// thread white hit against the bare find, and the longest wait against the
// save. UQ_BENCH_SMOKE=1 shrinks the tables so that the program runs in a
// moment.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "cache/cachefile.h"
#include "cache/uqavcacheimpl.h"
#include "component/uqantivirus_cache.h"
#include "support/fake_scan_file_info.h"
#include "support/sandbox.h"

namespace {

using UQ::Md5Key;
using UQ::Test::Digest;

constexpr size_t kQueries = 1 << 16;  // digests asked in turn, in random order

size_t HeapInUse() { return mallinfo2().uordblks; }

size_t WhiteEntries() { return UQ::Bench::Smoke() ? 20000 : 1000000; }

// The memory of one way of filling a white table, measured in a fresh
// process (a process that has filled and freed tables before keeps some of
// that memory, which a later fill would reuse and hide).
struct MemoryFigure {
  double residentPerWhite = 0;
  double takenPerWhite = 0;  // C heap plus the table's arena
};

constexpr char kMemoryChildVariable[] = "UQ_BENCH_MEMORY_CHILD";  // "stores" or a cache file to load
constexpr char kMemoryChildLine[] = "memory per white entry: resident %lf taken %lf";

// In the child: the white entries stored one SetCacheItem at a time through
// a fresh component, or the cache file `load` loaded into a fresh table.
void MeasureMemoryInChild(const std::string& mode) {
  const size_t count = WhiteEntries();
  UQ::Test::Sandbox sandbox;
  const double residentBefore = UQ::Bench::ResidentBytes();
  const size_t heapBefore = HeapInUse();
  size_t arena = 0;
  UQ::UQAntiVirusCache component;
  UQ::UQAvCacheImpl::WhiteTable loaded;
  if (mode == "stores") {
    component.Init();
    component.Start();
    UQ::Test::FakeScanFileInfo file;
    UQ::MatchResult white{};
    white.category = UQ::kCategoryWhite;
    for (size_t i = 0; i < count; ++i) {
      component.SetCacheItem(&file.SetDigest(UQ::Test::DigestFromNumber(i * 2654435761u + 1, 0x1111)), 3,
                             &white);
    }
    arena = component.cacheForTesting()->whiteCacheForTesting().arenaBytes();
  } else {
    std::u16string path(mode.begin(), mode.end());
    std::optional<UQ::CacheFileHeader> header;
    if (!UQ::LoadCacheFileInto(path, &loaded, &header).ok()) std::printf("load failed\n");
    arena = loaded.arenaBytes();
  }
  std::printf(kMemoryChildLine, (UQ::Bench::ResidentBytes() - residentBefore) / double(count),
              double(HeapInUse() - heapBefore + arena) / double(count));
  std::printf("\n");
}

// Runs this program again with `mode` and reads the child's figures.
MemoryFigure MeasureMemory(const std::string& mode) {
  MemoryFigure figure;
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return figure;
  self[length] = 0;
  const std::string command = std::string(kMemoryChildVariable) + "='" + mode + "' '" + self + "'";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return figure;
  char line[512];
  while (std::fgets(line, sizeof(line), child) != nullptr) {
    std::sscanf(line, kMemoryChildLine, &figure.residentPerWhite, &figure.takenPerWhite);
  }
  pclose(child);
  return figure;
}

struct StdEntryMap {
  std::mutex mutex;
  std::unordered_map<Md5Key, UQ::WhiteCacheEntry, UQ::Md5KeyHash, UQ::Md5KeyEqual> map;
};

// The fixture's folder. The fixture itself is never destroyed (its component
// may still be in use when the process ends), so the folder lives apart from
// it, as a static whose destructor removes it and the file written for the
// load's figure at exit.
UQ::Test::Sandbox& FixtureSandbox() {
  static UQ::Test::Sandbox sandbox;
  return sandbox;
}

struct Fixture {
  size_t whiteCount = 0;
  size_t blackCount = 0;
  // The component's cache files (none are written) stay in here.
  UQ::Test::Sandbox& sandbox = FixtureSandbox();
  UQ::UQAntiVirusCache component;
  StdEntryMap stdMap;
  std::vector<Digest> whiteHits, blackHits, misses;  // kQueries each
  std::vector<Digest> toggled;                       // kQueries keys that stores add and remove
  double ourBytesPerWhite = 0;
  double stdBytesPerWhite = 0;
  MemoryFigure afterStores, afterLoad;
  UQ::MatchResult blackVerdict{};  // the verdict of every black entry

  Fixture() {
    whiteCount = WhiteEntries();
    blackCount = whiteCount / 10;
    component.Init();
    component.Start();

    UQ::Test::FakeScanFileInfo file;
    UQ::MatchResult white{};
    white.category = UQ::kCategoryWhite;
    const size_t before = HeapInUse();
    for (size_t i = 0; i < whiteCount; ++i) {
      component.SetCacheItem(&file.SetDigest(WhiteDigest(i)), 3, &white);
    }
    ourBytesPerWhite =
        double(HeapInUse() - before + component.cacheForTesting()->whiteCacheForTesting().arenaBytes()) /
        double(whiteCount);

    blackVerdict.category = UQ::kCategoryDanger;
    blackVerdict.level = 1;
    std::snprintf(blackVerdict.name, sizeof(blackVerdict.name), "Trojan.Bench");
    for (size_t i = 0; i < blackCount; ++i) {
      component.SetCacheItem(&file.SetDigest(BlackDigest(i)), 3, &blackVerdict);
    }

    const size_t stdBefore = HeapInUse();
    stdMap.map.reserve(0);
    for (size_t i = 0; i < whiteCount; ++i) {
      stdMap.map.emplace(Md5Key::FromDigest(WhiteDigest(i).data()),
                         UQ::WhiteCacheEntry{{UQ::AtomicField(3), UQ::AtomicField(1), UQ::AtomicField(0)}});
    }
    stdBytesPerWhite = double(HeapInUse() - stdBefore) / double(whiteCount);

    // The same white entries in a cache file, for the load's figure.
    {
      UQ::UQAvCacheImpl& cache = *component.cacheForTesting();
      UQ::UQAvCacheImpl::WhiteTable& table = cache.whiteCacheForTesting();
      UQ::ExclusiveCacheHold hold(cache.lock());
      const std::string path = sandbox.Path("white-entries");
      if (!UQ::WriteCacheFile(table, UQ::Bench::WindowsForm(path), cache.cacheFileHeaderForTesting()).ok()) {
        std::fprintf(stderr, "warning: the white entries could not be saved\n");
      }
      afterLoad = MeasureMemory(path);
    }
    afterStores = MeasureMemory("stores");

    std::mt19937_64 rng(42);
    for (size_t i = 0; i < kQueries; ++i) {
      whiteHits.push_back(WhiteDigest(rng() % whiteCount));
      toggled.push_back(UQ::Test::DigestFromNumber(i + 1, 0x4444));
      blackHits.push_back(BlackDigest(rng() % blackCount));
      misses.push_back(UQ::Test::DigestFromNumber(rng() | 1, 0x3333));
    }
  }

  static Digest WhiteDigest(size_t i) { return UQ::Test::DigestFromNumber(i * 2654435761u + 1, 0x1111); }
  static Digest BlackDigest(size_t i) { return UQ::Test::DigestFromNumber(i * 2654435761u + 1, 0x2222); }
};

Fixture& Env() {
  static Fixture* fixture = new Fixture();  // lives to the end of the process
  return *fixture;
}

enum Kind { kWhiteHit, kBlackHit, kMiss };

const std::vector<Digest>& Queries(int kind) {
  Fixture& f = Env();
  return kind == kWhiteHit ? f.whiteHits : kind == kBlackHit ? f.blackHits : f.misses;
}

// Each thread starts at its own place in the query sequence.
size_t StartIndex(const benchmark::State& state) { return size_t(state.thread_index()) * 7919u; }

void BM_ScanMatchCache(benchmark::State& state) {
  const std::vector<Digest>& queries = Queries(int(state.range(0)));
  UQ::IAntiVirusCache& av = Env().component;
  UQ::Test::FakeScanFileInfo file;  // one per thread
  size_t i = StartIndex(state);
  UQ::CacheQueryResult q;
  for (auto _ : state) {
    file.SetDigest(queries[i++ & (kQueries - 1)]);
    av.ScanMatchCache(&file, 3, &q);
    benchmark::DoNotOptimize(q.hitTypes);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// White hits with one SetCacheItem every 16 operations, storing the white
// verdict again on a present key (the entry stays, only its types widen).
void BM_ScanMatchCacheWithStores(benchmark::State& state) {
  const std::vector<Digest>& queries = Queries(kWhiteHit);
  UQ::IAntiVirusCache& av = Env().component;
  UQ::Test::FakeScanFileInfo file;
  UQ::MatchResult white{};
  white.category = UQ::kCategoryWhite;
  size_t i = StartIndex(state);
  UQ::CacheQueryResult q;
  for (auto _ : state) {
    file.SetDigest(queries[i & (kQueries - 1)]);
    if ((i & 15) == 0) {
      av.SetCacheItem(&file, 3, &white);
    } else {
      av.ScanMatchCache(&file, 3, &q);
      benchmark::DoNotOptimize(q.hitTypes);
    }
    ++i;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// Black hits with one SetCacheItem every 16 operations on a present key,
// storing a verdict of another level than the entry holds: the verdict is
// rewritten in place while the other threads look the same entries up.
void BM_ScanMatchCacheWithBlackStores(benchmark::State& state) {
  const std::vector<Digest>& queries = Queries(kBlackHit);
  UQ::IAntiVirusCache& av = Env().component;
  UQ::Test::FakeScanFileInfo file;
  UQ::MatchResult black = Env().blackVerdict;
  size_t i = StartIndex(state);
  UQ::CacheQueryResult q;
  for (auto _ : state) {
    file.SetDigest(queries[i & (kQueries - 1)]);
    if ((i & 15) == 0) {
      black.level = black.level % 4 + 1;  // never the level the entry holds since the last store
      av.SetCacheItem(&file, 3, &black);
    } else {
      av.ScanMatchCache(&file, 3, &q);
      benchmark::DoNotOptimize(q.hitTypes);
    }
    ++i;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// White hits with one SetCacheItem every 16 operations that adds a black
// entry or removes it again, on keys of their own: a store that changes a
// table's structure takes the exclusive hold, so this row shows what such a
// store costs the lookups, which all wait for it.
void BM_ScanMatchCacheWithEntryChanges(benchmark::State& state) {
  const std::vector<Digest>& queries = Queries(kWhiteHit);
  const std::vector<Digest>& toggled = Env().toggled;
  UQ::IAntiVirusCache& av = Env().component;
  UQ::Test::FakeScanFileInfo file;
  const UQ::MatchResult black = Env().blackVerdict;
  const UQ::MatchResult none{};
  size_t i = StartIndex(state);
  UQ::CacheQueryResult q;
  for (auto _ : state) {
    if ((i & 15) == 0) {
      // Each key is added by one store and removed by the next.
      file.SetDigest(toggled[(i >> 5) & (kQueries - 1)]);
      av.SetCacheItem(&file, 3, (i & 16) == 0 ? &black : &none);
    } else {
      file.SetDigest(queries[i & (kQueries - 1)]);
      av.ScanMatchCache(&file, 3, &q);
      benchmark::DoNotOptimize(q.hitTypes);
    }
    ++i;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  // The removals left deleted buckets, which the next save would squash
  // under the exclusive hold; squashed here, so that the rows after this one
  // find the tables as the fixture made them.
  if (state.thread_index() == 0) {
    UQ::UQAvCacheImpl& cache = *Env().component.cacheForTesting();
    UQ::ExclusiveCacheHold hold(cache.lock());
    cache.whiteCacheForTesting().PrepareToWrite();
    cache.blackCacheForTesting().PrepareToWrite();
  }
}

// The anchor: the same white table, found directly, with the same key and hash.
void BM_SparseFind(benchmark::State& state) {
  const std::vector<Digest>& queries = Queries(int(state.range(0)));
  UQ::UQAvCacheImpl::WhiteTable& table = Env().component.cacheForTesting()->whiteCacheForTesting();
  size_t i = StartIndex(state);
  for (auto _ : state) {
    const Md5Key key = Md5Key::FromDigest(queries[i++ & (kQueries - 1)].data());
    auto it = table.find(key);
    benchmark::DoNotOptimize(it == table.end());
    benchmark::DoNotOptimize(it);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// The bare find plus the write to the entry that a scan hit makes: the same
// memory traffic as the component, without its gates, lock and host call.
void BM_SparseFindTouch(benchmark::State& state) {
  const std::vector<Digest>& queries = Queries(int(state.range(0)));
  UQ::UQAvCacheImpl::WhiteTable& table = Env().component.cacheForTesting()->whiteCacheForTesting();
  size_t i = StartIndex(state);
  for (auto _ : state) {
    const Md5Key key = Md5Key::FromDigest(queries[i++ & (kQueries - 1)].data());
    auto it = table.find(key);
    if (it != table.end()) it->second.hitCount.Add(1);
    benchmark::DoNotOptimize(it);
  }
}

// The single-thread white hit through the component and the bare find,
// measured in alternating batches of the same run, so that a machine whose
// load changes from one benchmark to the next still gives a steady ratio.
// Each batch asks keys of its own, so neither finds the other's entries in
// the processor's cache. Counter `ratio`: the component's time over the
// bare find's.
void BM_WhiteHitVsBareFind(benchmark::State& state) {
  constexpr size_t kBatch = 64;
  const std::vector<Digest>& queries = Queries(kWhiteHit);
  UQ::IAntiVirusCache& av = Env().component;
  UQ::UQAvCacheImpl::WhiteTable& table = Env().component.cacheForTesting()->whiteCacheForTesting();
  UQ::Test::FakeScanFileInfo file;
  UQ::CacheQueryResult q;
  std::chrono::steady_clock::duration componentTime{}, bareTime{};
  size_t i = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (size_t n = 0; n < kBatch; ++n) {
      file.SetDigest(queries[i++ & (kQueries - 1)]);
      av.ScanMatchCache(&file, 3, &q);
      benchmark::DoNotOptimize(q.hitTypes);
    }
    auto middle = std::chrono::steady_clock::now();
    componentTime += middle - start;
    for (size_t n = 0; n < kBatch; ++n) {
      const Md5Key key = Md5Key::FromDigest(queries[i++ & (kQueries - 1)].data());
      auto it = table.find(key);
      benchmark::DoNotOptimize(it == table.end());
      benchmark::DoNotOptimize(it);
    }
    bareTime += std::chrono::steady_clock::now() - middle;
  }
  state.counters["ratio"] =
      bareTime.count() > 0 ? double(componentTime.count()) / double(bareTime.count()) : 0;
  state.SetItemsProcessed(int64_t(state.iterations() * 2 * kBatch));
}

// The second anchor: a standard hash map behind a plain mutex, counting the hit.
void BM_StdMapWithMutex(benchmark::State& state) {
  const std::vector<Digest>& queries = Queries(int(state.range(0)));
  StdEntryMap& m = Env().stdMap;
  size_t i = StartIndex(state);
  for (auto _ : state) {
    const Md5Key key = Md5Key::FromDigest(queries[i++ & (kQueries - 1)].data());
    std::lock_guard<std::mutex> hold(m.mutex);
    auto it = m.map.find(key);
    if (it != m.map.end()) it->second.hitCount.Add(1);
    benchmark::DoNotOptimize(it);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Md5KeyHash(benchmark::State& state) {
  const std::vector<Digest>& queries = Queries(kWhiteHit);
  size_t i = 0;
  for (auto _ : state) {
    // A small set of keys, so that the figure is the hash and not the memory.
    const Md5Key key = Md5Key::FromDigest(queries[i++ & 1023].data());
    benchmark::DoNotOptimize(UQ::Md5KeyHash::Md5KeyHashValue(key));
  }
}

void BM_MemoryPerWhiteEntry(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Env().ourBytesPerWhite);
  state.counters["ours_bytes"] = Env().ourBytesPerWhite;
  state.counters["unordered_map_bytes"] = Env().stdBytesPerWhite;
  state.counters["resident_after_stores"] = Env().afterStores.residentPerWhite;
  state.counters["taken_after_stores"] = Env().afterStores.takenPerWhite;
  state.counters["resident_after_load"] = Env().afterLoad.residentPerWhite;
  state.counters["taken_after_load"] = Env().afterLoad.takenPerWhite;
}

// One thread saves the whole cache (trimming finds no configuration in the
// sandbox, so both files are written in full) while this one looks up white
// hits back to back; the figure is the longest single lookup, beside the
// save's own duration in the same run.
// With `stores` (range 0) set, a third thread meanwhile rewrites black
// verdicts back to back: stores wait for the save, the lookups must not.
void BM_LookupWaitDuringSave(benchmark::State& state) {
  const std::vector<Digest>& queries = Queries(kWhiteHit);
  UQ::IAntiVirusCache& av = Env().component;
  const bool stores = state.range(0) != 0;
  UQ::Test::FakeScanFileInfo file;
  UQ::CacheQueryResult q;
  double longestWait = 0;
  double saveTime = 0;
  size_t lookups = 0;
  std::vector<double> waits;  // every lookup's wait, for the percentile
  waits.reserve(1 << 22);
  for (auto _ : state) {
    std::atomic<bool> saving{true};
    const auto saveStart = std::chrono::steady_clock::now();
    std::thread saver([&av, &saving] {
      av.SaveCache();
      saving.store(false);
    });
    std::thread storer([&av, &saving, stores] {
      const std::vector<Digest>& blacks = Queries(kBlackHit);
      UQ::Test::FakeScanFileInfo stored;
      UQ::MatchResult black = Env().blackVerdict;
      for (size_t n = 0; stores && saving.load(); ++n) {
        black.level = black.level % 4 + 1;
        av.SetCacheItem(&stored.SetDigest(blacks[n & (kQueries - 1)]), 3, &black);
      }
    });
    size_t i = 0;
    while (saving.load()) {
      file.SetDigest(queries[i++ & (kQueries - 1)]);
      const auto before = std::chrono::steady_clock::now();
      av.ScanMatchCache(&file, 3, &q);
      const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
      longestWait = std::max(longestWait, waited);
      if (waits.size() < waits.capacity()) waits.push_back(waited);
    }
    saver.join();
    storer.join();
    saveTime = std::max(saveTime,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - saveStart).count());
    lookups += i;
  }
  // On a busy machine the longest wait also holds the times the thread was
  // not scheduled at all; the 99.9th percentile shows what the lock costs.
  double p999 = 0;
  if (!waits.empty()) {
    const size_t at = waits.size() - 1 - waits.size() / 1000;
    std::nth_element(waits.begin(), waits.begin() + long(at), waits.end());
    p999 = waits[at];
  }
  state.counters["longest_wait_ms"] = longestWait * 1e3;
  state.counters["p999_wait_ms"] = p999 * 1e3;
  state.counters["save_ms"] = saveTime * 1e3;
  state.counters["lookups_during_save"] = double(lookups) / double(state.iterations());
}

void Kinds(benchmark::internal::Benchmark* b) {
  b->ArgName("kind");  // 0 white hit, 1 black hit, 2 miss
  for (int kind : {kWhiteHit, kBlackHit, kMiss}) b->Arg(kind);
}

// Aggregate rates (items per second of wall time) for the threaded runs.
BENCHMARK(BM_ScanMatchCache)->Apply(Kinds)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ScanMatchCacheWithStores)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ScanMatchCacheWithBlackStores)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ScanMatchCacheWithEntryChanges)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SparseFind)->Apply(Kinds)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SparseFindTouch)->Apply(Kinds)->Threads(1);
BENCHMARK(BM_WhiteHitVsBareFind);
BENCHMARK(BM_StdMapWithMutex)->Apply(Kinds)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Md5KeyHash);
BENCHMARK(BM_MemoryPerWhiteEntry)->Iterations(1);
BENCHMARK(BM_LookupWaitDuringSave)
    ->ArgName("stores")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Keeps each run's rate and counters so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      for (const auto& counter : run.counters)
        values[run.benchmark_name() + "#" + counter.first] = counter.second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The counter of a run, or 0 when it did not run.
  double Get(const std::string& run, const char* counter) const {
    auto it = values.find(run + "#" + counter);
    return it == values.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> values;
};

double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

void PrintRatios(const RatioReporter& r, unsigned cores) {
  std::printf("\ncores: %u\n", cores);
  const char* kinds[] = {"white hits", "black hits", "misses"};
  const bool scaling = cores >= 8;
  if (!scaling) std::printf("fewer than 8 cores: 8-thread ratios skipped\n");
  for (int kind = 0; kind < 3 && scaling; ++kind) {
    const std::string arg = "/kind:" + std::to_string(kind);
    const double one = r.Get("BM_ScanMatchCache" + arg + "/real_time/threads:1", "items_per_second");
    const double eight = r.Get("BM_ScanMatchCache" + arg + "/real_time/threads:8", "items_per_second");
    const double bareOne = r.Get("BM_SparseFind" + arg + "/real_time/threads:1", "items_per_second");
    const double bareEight = r.Get("BM_SparseFind" + arg + "/real_time/threads:8", "items_per_second");
    std::printf("ScanMatchCache %s, 8 threads vs 1: %.2fx (bare find, no lock: %.2fx)\n", kinds[kind],
                Ratio(eight, one), Ratio(bareEight, bareOne));
  }
  if (scaling) {
    const double one = r.Get("BM_ScanMatchCacheWithStores/real_time/threads:1", "items_per_second");
    const double eight = r.Get("BM_ScanMatchCacheWithStores/real_time/threads:8", "items_per_second");
    std::printf("ScanMatchCache white hits with 1 store in 16, 8 threads vs 1: %.2fx\n", Ratio(eight, one));
    const struct {
      const char* run;
      const char* text;
    } kStoreRows[] = {
        {"BM_ScanMatchCacheWithBlackStores", "black hits with 1 verdict rewrite in 16 (in place)"},
        {"BM_ScanMatchCacheWithEntryChanges", "white hits with 1 entry added or removed in 16 (exclusive)"},
    };
    for (const auto& row : kStoreRows) {
      const double rowOne = r.Get(std::string(row.run) + "/real_time/threads:1", "items_per_second");
      const double rowEight = r.Get(std::string(row.run) + "/real_time/threads:8", "items_per_second");
      std::printf("ScanMatchCache %s, 8 threads vs 1: %.2fx\n", row.text, Ratio(rowEight, rowOne));
    }
  }
  const double component = r.Get("BM_ScanMatchCache/kind:0/real_time/threads:1", "items_per_second");
  const double bare = r.Get("BM_SparseFind/kind:0/real_time/threads:1", "items_per_second");
  std::printf(
      "single-thread white hit, component vs bare find: %.2fx the time (%.2fx in alternating batches)\n",
      Ratio(bare, component), r.Get("BM_WhiteHitVsBareFind", "ratio"));
  for (const char* stores : {"0", "1"}) {
    const std::string run =
        std::string("BM_LookupWaitDuringSave/stores:") + stores + "/iterations:3/real_time";
    std::printf(
        "longest lookup wait during a save%s: %.3f ms (99.9th percentile %.3f ms, %.0f lookups per save), "
        "the "
        "save %.1f ms\n",
        stores[0] == '1' ? " with stores waiting" : "", r.Get(run, "longest_wait_ms"),
        r.Get(run, "p999_wait_ms"), r.Get(run, "lookups_during_save"), r.Get(run, "save_ms"));
  }
  const std::string memory = "BM_MemoryPerWhiteEntry/iterations:1";
  std::printf("heap and arena per white entry: %.1f B (unordered_map: %.1f B)\n", r.Get(memory, "ours_bytes"),
              r.Get(memory, "unordered_map_bytes"));
  std::printf(
      "resident per white entry, each in a fresh process: %.1f B after SetCacheItem stores (%.1f B taken), "
      "%.1f B after a load of the same entries (%.1f B taken)\n",
      r.Get(memory, "resident_after_stores"), r.Get(memory, "taken_after_stores"),
      r.Get(memory, "resident_after_load"), r.Get(memory, "taken_after_load"));
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* mode = std::getenv(kMemoryChildVariable)) {
    MeasureMemoryInChild(mode);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  Fixture& f = Env();
  benchmark::AddCustomContext("white_entries", std::to_string(f.whiteCount));
  benchmark::AddCustomContext("black_entries", std::to_string(f.blackCount));
#ifdef NDEBUG
  benchmark::AddCustomContext("build", "optimised");
#else
  benchmark::AddCustomContext("build", "DEBUG: figures are not representative");
  std::fprintf(stderr, "warning: bench_cache built without NDEBUG\n");
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  benchmark::AddCustomContext("cores", std::to_string(cores));
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter, cores);
  benchmark::Shutdown();
  return 0;
}
