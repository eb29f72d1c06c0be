// Small helpers for tests that fill the cache tables directly with chosen
// entry values and compare whole tables as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "cache/counting_new.h"
#include "cache/tableallocator_hook.h"
#include "cache/uqavcacheimpl.h"
#include "support/fake_scan_file_info.h"

namespace UQ {
namespace Test {

inline Md5Key KeyOf(uint64_t n, uint64_t salt = 0x5eed) {
  return Md5Key::FromDigest(DigestFromNumber(n, salt).data());
}

// A cache emptied when the test ends; its files are where `locations` says
// (the process's own when null).
struct OwnedCache {
  explicit OwnedCache(std::shared_ptr<const Locations> locations = nullptr) : impl(std::move(locations)) {}
  UQAvCacheImpl impl;
  ~OwnedCache() { impl.ClearCaches(); }
  UQAvCacheImpl::WhiteTable& white() { return impl.whiteCacheForTesting(); }
  UQAvCacheImpl::BlackTable& black() { return impl.blackCacheForTesting(); }
};

template <typename Table>
bool Erase(Table& table, const Md5Key& key) {
  return table.erase(key);
}

// Replaces any entry under `key`.
inline void PutWhite(UQAvCacheImpl& cache, const Md5Key& key, uint32_t types, uint32_t hits, uint32_t time) {
  Erase(cache.whiteCacheForTesting(), key);
  WhiteCacheEntry e{};
  e.types.Store(types);
  e.hitCount.Store(hits);
  e.lastHitTime.Store(time);
  cache.whiteCacheForTesting().insert(key, e);
}

inline void PutBlack(UQAvCacheImpl& cache, const Md5Key& key, uint32_t types, uint32_t hits, uint32_t time,
                     uint16_t category = 2, uint16_t level = 1, const char* name = "Trojan.Test") {
  Erase(cache.blackCacheForTesting(), key);
  BlackCacheEntry e{};
  e.types.Store(types);
  e.hitCount.Store(hits);
  e.lastHitTime.Store(time);
  if (types & ScanType2) {
    e.type2Category = category;
    e.type2Level = level;
    std::strncpy(e.type2Name, name, sizeof(e.type2Name) - 1);
  }
  if (types & ScanType1) {
    e.type1Category = uint16_t(category == 2 ? 3 : 2);
    e.type1Level = uint16_t(level + 1);
    std::strncpy(e.type1Name, name, sizeof(e.type1Name) - 1);
    e.type1Name[0] = 'X';
  }
  cache.blackCacheForTesting().insert(key, e);
}

inline std::string HexKey(const Md5Key& key) {
  Digest d;
  std::memcpy(d.data(), key.bytes, 16);
  return HexOf(d);
}

// Every entry of one table, one line each, in key order: equal texts mean
// equal tables.
inline std::string DescribeWhite(UQAvCacheImpl& cache) {
  std::map<std::string, std::string> lines;
  char buffer[256];
  for (const auto& item : cache.whiteCacheForTesting()) {
    const WhiteCacheEntry& e = item.second;
    std::snprintf(buffer, sizeof buffer, "t=%u h=%u at=%u", e.types.Load(), e.hitCount.Load(),
                  e.lastHitTime.Load());
    lines[HexKey(item.first)] = buffer;
  }
  std::string out;
  for (const auto& line : lines) out += "W " + line.first + " " + line.second + "\n";
  return out;
}

inline std::string DescribeBlack(UQAvCacheImpl& cache) {
  std::map<std::string, std::string> lines;
  char buffer[256];
  for (const auto& item : cache.blackCacheForTesting()) {
    const BlackCacheEntry& e = item.second;
    std::snprintf(buffer, sizeof buffer, "t=%u h=%u at=%u 2:%u/%u/%.32s 1:%u/%u/%.32s", e.types.Load(),
                  e.hitCount.Load(), e.lastHitTime.Load(), e.type2Category, e.type2Level, e.type2Name,
                  e.type1Category, e.type1Level, e.type1Name);
    lines[HexKey(item.first)] = buffer;
  }
  std::string out;
  for (const auto& line : lines) out += "B " + line.first + " " + line.second + "\n";
  return out;
}

inline std::string Describe(UQAvCacheImpl& cache) { return DescribeWhite(cache) + DescribeBlack(cache); }

// Runs `op` on a state that `setup` builds afresh, once with the n-th table
// or entry allocation of `op` failing for n = 1, 2, ... until a run in which
// no allocation failed, and calls `check(state, failed, result)` after each
// run. When a failed `op` must leave nothing changed (`failureChangesNothing`)
// and operator new counts, also checks that it left no block behind. Returns
// the number of runs with a failure.
template <typename State>
int ForEachAllocationFailure(const std::function<void(State&)>& setup, const std::function<bool(State&)>& op,
                             const std::function<void(State&, bool, bool)>& check,
                             bool failureChangesNothing = true) {
  constexpr int kMaxRuns = 100000;
  for (int n = 1; n <= kMaxRuns; ++n) {
    SCOPED_TRACE(testing::Message() << "failing allocation " << n);
    State state;
    setup(state);
    const long live = LiveAllocations();
    AllocationFault::FailNth(n);
    const bool result = op(state);
    const bool failed = AllocationFault::Disarm();
    if (failed && failureChangesNothing) {
      EXPECT_EQ(LiveAllocations(), live);
    }
    check(state, failed, result);
    if (!failed) return n - 1;
  }
  ADD_FAILURE() << "an allocation still failed after " << kMaxRuns << " runs";
  return kMaxRuns;
}

}  // namespace Test
}  // namespace UQ
