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
#include "log/uqlogger.h"

namespace UQ {
namespace {

constexpr char16_t kConfigFileName[] = u"BB01.data";
constexpr int kLineConfigNotLoaded = 1005;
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

// Copies every live entry of `table` that has not expired at `now` into
// `fresh` (empty), appending a rank item per survivor to `items` (which has
// room for all of them) and its accounted size to `total`. Only `fresh`
// changes. Throws std::bad_alloc.
template <typename Table>
void CopySurvivors(const Table& table, Table* fresh, const CacheConfig& config, int64_t now,
                   uint64_t accountedBytes, std::vector<CacheRankItem>* items, uint64_t* total) {
  const uint32_t now32 = uint32_t(now);
  for (auto it = table.begin(); it != table.end(); ++it) {
    const auto& entry = it->second;
    if (it->first.IsZero()) continue;
    const uint32_t hits = entry.hitCount;
    const uint32_t stamp = entry.lastHitTime;
    if (IsExpired(config.validDuration, stamp, now)) continue;
    if (!fresh->insert(it->first, entry)) continue;  // keys are unique: never taken
    items->push_back(CacheRankItem{hits, stamp, config.validDuration, it->first, config.baseValue,
                                   WorthScore(hits, stamp, config.validDuration, config.baseValue, now32)});
    *total += accountedBytes;
  }
}

// Replaces `table` by `fresh`; the expired entries go with the old table.
// Leaves `fresh` empty. Never throws.
template <typename Table>
void CommitSurvivors(Table& table, Table& fresh) noexcept {
  table.swap(fresh);
  fresh.clear();
}

template <typename Table>
bool EraseEntry(Table& table, const Md5Key& key) {
  return table.erase(key);
}

}  // namespace

bool TrimTables(UQAvCacheImpl::WhiteTable& white, UQAvCacheImpl::BlackTable& black, const CacheConfig& config,
                int64_t now) {
  std::vector<CacheRankItem> items;
  uint64_t total = 0;
  try {
    // Everything that allocates happens before the first change: the fresh
    // tables are built by copy and replace the old ones only when both are
    // complete.
    items.reserve(white.size() + black.size());
    UQAvCacheImpl::WhiteTable freshWhite;
    UQAvCacheImpl::BlackTable freshBlack;
    CopySurvivors(white, &freshWhite, config, now, kWhiteAccountedBytes, &items, &total);
    CopySurvivors(black, &freshBlack, config, now, kBlackAccountedBytes, &items, &total);
    CommitSurvivors(white, freshWhite);
    CommitSurvivors(black, freshBlack);
  } catch (const std::bad_alloc&) {
    return false;
  }

  if (double(config.maxSize) >= double(total) / kBytesPerMiB) return true;

  // Stable, so that entries of equal worth keep table order and the same
  // caches always trim to the same files. It falls back to an in-place merge
  // when it gets no buffer.
  std::stable_sort(items.begin(), items.end(), RanksBefore);
  const uint64_t budget = TrimBudget(config.maxSize, config.reserveRate);
  uint64_t kept = 0;
  // The item that carries `kept` across the budget is still kept. A key in
  // both caches counts, and is dropped, as its white entry first. Erasing
  // never allocates.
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
}

Status UQAvCacheImpl::TrimCaches() {
  CacheConfig config;
  return TrimCaches(&config);
}

Status UQAvCacheImpl::TrimCaches(CacheConfig* config) {
  *config = CacheConfig();  // a refused document leaves the defaults
  try {
    const std::u16string path = locations_->DataFilePath(kConfigFileName);
    const Status read = ReadCacheConfig(path, config);
    if (!read) {
      if (!read.notFound()) {
        UQLogger::Log(LogLevelError, UQAvCacheImpl::kLogSource, u"UQ::UQAvCacheImpl::TrimCaches",
                      kLineConfigNotLoaded, u"cache configuration not loaded - %s: %s", path,
                      read.ToString());
      }
      return read;
    }

    ExclusiveCacheHold hold(lock_);
    if (!TrimTables(whiteCache_, blackCache_, *config, Platform::CurrentTimeSeconds()))
      return Status::OutOfMemory(u"trim the caches");
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    *config = CacheConfig();
    return Status::OutOfMemory(u"find the configuration");
  }
}

}  // namespace UQ
