// Trimming before a save: entries past their valid duration go, then, when
// the caches account more than the configured maximum, the entries of least
// worth go until the reserved share of the maximum is left.
#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "base/uqpath.h"
#include "cache/uqavcacheimpl.h"
#include "cache/uqcacheconfig.h"
#include "cache/uqcachetrim.h"

namespace UQ {
namespace {

constexpr char16_t kConfigFileName[] = u"BB01.data";
// Accounted size of an entry: its key and its stored value.
constexpr uint64_t kWhiteAccountedBytes = 16 + sizeof(WhiteCacheEntry);
constexpr uint64_t kBlackAccountedBytes = 16 + sizeof(BlackCacheEntry);
constexpr double kBytesPerMiB = 1048576.0;

struct CacheRankItem {
  uint32_t hitCount;
  uint32_t timeStamp;
  uint32_t validDuration;
  Md5Key key;
  uint32_t baseValue;
  double score;
};

// Zero keys last, then the higher score first.
bool RanksBefore(const CacheRankItem& a, const CacheRankItem& b) {
  const bool aZero = a.key.IsZero();
  const bool bZero = b.key.IsZero();
  if (aZero != bZero) return bZero;
  return !aZero && a.score > b.score;
}

// Rebuilds `table` without its expired entries, appending a rank item per
// survivor to `items` (which has room for all of them) and its accounted
// size to `total`. Every entry has exactly one owner at every step: the old
// table until the fresh one holds it. Should the fresh table fail to grow,
// the entries moved so far are freed and their keys erased from the old
// table, which then holds only the entries it still owns; the exception is
// passed on. The old table must have the deleted key set; the fresh one that
// replaces it has none (the caller sets it again).
template <typename Table>
void ExpirePass(Table& table, const CacheConfig& config, int64_t now, uint64_t accountedBytes,
                std::vector<CacheRankItem>* items, uint64_t* total) {
  const uint32_t now32 = uint32_t(now);
  Table fresh;
  try {
    for (auto it = table.begin(); it != table.end(); ++it) {
      auto* entry = it->second;
      if (entry == nullptr || it->first.IsZero()) continue;
      if (IsExpired(config.validDuration, entry->lastHitTime, now)) {
        delete entry;
        it->second = nullptr;
        continue;
      }
      const bool inserted = fresh.insert(std::make_pair(it->first, entry)).second;
      it->second = nullptr;
      if (!inserted) {  // a second bucket with the same key: the first one stays
        delete entry;
        continue;
      }
      items->push_back(CacheRankItem{
          entry->hitCount, entry->lastHitTime, config.validDuration, it->first, config.baseValue,
          WorthScore(entry->hitCount, entry->lastHitTime, config.validDuration, config.baseValue, now32)});
      *total += accountedBytes;
    }
  } catch (...) {
    for (auto& moved : fresh) delete moved.second;
    for (auto it = table.begin(); it != table.end(); ++it) {
      if (it->second == nullptr) table.erase(it);
    }
    throw;
  }
  table.swap(fresh);
}

template <typename Table>
bool EraseEntry(Table& table, const Md5Key& key) {
  auto it = table.find(key);
  if (it == table.end()) return false;
  delete it->second;
  table.erase(it);
  return true;
}

void SetDeletedKey(UQAvCacheImpl::WhiteTable& white, UQAvCacheImpl::BlackTable& black) {
  white.set_deleted_key(Md5Key::Zero());
  black.set_deleted_key(Md5Key::Zero());
}

}  // namespace

bool TrimTables(UQAvCacheImpl::WhiteTable& white, UQAvCacheImpl::BlackTable& black, const CacheConfig& config,
                int64_t now) {
  try {
    std::vector<CacheRankItem> items;
    items.reserve(white.size() + black.size());
    uint64_t total = 0;
    ExpirePass(white, config, now, kWhiteAccountedBytes, &items, &total);
    ExpirePass(black, config, now, kBlackAccountedBytes, &items, &total);
    SetDeletedKey(white, black);

    if (double(config.maxSize) >= double(total) / kBytesPerMiB) return true;

    // Stable, so that entries of equal worth keep table order and the same
    // caches always trim to the same files.
    std::stable_sort(items.begin(), items.end(), RanksBefore);
    const uint64_t budget = TrimBudget(config.maxSize, config.reserveRate);
    uint64_t kept = 0;
    // The item that carries `kept` across the budget is still kept. A key in
    // both caches counts, and is dropped, as its white entry first.
    for (const CacheRankItem& item : items) {
      if (item.key.IsZero()) continue;
      if (kept < budget) {
        if (white.find(item.key) != white.end()) {
          kept += kWhiteAccountedBytes;
        } else if (black.find(item.key) != black.end()) {
          kept += kBlackAccountedBytes;
        }
      } else if (!EraseEntry(white, item.key)) {
        EraseEntry(black, item.key);
      }
    }
    return true;
  } catch (...) {
    try {
      SetDeletedKey(white, black);
    } catch (...) {
    }
    return false;
  }
}

bool UQAvCacheImpl::TrimCaches() {
  try {
    CacheConfig config;
    const std::u16string path = GetDataFilePath(kConfigFileName);
    if (!FileExists(path) || !ReadCacheConfig(path, &config)) return false;

    std::lock_guard<Platform::CriticalSection> hold(*lock_);
    const bool trimmed = TrimTables(whiteCache_, blackCache_, config, Platform::CurrentTimeSeconds());
    SetDeletedKeys();
    return trimmed;
  } catch (...) {
    return false;
  }
}

}  // namespace UQ
