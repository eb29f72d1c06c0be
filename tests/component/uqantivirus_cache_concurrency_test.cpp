// Many threads on one component: each thread owns a key range and checks
// every answer against its own model, while all of them also hammer a few
// shared keys whose answers must stay coherent, and a rule set reload runs
// beside the matches; in a second run also saves (which trim), library
// merges and reloads of both kinds. And a save blocked inside a write: the
// lookups are answered meanwhile, the stores wait. Print the seed; set
// UQ_TEST_SEED to replay one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/uqhashcalc.h"
#include "cache/uqavcacheimpl.h"
#include "component/uqantivirus_cache.h"
#include "platform/faultinjection.h"
#include "platform/platform.h"
#include "support/datafile_producer.h"
#include "support/fake_scan_file_info.h"
#include "support/rule_document.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using UQ::Test::DigestFromNumber;
using UQ::Test::FakeScanFileInfo;

constexpr int kThreads = 8;
constexpr int kOwnKeys = 24;
constexpr int kSharedKeys = 4;
constexpr int kOpsPerThread = 20000;

// A black verdict whose name spells its category and level, so that a torn
// or mixed-up answer shows.
MatchResult BlackVerdict(uint32_t category, uint32_t level) {
  MatchResult v{};
  v.category = category;
  v.level = level;
  std::snprintf(v.name, sizeof(v.name), "C%uL%u", category, level);
  return v;
}

struct Half {
  uint32_t category = 0;
  uint32_t level = 0;
};

struct ModelEntry {
  bool white = false;
  uint32_t whiteTypes = 0;
  uint32_t whiteHits = 0;
  bool black = false;
  uint32_t blackTypes = 0;
  uint32_t blackHits = 0;
  Half half[3];  // [ScanType1], [ScanType2]
};

// What the component does, written the plain way.
class Model {
 public:
  void Set(uint64_t key, uint32_t types, const MatchResult& v) {
    ModelEntry& e = entries_[key];
    const uint32_t bits = types & 3;
    if (v.category == 1) {
      if (e.white) {
        e.whiteTypes |= bits;
        return;
      }
      e.white = true;
      e.whiteTypes = types;
      e.whiteHits = 1;
      e.black = false;
    } else if (v.category == 2 || v.category == 3) {
      e.white = false;
      if (!e.black) {
        e.black = true;
        e.blackTypes = 0;
        e.blackHits = 1;
      }
      for (uint32_t bit : {1u, 2u}) {
        if (bits & bit) {
          e.blackTypes |= bit;
          e.half[bit] = {v.category, v.level};
        }
      }
    } else {
      e.white = false;
      e.black = false;
    }
  }
  void Delete(uint64_t key, uint32_t types) {
    ModelEntry& e = entries_[key];
    if (e.white && (e.whiteTypes & types & 3)) {
      e.white = false;
    } else if (e.black && (e.blackTypes & types & 3)) {
      e.black = false;
    }
  }
  // The expected answer; counts hits like a scan when `scan`.
  CacheQueryResult Lookup(uint64_t key, uint32_t types, bool scan) {
    CacheQueryResult q{};
    ModelEntry& e = entries_[key];
    if (e.white && (e.whiteTypes & types & 3)) {
      for (uint32_t bit : {1u, 2u}) {
        if (!(e.whiteTypes & types & bit)) continue;
        q.hitTypes |= bit;
        (bit == 1 ? q.type1Result : q.type2Result).category = 1;
        if (scan) ++e.whiteHits;
      }
    } else if (e.black && (e.blackTypes & types & 3)) {
      for (uint32_t bit : {1u, 2u}) {
        if (!(e.blackTypes & types & bit)) continue;
        q.hitTypes |= bit;
        (bit == 1 ? q.type1Result : q.type2Result) = BlackVerdict(e.half[bit].category, e.half[bit].level);
      }
      if (scan) ++e.blackHits;
    }
    return q;
  }
  const std::map<uint64_t, ModelEntry>& entries() const { return entries_; }

