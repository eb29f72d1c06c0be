// Many threads on one component: each thread owns a key range and checks
// every answer against its own model, while all of them also hammer a few
// shared keys whose answers must stay coherent, and a rule set reload runs
// beside the matches. Print the seed; set UQ_TEST_SEED to replay one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cache/uqavcacheimpl.h"
#include "component/uqantivirus_cache.h"
#include "support/fake_scan_file_info.h"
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

  auto worker = [&](int t) {
    std::mt19937 rng(seed + static_cast<uint32_t>(t) * 7919u);
    Model& model = models[t];
    FakeScanFileInfo file;
    for (int op = 0; op < kOpsPerThread && failures.load() < 10; ++op) {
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
          component.MatchMd5(&file, &r);  // empty rule set, being swapped by the reloader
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
              ADD_FAILURE() << "thread " << t << " key " << key << " types " << types << ": got "
                            << Describe(q) << ", expected " << Describe(expected);
              ++failures;
            }
          }
        }
      }
    }
  };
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
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (std::thread& th : threads) th.join();
  workersDone.store(true);
  reloader.join();
  EXPECT_EQ(failures.load(), 0) << "seed " << seed;

  // Hit counts and the final tables agree with the models.
  UQAvCacheImpl& cache = *component.cacheForTesting();
  for (int t = 0; t < kThreads; ++t) {
    for (const auto& item : models[t].entries()) {
      const Md5Key key = Md5Key::FromDigest(DigestFromNumber(item.first + 1, 0x1000 + t).data());
      auto w = cache.whiteCache().find(key);
      auto b = cache.blackCache().find(key);
      const ModelEntry& e = item.second;
      ASSERT_EQ(w != cache.whiteCache().end(), e.white) << "seed " << seed;
      ASSERT_EQ(b != cache.blackCache().end(), e.black) << "seed " << seed;
      if (e.white) {
        EXPECT_EQ(w->second->hitCount, e.whiteHits);
        EXPECT_EQ(w->second->types, e.whiteTypes);
      }
      if (e.black) {
        EXPECT_EQ(b->second->hitCount, e.blackHits);
        EXPECT_EQ(b->second->types, e.blackTypes);
      }
    }
  }
  EXPECT_GT(reloads.load(), 0);
  component.Stop();
  component.Uninit();
}

}  // namespace
}  // namespace UQ
