#include "component/uqantivirus_cache.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "cache/uqavcacheimpl.h"
#include "log/uqlogger.h"
#include "rules/uqantihbruleimpl.h"

namespace UQ {
namespace {

constexpr char16_t kRuleFileName[] = u"BC01.data";
constexpr uint32_t kReloadAnyLibraryData = kReloadLibraryData | kReloadLibraryDataToo;

// Each record carries a fixed line number that support staff match against;
// it names no line of this file.
constexpr int kLineBoundaryFault = 90;

// The record of an exception stopped at the boundary: a host callback that
// threw, or a fault of ours. `operation` is the qualified name of the
// interface method. Never throws, so a catch block may call it.
void LogBoundaryFault(const char16_t* operation) noexcept {
  try {
    UQLogger::Log(LogLevelError, u"uqantivirus_cache.cpp", operation, kLineBoundaryFault,
                  u"%s stopped by an exception; the call answers as a refusal", operation);
  } catch (...) {
    // Nothing is left to tell it to.
  }
}

}  // namespace

CacheHolder::CacheHolder(std::unique_ptr<UQAvCacheImpl> owned) : cache(std::move(owned)) {}

CacheHolder::~CacheHolder() { cache->ClearCaches(); }

// ---- Lifecycle ---------------------------------------------------------------

UQAntiVirusCache::UQAntiVirusCache() : locations_(ProcessLocations()) {}

UQAntiVirusCache::UQAntiVirusCache(std::shared_ptr<const Locations> folders)
    : locations_(folders ? std::move(folders) : ProcessLocations()) {}

UQAntiVirusCache::~UQAntiVirusCache() {
  // The object alone is freed (see the header): the cache and the rule sets
  // are released by Uninit only, so the owners let go of them here unfreed.
  [[maybe_unused]] CacheHolder* const cacheLeftToUninit = cacheHolder_.release();
  [[maybe_unused]] RuleSetHolder* const rulesLeftToUninit = ruleHolder_.release();
}

#if defined(UQAVCACHE_EXPLICIT_DELETING_SLOT)
void* UQAntiVirusCache::DeletingDestructor(unsigned int flags) {
  if ((flags & 1u) != 0) {
    delete this;
  } else {
    this->~UQAntiVirusCache();
  }
  return this;
}

void UQAntiVirusCache::Destroy(IAntiVirusCache* object) { object->DeletingDestructor(1u); }
#else
void UQAntiVirusCache::Destroy(IAntiVirusCache* object) { delete object; }
#endif

void UQAntiVirusCache::Init() {
  started_.store(false, std::memory_order_relaxed);
  // The two halves are independent: a cache that could not be built does not
  // keep the rule set from loading (InitCache never throws), and a rule set
  // that could not be built leaves the cache as it is.
  try {
    InitCache();
    InitRules();
  } catch (...) {
    LogBoundaryFault(u"UQ::UQAntiVirusCache::Init");
  }
}

void UQAntiVirusCache::InitCache() {
  if (cacheHolder_ != nullptr) return;
  try {
    auto holder = std::make_unique<CacheHolder>(std::make_unique<UQAvCacheImpl>(locations_));
    holder->cache->Init();
    cacheHolder_ = std::move(holder);
  } catch (const std::bad_alloc&) {
    // No memory for the cache: there is none, and every cache operation
    // answers as a closed cache does.
  }
}

void UQAntiVirusCache::InitRules() {
  if (ruleHolder_ != nullptr) return;
  // The holder is stored before the first set is built, so that a later
  // Reload can still install a set when building this one fails.
  ruleHolder_ = std::make_unique<RuleSetHolder>();
  const std::u16string path = locations_->DataFilePath(kRuleFileName);
  if (!path.empty()) {
    // Installed whatever the load gives: a set that failed to load is empty
    // and matches nothing. The load has logged what it had to.
    std::unique_ptr<UQAntiHBRuleImpl> rules(new UQAntiHBRuleImpl);
    rules->LoadRules(path).IgnoreError();
    // Without room to install it there is no set, as without a rule file:
    // matching fails until a reload installs one.
    ruleHolder_->Install(std::move(rules)).IgnoreError();
  }
}

void UQAntiVirusCache::Uninit() {
  started_.store(false, std::memory_order_relaxed);
  cacheHolder_.reset();  // clears, then destroys the cache
  ruleHolder_.reset();   // clears and destroys the active and every retired set
}

void UQAntiVirusCache::Start() { started_.store(true, std::memory_order_relaxed); }

void UQAntiVirusCache::Stop() { started_.store(false, std::memory_order_relaxed); }

void UQAntiVirusCache::SetCacheSwitch(bool on) { cacheSwitch_.store(on, std::memory_order_relaxed); }

void UQAntiVirusCache::Reload(uint32_t flags) {
  if ((flags & kReloadRules) != 0) {
    try {
      ReloadRules();
    } catch (...) {
      LogBoundaryFault(u"UQ::UQAntiVirusCache::Reload");
    }
  }
  // The merge logs its own failures and never throws, and Reload reports
  // nothing: a verdict library it could not merge keeps its old version in the
  // header, so the next merge brings it.
  if ((flags & kReloadAnyLibraryData) != 0 && cacheHolder_ != nullptr)
    cacheHolder_->cache->MergeLocalLibData().IgnoreError();
}

void UQAntiVirusCache::ReloadRules() {
  if (ruleHolder_ == nullptr) return;
  const std::u16string path = locations_->DataFilePath(kRuleFileName);
  if (path.empty()) return;
  std::unique_ptr<UQAntiHBRuleImpl> fresh(new UQAntiHBRuleImpl);
  // A rule file that is there but cannot be read as a rule document is a
  // broken update: the installed set keeps answering until a good one comes.
  // Only a missing file (or a document without items) means "no rules".
  const Status loaded = fresh->LoadRules(path);
  if (!loaded.ok() && !loaded.notFound() && ruleHolder_->HasActive()) return;
  // Without room to install it the installed set stays, as for a broken
  // update; the next reload tries again.
  ruleHolder_->Install(std::move(fresh)).IgnoreError();
}

void UQAntiVirusCache::SaveCache() {
  if (cacheHolder_ == nullptr) return;
  try {
    cacheHolder_->cache->SaveCacheToFile();
  } catch (...) {
    LogBoundaryFault(u"UQ::UQAntiVirusCache::SaveCache");
  }
}

// ---- Rule matching -----------------------------------------------------------

bool UQAntiVirusCache::MatchMd5(IScanFileInfo* file, MatchResult* result) {
  return Match(&UQAntiHBRuleImpl::MatchMd5, u"UQ::UQAntiVirusCache::MatchMd5", file, result);
}

bool UQAntiVirusCache::MatchRules(IScanFileInfo* file, MatchResult* result) {
  return Match(&UQAntiHBRuleImpl::MatchRules, u"UQ::UQAntiVirusCache::MatchRules", file, result);
}

bool UQAntiVirusCache::Match(RuleMatch match, const char16_t* operation, IScanFileInfo* file,
                             MatchResult* result) {
  if (!cacheSwitch_.load(std::memory_order_relaxed) || !started_.load(std::memory_order_relaxed))
    return false;
  if (result == nullptr) return false;  // nowhere to answer
  try {
    if (file != nullptr && ruleHolder_ != nullptr) {
      // No lock: the set read here stays intact until `reading` ends, even
      // when a reload replaces it meanwhile.
      const RuleSetHolder::Reading reading(*ruleHolder_);
      if (reading.rules() != nullptr && (reading.rules()->*match)(file, result)) return true;
    }
  } catch (...) {
    LogBoundaryFault(operation);
  }
  *result = MatchResult{};
  return false;
}

// ---- Cache operations ----------------------------------------------------------

bool UQAntiVirusCache::CacheGateOpen(IScanFileInfo* file, uint32_t types) const {
  return cacheSwitch_.load(std::memory_order_relaxed) && started_.load(std::memory_order_relaxed) &&
         file != nullptr && cacheHolder_ != nullptr && (types & (ScanType1 | ScanType2)) != 0;
}

void UQAntiVirusCache::ScanMatchCache(IScanFileInfo* file, uint32_t types, CacheQueryResult* query) {
  Query(Lookup::kScan, file, types, query);
}

void UQAntiVirusCache::GetCacheItem(IScanFileInfo* file, uint32_t types, CacheQueryResult* query) {
  Query(Lookup::kGet, file, types, query);
}

void UQAntiVirusCache::Query(Lookup kind, IScanFileInfo* file, uint32_t types, CacheQueryResult* query) {
  if (query == nullptr) return;
  std::memset(query, 0, sizeof(*query));  // always, even when nothing else happens
  if (!CacheGateOpen(file, types)) return;
  try {
    UQAvCacheImpl* cache = cacheHolder_->cache.get();
    // The host is asked for the digest, and the key hashed, once, before
    // the lock. One shared hold over the white and the black step: the
    // answer comes from one consistent state of both tables, while other
    // lookups run beside it.
    const CacheKey key = CacheKey::FromFile(file);
    SharedCacheHold hold(cache->lock());
    if (kind == Lookup::kScan) {
      if (!cache->ScanMatchWhiteData(key, types, query)) cache->ScanMatchBlackData(key, types, query);
    } else {
      if (!cache->GetWhiteCacheItem(key, types, query)) cache->GetBlackCacheItem(key, types, query);
    }
  } catch (...) {
    std::memset(query, 0, sizeof(*query));
    LogBoundaryFault(kind == Lookup::kScan ? u"UQ::UQAntiVirusCache::ScanMatchCache"
                                           : u"UQ::UQAntiVirusCache::GetCacheItem");
  }
}

void UQAntiVirusCache::SetCacheItem(IScanFileInfo* file, uint32_t types, const MatchResult* verdict) {
  if (verdict == nullptr || !CacheGateOpen(file, types)) return;
  try {
    UQAvCacheImpl* cache = cacheHolder_->cache.get();
    const CacheKey key = CacheKey::FromFile(file);
    // A store that changes no table's structure (a rescanned file's verdict
    // stored again, widened or rewritten) runs beside the lookups; one that
    // adds or removes an entry waits for them all.
    if (cache->lock().TryLockSharedForInPlaceChange()) {
      const bool done = cache->TrySetCacheItemInPlace(key, types, verdict);
      cache->lock().UnlockShared();
      if (done) return;
    }
    ExclusiveCacheHold hold(cache->lock());
    if (!cache->SetWhiteCacheItem(key, types, verdict)) cache->SetBlackCacheItem(key, types, verdict);
  } catch (...) {
    LogBoundaryFault(u"UQ::UQAntiVirusCache::SetCacheItem");
  }
}

void UQAntiVirusCache::DeleteCacheItem(IScanFileInfo* file, uint32_t types) {
  if (!CacheGateOpen(file, types)) return;
  try {
    UQAvCacheImpl* cache = cacheHolder_->cache.get();
    const CacheKey key = CacheKey::FromFile(file);
    ExclusiveCacheHold hold(cache->lock());
    if (!cache->DeleteWhiteCacheItem(key, types)) cache->DeleteBlackCacheItem(key, types);
  } catch (...) {
    LogBoundaryFault(u"UQ::UQAntiVirusCache::DeleteCacheItem");
  }
}

}  // namespace UQ