 private:
  std::map<uint64_t, ModelEntry> entries_;
};

std::string Describe(const CacheQueryResult& q) {
  char text[200];
  std::snprintf(text, sizeof(text), "hit=%u t2={%u,%u,%s} t1={%u,%u,%s}", q.hitTypes, q.type2Result.category,
                q.type2Result.level, q.type2Result.name, q.type1Result.category, q.type1Result.level,
                q.type1Result.name);
  return text;
}

// An answer for a key that other threads change at the same time: it must
// still come from one state of one cache.
bool Coherent(const CacheQueryResult& q, uint32_t types) {
  if (q.hitTypes & ~(types & 3)) return false;
  int white = 0, black = 0;
  for (uint32_t bit : {1u, 2u}) {
    const MatchResult& r = bit == 1 ? q.type1Result : q.type2Result;
    if (!(q.hitTypes & bit)) {
      if (r.category != 0 || r.level != 0 || r.name[0] != 0) return false;
      continue;
    }
    if (r.category == 1) {
      ++white;
      if (r.level != 0 || r.name[0] != 0) return false;
    } else {
      ++black;
      const MatchResult expected = BlackVerdict(r.category, r.level);
      if ((r.category != 2 && r.category != 3) || std::strcmp(r.name, expected.name) != 0) return false;
    }
  }
  return white == 0 || black == 0;
}

uint32_t SeedFromEnvironment() {
  if (const char* text = std::getenv("UQ_TEST_SEED"))
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  return std::random_device{}();
}

// White entries stored before the workers start and never removed: every
// worker scans them, so their hit counts are raised by many threads at once
// and must still add up exactly; workers also store white verdicts on them
// again, which only widens their types, in place and beside the scans. The
// even ones start with both types, the odd ones with type 1 only.
constexpr int kCountedKeys = 4;
constexpr uint64_t kCountedSalt = 0xC0C0;

uint32_t CountedKeyStartTypes(int k) { return k % 2 == 0 ? 3u : 1u; }

// What one worker did to the counted keys: the hit bits its scans were
// answered with, and the types it stored, per key.
struct CountedKeyLog {
  std::vector<uint32_t> hitBits = std::vector<uint32_t>(kCountedKeys, 0);
  std::vector<uint32_t> storedTypes = std::vector<uint32_t>(kCountedKeys, 0);
};

void StoreCountedKeys(UQAntiVirusCache& component) {
  FakeScanFileInfo file;
  MatchResult white{};
  white.category = 1;
  for (int k = 0; k < kCountedKeys; ++k)
    component.SetCacheItem(&file.SetDigest(DigestFromNumber(k + 1, kCountedSalt)), CountedKeyStartTypes(k),
                           &white);
}

// Each counted entry holds its creation's hit plus one per type a scan was
// answered with, and the types it started with widened by every store.
void ExpectCountedHits(UQAvCacheImpl& cache, const std::vector<CountedKeyLog>& logs, uint32_t seed) {
  for (int k = 0; k < kCountedKeys; ++k) {
    uint32_t expectedHits = 1;
    uint32_t expectedTypes = CountedKeyStartTypes(k);
    for (const CountedKeyLog& log : logs) {
      expectedHits += log.hitBits[k];
      expectedTypes |= log.storedTypes[k] & 3;
    }
    auto it =
        cache.whiteCacheForTesting().find(Md5Key::FromDigest(DigestFromNumber(k + 1, kCountedSalt).data()));
    ASSERT_NE(it, cache.whiteCacheForTesting().end()) << "seed " << seed;
    EXPECT_EQ(it->second.hitCount.Load(), expectedHits) << "counted key " << k << ", seed " << seed;
    EXPECT_EQ(it->second.types.Load(), expectedTypes) << "counted key " << k << ", seed " << seed;
  }
}

