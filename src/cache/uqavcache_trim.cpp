// Trimming before a save: entries past their valid duration go, then, when
// the caches account more than the configured maximum, the entries of least
// worth go until the reserved share of the maximum is left.
#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "base/path.h"
#include "cache/cacheconfig.h"
#include "cache/cachetrim.h"
#include "cache/uqavcacheimpl.h"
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

// What the expiry pass finds in both tables at `now`, before it changes
// anything.
struct ExpiryCensus {
  size_t survivors = 0;
  size_t expired = 0;
  size_t ahead = 0;    // stamps StampAsOf takes as `now`
  uint64_t total = 0;  // accounted bytes of the survivors
};

template <typename Table>
void CountSurvivors(const Table& table, const CacheConfig& config, int64_t now, uint64_t accountedBytes,
                    ExpiryCensus* census) {
  const uint32_t now32 = uint32_t(now);
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->first.IsZero()) continue;
    const uint32_t stamp = it->second.lastHitTime.Load();
    if (StampAsOf(stamp, now32) != stamp) ++census->ahead;
    if (IsExpired(config.validDuration, stamp, now)) {
      ++census->expired;
    } else {
      ++census->survivors;
      census->total += accountedBytes;
    }
  }
}

// Erases, in place, every entry of `table` that has expired at `now`, and
// appends a rank item per survivor, in table order, to `items` when it is
// given (it then has room for all of them). Erasing only marks buckets
// deleted: the survivors stay where they are, the save squashes the deleted
// buckets, and a table in which nothing expired is not touched at all.
// Never allocates, never throws.
template <typename Table>
void EraseExpired(Table& table, const CacheConfig& config, int64_t now, bool anyExpired,
                  std::vector<CacheRankItem>* items) noexcept {
  const uint32_t now32 = uint32_t(now);
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->first.IsZero()) continue;
    const uint32_t hits = it->second.hitCount.Load();
    const uint32_t stamp = it->second.lastHitTime.Load();
    if (anyExpired && IsExpired(config.validDuration, stamp, now)) {
      table.erase(it);  // the bucket keeps its place: the iteration goes on from it
    } else if (items != nullptr) {
      items->push_back(CacheRankItem{hits, stamp, config.validDuration, it->first, config.baseValue,
                                     WorthScore(hits, stamp, config.validDuration, config.baseValue, now32)});
    }
  }
}

// Sets every stamp further ahead of `now` than kStampLeadSeconds to `now`,
// so that an entry stamped under a clock since set back ages from now on,
// in memory as in the files, whether or not it is hit again. Restamping one
// changes neither its expiry at `now` (a stamp ahead has not expired) nor
// its place in the tables.
template <typename Table>
void RestampAhead(Table& table, uint32_t now32) noexcept {
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->first.IsZero()) continue;
    const uint32_t stamp = it->second.lastHitTime.Load();
    if (StampAsOf(stamp, now32) != stamp) it->second.lastHitTime.Store(now32);
  }
}

template <typename Table>
bool EraseEntry(Table& table, const Md5Key& key) {
  return table.erase(key);
}

}  // namespace

Status TrimTables(UQAvCacheImpl::WhiteTable& white, UQAvCacheImpl::BlackTable& black,
                  const CacheConfig& config, int64_t now) {
  // A first look decides what the pass will do, so that the one allocation
  // (the rank list, needed only when size trimming follows) happens before
  // the first change, and a table with nothing expired is left alone.
  ExpiryCensus census;
  CountSurvivors(white, config, now, kWhiteAccountedBytes, &census);
  CountSurvivors(black, config, now, kBlackAccountedBytes, &census);
  const bool sizeTrim = double(config.maxSize) < double(census.total) / kBytesPerMiB;
  std::vector<CacheRankItem> items;
  if (sizeTrim) {
    try {
      items.reserve(census.survivors);
    } catch (const std::bad_alloc&) {
      return Status::OutOfMemory(u"trim the caches");
    }
  }
  if (census.ahead > 0) {
    RestampAhead(white, uint32_t(now));
    RestampAhead(black, uint32_t(now));
  }
  if (!sizeTrim && census.expired == 0) return Status::Ok();
  const bool anyExpired = census.expired > 0;
  EraseExpired(white, config, now, anyExpired, sizeTrim ? &items : nullptr);
  EraseExpired(black, config, now, anyExpired, sizeTrim ? &items : nullptr);
  if (!sizeTrim) return Status::Ok();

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
  return Status::Ok();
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
    if (!read.ok()) {
      if (!read.notFound()) {
        UQLogger::Log(LogLevelError, UQAvCacheImpl::kLogSource, u"UQ::UQAvCacheImpl::TrimCaches",
                      kLineConfigNotLoaded, u"cache configuration not loaded - %s: %s", path,
                      read.ToString());
      }
      return read;
    }

    ExclusiveCacheHold hold(lock_);
    return TrimTables(whiteCache_, blackCache_, *config, Platform::CurrentTimeSeconds());
  } catch (const std::bad_alloc&) {
    *config = CacheConfig();
    return Status::OutOfMemory(u"find the configuration");
  }
}

}  // namespace UQ