// One operation of a worker on a counted key: a scan, whose answer must
// hold the key's starting types and every type this worker saw before (a
// widening, once seen, stays), or a store of the white verdict again.
bool CountedKeyStep(UQAntiVirusCache& component, std::mt19937& rng, FakeScanFileInfo& file,
                    CountedKeyLog& log, std::vector<uint32_t>& seen) {
  const int k = int(rng() % kCountedKeys);
  file.SetDigest(DigestFromNumber(k + 1, kCountedSalt));
  if (rng() % 4 == 0) {
    MatchResult white{};
    white.category = 1;
    const uint32_t types = 1 + rng() % 3;
    component.SetCacheItem(&file, types, &white);
    log.storedTypes[k] |= types;
    seen[k] |= types;
    return true;
  }
  CacheQueryResult q;
  component.ScanMatchCache(&file, 3, &q);
  const uint32_t wanted = CountedKeyStartTypes(k) | seen[k];
  if ((q.hitTypes & wanted) != wanted || (q.hitTypes & ~3u) != 0) {
    ADD_FAILURE() << "counted key " << k << " answered " << Describe(q) << ", expected at least types "
                  << wanted;
    return false;
  }
  seen[k] = q.hitTypes;
  log.hitBits[k] += (q.hitTypes & 1) + (q.hitTypes >> 1);
  return true;
}

// One worker's random operations on its own keys (checked against `model`),
// on the few shared keys (checked for coherence) and on the counted keys
// (logged in `counted`). With `saveEvery` > 0, about one
// operation in `saveEvery` saves the cache (which trims it first).
void RunWorker(UQAntiVirusCache& component, Model& model, int t, uint32_t seed, int ops, int saveEvery,
               std::atomic<int>& failures, CountedKeyLog& counted) {
  std::mt19937 rng(seed + static_cast<uint32_t>(t) * 7919u);
  FakeScanFileInfo file;
  std::vector<uint32_t> seen(kCountedKeys, 0);  // the widest answer this worker had per counted key
  for (int op = 0; op < ops && failures.load() < 10; ++op) {
    if (saveEvery > 0 && rng() % uint32_t(saveEvery) == 0) {
      component.SaveCache();
      continue;
    }
    if (rng() % 6 == 0) {
      if (!CountedKeyStep(component, rng, file, counted, seen)) ++failures;
      continue;
    }
    const bool shared = rng() % 8 == 0;
    const uint64_t key = shared ? rng() % kSharedKeys : rng() % kOwnKeys;
    file.SetDigest(DigestFromNumber(key + 1, shared ? 0xABCD : 0x1000 + t));
    const uint32_t types = 1 + rng() % 3 + (rng() % 4 == 0 ? 4 : 0);
    switch (rng() % 8) {
      case 0:
      case 1: {
        MatchResult v{};
        v.category = 1;
        component.SetCacheItem(&file, types, &v);
        if (!shared) model.Set(key, types, v);
        break;
      }
      case 2: {
        const uint32_t category = 2 + rng() % 2;
        const MatchResult v = BlackVerdict(category, rng() % 4);
        component.SetCacheItem(&file, types, &v);
        if (!shared) model.Set(key, types, v);
        break;
      }
      case 3: {
        const MatchResult none{};
        if (rng() % 2) {
          component.SetCacheItem(&file, types, &none);
          if (!shared) model.Set(key, types, none);
        } else {
          component.DeleteCacheItem(&file, types);
          if (!shared) model.Delete(key, types);
        }
        break;
      }
      case 4: {
        MatchResult r{};
        component.MatchMd5(&file, &r);  // on the rule set being swapped by the reloader
        break;
      }
      default: {
        const bool scan = rng() % 2 == 0;
        CacheQueryResult q;
        std::memset(&q, 0xEE, sizeof(q));
        if (scan) {
          component.ScanMatchCache(&file, types, &q);
        } else {
          component.GetCacheItem(&file, types, &q);
        }
        if (shared) {
          if (!Coherent(q, types)) {
            ADD_FAILURE() << "incoherent shared answer " << Describe(q) << " types " << types;
            ++failures;
          }
        } else {
          const CacheQueryResult expected = model.Lookup(key, types, scan);
          if (std::memcmp(&q, &expected, sizeof(q)) != 0) {
            ADD_FAILURE() << "thread " << t << " key " << key << " types " << types << ": got " << Describe(q)
                          << ", expected " << Describe(expected);
            ++failures;
          }
        }
      }
    }
  }
}

// Every thread's keys are in the tables exactly as its model says, hit
// counts included.
void ExpectTablesMatchModels(UQAvCacheImpl& cache, const std::vector<Model>& models, uint32_t seed) {
  for (size_t t = 0; t < models.size(); ++t) {
    for (const auto& item : models[t].entries()) {
      const Md5Key key = Md5Key::FromDigest(DigestFromNumber(item.first + 1, 0x1000 + t).data());
      auto w = cache.whiteCacheForTesting().find(key);
      auto b = cache.blackCacheForTesting().find(key);
      const ModelEntry& e = item.second;
      ASSERT_EQ(w != cache.whiteCacheForTesting().end(), e.white) << "seed " << seed;
      ASSERT_EQ(b != cache.blackCacheForTesting().end(), e.black) << "seed " << seed;
      if (e.white) {
        EXPECT_EQ(w->second.hitCount.Load(), e.whiteHits) << "seed " << seed;
        EXPECT_EQ(w->second.types.Load(), e.whiteTypes) << "seed " << seed;
      }
      if (e.black) {
        EXPECT_EQ(b->second.hitCount.Load(), e.blackHits) << "seed " << seed;
        EXPECT_EQ(b->second.types.Load(), e.blackTypes) << "seed " << seed;
      }
    }
  }
}

TEST(CacheConcurrency, RandomOperationsMatchPerThreadModels) {
  UQ::Test::Sandbox sandbox;
  UQAntiVirusCache component;
  component.Init();
  component.Start();

  const uint32_t seed = SeedFromEnvironment();
  std::printf("CacheConcurrency seed %u (UQ_TEST_SEED=%u replays it)\n", seed, seed);
  std::atomic<int> failures{0};
  std::vector<Model> models(kThreads);
  std::atomic<bool> workersDone{false};
  std::vector<CountedKeyLog> counted(kThreads);
  StoreCountedKeys(component);

  // Reload publishes new rule sets while the workers match on the old ones.
  std::atomic<int> reloads{0};
  std::thread reloader([&] {
    while (!workersDone.load()) {
      component.Reload(2);
      ++reloads;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(
        [&, t] { RunWorker(component, models[t], t, seed, kOpsPerThread, 0, failures, counted[t]); });
  }
  for (std::thread& th : threads) th.join();
  workersDone.store(true);
  reloader.join();
  EXPECT_EQ(failures.load(), 0) << "seed " << seed;

  ExpectTablesMatchModels(*component.cacheForTesting(), models, seed);
  ExpectCountedHits(*component.cacheForTesting(), counted, seed);
  EXPECT_GT(reloads.load(), 0);
  component.Stop();
  component.Uninit();
}

// ---- A black verdict rewritten over and over beside lookups of the same
// entry: every answer is one whole verdict per type, never bytes of two, and
// every scan is counted.

TEST(CacheConcurrency, BlackVerdictRewrittenBesideLookups_EveryAnswerIsWhole_HitsExact) {
  UQ::Test::Sandbox sandbox;
  UQAntiVirusCache component;
  component.Init();
  component.Start();
  // Two verdicts that differ in every byte a lookup copies.
  MatchResult verdicts[2] = {UQ::Test::Verdict(kCategoryRisk, 1, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
                             UQ::Test::Verdict(kCategoryDanger, 0x203, "bbbbbbbbbbbbbbb")};
  const FakeScanFileInfo target(DigestFromNumber(9, 0xB1AC));
  FakeScanFileInfo storedFile(target.digest());
  component.SetCacheItem(&storedFile, 3, &verdicts[0]);

  constexpr int kWriters = 2;
  constexpr int kReaders = 4;
  constexpr int kRewrites = 20000;
  std::atomic<int> writersLeft{kWriters};
  std::atomic<int> torn{0};
  std::vector<uint32_t> scans(kReaders, 0);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      FakeScanFileInfo file(target.digest());
      for (int i = 0; i < kRewrites; ++i)
        component.SetCacheItem(&file, 1 + (i + w) % 3, &verdicts[(i + w) % 2]);
      --writersLeft;
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      FakeScanFileInfo file(target.digest());
      const auto whole = [&](const MatchResult& half) {
        return std::memcmp(&half, &verdicts[0], sizeof(half)) == 0 ||
               std::memcmp(&half, &verdicts[1], sizeof(half)) == 0;
      };
      while (writersLeft.load() > 0) {
        CacheQueryResult q;
        const bool scan = r % 2 == 0;
        scan ? component.ScanMatchCache(&file, 3, &q) : component.GetCacheItem(&file, 3, &q);
        if (q.hitTypes != 3 || !whole(q.type1Result) || !whole(q.type2Result)) {
          if (++torn <= 3) ADD_FAILURE() << "torn answer " << Describe(q);
        }
        if (scan) ++scans[size_t(r)];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  uint32_t expectedHits = 1;
  for (uint32_t n : scans) expectedHits += n;
  UQAvCacheImpl& cache = *component.cacheForTesting();
  auto it = cache.blackCacheForTesting().find(Md5Key::FromDigest(target.digest().data()));
  ASSERT_NE(it, cache.blackCacheForTesting().end());
  EXPECT_EQ(it->second.hitCount.Load(), expectedHits);
  component.Stop();
  component.Uninit();
}

// ---- With the data files in place: saves (each trimming first), library
// merges and rule reloads beside the workers.

constexpr int kMixedThreads = 12;
constexpr int kMixedOpsPerThread = 8000;
constexpr int kSaveEvery = 1500;  // operations per save, on average, per worker

// Library data with white records only: `count` digests of generation `g`,
// on keys of their own (no worker's model covers them).
std::string WhiteLibrary(int g, int count) {
  std::string body;
  for (int i = 0; i < count; ++i) {
    const UQ::Test::Digest d = DigestFromNumber(uint64_t(g) * 1000 + uint64_t(i) + 1, 0x7777);
    body.append(reinterpret_cast<const char*>(d.data()), d.size());
  }
  std::string content(128, '\0');
  auto put32 = [&content](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) content[at + i] = char(v >> (8 * i));
  };
  std::memcpy(&content[0], "dhva", 4);
  put32(4, 128);
  put32(12, uint32_t(128 + body.size()));
  put32(16, uint32_t(body.size()));
  put32(20, UQHashCalcCrc32::Compute(body.data(), uint32_t(body.size())));
  put32(24, uint32_t(count));
  put32(28, 16);
  return content + body;
}

// Through a temporary file and a rename, as the updater does: a reader never
// sees half a file.
void Publish(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".tmp";
  {
    FILE* out = std::fopen(tmp.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
  }
  ASSERT_TRUE(Platform::MoveFileWithFlags(UQ::Test::ToUtf16(tmp), UQ::Test::ToUtf16(path),
                                          Platform::kMoveReplaceExisting)
                  .ok());  // std::rename cannot replace on Windows
}

void PublishLibrary(const std::string& dataFolder, int g) {
  UQ::Test::DataFileFields fields;
  fields.version = uint64_t(g);
  Publish(dataFolder + "/BE01.data", UQ::Test::EncodeDataFile(fields, WhiteLibrary(g, 50)));
}

TEST(CacheConcurrency, MixedOperationsWithSavesTrimsMergesAndReloads_MatchModels) {
  UQ::Test::Sandbox sandbox;
  const std::shared_ptr<const Locations> locations = sandbox.MakeLocations();  // creates data/
  const std::string data = sandbox.Path("data");
  // Trimming keeps every entry (all are fresh and far below the maximum),
  // so the models stay exact while the tables are rebuilt at every save.
  UQ::Test::WriteDataFile(data + "/BB01.data", UQ::Test::DataFileFields(),
                          "<Root><CacheExpired><ValidDuration>30</ValidDuration><MaxSize>100</MaxSize>"
                          "<ReserveRate>100</ReserveRate></CacheExpired></Root>");
  UQ::Test::WriteRuleFile(data + "/BC01.data", "<Root></Root>");
  PublishLibrary(data, 1);
  UQAntiVirusCache component(locations);
  component.Init();
  component.Start();

  const uint32_t seed = SeedFromEnvironment();
  std::printf("CacheConcurrency mixed seed %u (UQ_TEST_SEED=%u replays it)\n", seed, seed);
  std::atomic<int> failures{0};
  std::vector<Model> models(kMixedThreads);
  std::atomic<bool> workersDone{false};
  std::vector<CountedKeyLog> counted(kMixedThreads);
  StoreCountedKeys(component);
  // One thread at a time reloads (the component's contract): new rule
  // sets, and new library versions that the merge then applies.
  std::atomic<int> reloads{0};
  std::thread maintainer([&] {
    for (int g = 2; !workersDone.load(); ++g) {
      PublishLibrary(data, g);
      component.Reload(g % 2 ? 2 | 4 : 8);
      ++reloads;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kMixedThreads; ++t) {
    threads.emplace_back([&, t] {
      RunWorker(component, models[t], t, seed, kMixedOpsPerThread, kSaveEvery, failures, counted[t]);
    });
  }
  for (std::thread& th : threads) th.join();
  workersDone.store(true);
  maintainer.join();
  EXPECT_EQ(failures.load(), 0) << "seed " << seed;
  UQAvCacheImpl& cache = *component.cacheForTesting();
  ExpectTablesMatchModels(cache, models, seed);
  ExpectCountedHits(cache, counted, seed);
  EXPECT_GT(reloads.load(), 1);
  // Saves and merges did run beside the workers: files were moved into
  // place, and library records of later generations reached the table.
  EXPECT_GT(Platform::FaultInjection::CallCount(Platform::FaultPoint::kMove), 4);
  EXPECT_EQ(
      cache.whiteCacheForTesting().count(Md5Key::FromDigest(DigestFromNumber(3 * 1000 + 1, 0x7777).data())),
      1u);

  // The files the last concurrent save wrote are whole; a final save
  // writes exactly the tables.
  {
    UQAvCacheImpl lastConcurrent(locations);
    EXPECT_TRUE(lastConcurrent.LoadCacheFiles().ok()) << "seed " << seed;
    lastConcurrent.ClearCaches();
  }
  component.SaveCache();
  UQAvCacheImpl saved(locations);
  ASSERT_TRUE(saved.LoadCacheFiles().ok());
  EXPECT_EQ(saved.whiteCacheForTesting().size(), cache.whiteCacheForTesting().size());
  EXPECT_EQ(saved.blackCacheForTesting().size(), cache.blackCacheForTesting().size());
  ExpectTablesMatchModels(saved, models, seed);
  ExpectCountedHits(saved, counted, seed);
  saved.ClearCaches();
  component.Stop();
  component.Uninit();
}

// ---- A save writing its files holds the lock shared: lookups are answered
// meanwhile, also while stores wait for it, even those that otherwise
// change an entry in place beside the lookups.

// Holds the first write into the white cache's temporary file until released.
struct WriteGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  bool timedOut = false;  // the write went on unreleased: something blocked the test thread

  static void Observe(void* context, const std::u16string& path) {
    auto* gate = static_cast<WriteGate*>(context);
    if (path.find(u"WScanCacheTmp") == std::u16string::npos) return;
    std::unique_lock<std::mutex> hold(gate->mutex);
    if (gate->entered) return;
    gate->entered = true;
    gate->changed.notify_all();
    // Bounded, so that a lock that blocks the lookups fails the test
    // rather than hanging it.
    gate->timedOut =
        !gate->changed.wait_for(hold, std::chrono::seconds(10), [gate] { return gate->released; });
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(20), [this] { return entered; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(CacheConcurrency, SaveBlockedInsideAWrite_LookupsAnsweredWhileStoresAndWideningsWaitForIt) {
  namespace Fault = Platform::FaultInjection;
  UQ::Test::Sandbox sandbox;
  UQAntiVirusCache component;
  component.Init();
  component.Start();
  FakeScanFileInfo stored(DigestFromNumber(1, 0x5a5a));
  FakeScanFileInfo later(DigestFromNumber(2, 0x5a5a));
  FakeScanFileInfo widened(DigestFromNumber(3, 0x5a5a));
  MatchResult white{};
  white.category = 1;
  component.SetCacheItem(&stored, 3, &white);
  component.SetCacheItem(&widened, 1, &white);

  WriteGate gate;
  Fault::Observe(Platform::FaultPoint::kWrite, &WriteGate::Observe, &gate);
  std::thread saver([&] { component.SaveCache(); });
  ASSERT_TRUE(gate.WaitEntered());

  // The save is inside its first write of the white file.
  CacheQueryResult q{};
  component.ScanMatchCache(&stored, 3, &q);
  EXPECT_EQ(q.hitTypes, 3u);
  component.GetCacheItem(&stored, 1, &q);
  EXPECT_EQ(q.hitTypes, 1u);
  // A new entry, and a widening of a present one, which otherwise runs
  // beside the lookups: the file being written must not change under the
  // save either way.
  std::atomic<bool> storeDone{false};
  std::atomic<bool> widenDone{false};
  std::thread storer([&] {
    component.SetCacheItem(&later, 3, &white);
    storeDone = true;
  });
  std::thread widener([&] {
    FakeScanFileInfo file(widened.digest());  // its own: this thread looks `widened` up meanwhile
    component.SetCacheItem(&file, 2, &white);
    widenDone = true;
  });
  // A store that did not wait would usually be done within the pause; one
  // that waits cannot fail here.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(storeDone.load());
  EXPECT_FALSE(widenDone.load());
  // The waiting stores do not hold the lookups up (a lock that let them
  // would keep this thread from releasing the write until the gate's own
  // time-out).
  component.ScanMatchCache(&stored, 3, &q);
  EXPECT_EQ(q.hitTypes, 3u);
  component.GetCacheItem(&widened, 3, &q);
  EXPECT_EQ(q.hitTypes, 1u);

  gate.Release();
  saver.join();
  storer.join();
  widener.join();
  Fault::Observe(Platform::FaultPoint::kWrite, nullptr, nullptr);
  // Only the release above let the write go on: the lookups were answered
  // while the save was held inside it.
  EXPECT_FALSE(gate.timedOut);
  EXPECT_TRUE(storeDone.load());
  component.GetCacheItem(&later, 3, &q);
  EXPECT_EQ(q.hitTypes, 3u);
  component.GetCacheItem(&widened, 3, &q);
  EXPECT_EQ(q.hitTypes, 3u);
  // The save completed: its files load, with the entries as they were when
  // it began.
  UQAvCacheImpl loaded;
  ASSERT_TRUE(loaded.LoadCacheFiles().ok());
  EXPECT_EQ(loaded.whiteCacheForTesting().count(Md5Key::FromDigest(stored.digest().data())), 1u);
  EXPECT_EQ(loaded.whiteCacheForTesting().count(Md5Key::FromDigest(later.digest().data())), 0u);
  auto w = loaded.whiteCacheForTesting().find(Md5Key::FromDigest(widened.digest().data()));
  ASSERT_NE(w, loaded.whiteCacheForTesting().end());
  EXPECT_EQ(w->second.types.Load(), 1u);
  loaded.ClearCaches();
  component.Stop();
  component.Uninit();
}

}  // namespace
}  // namespace UQ
