// The component object handed out by CreateObject: gating flags, the cache
// lock around cache operations, and the lock-free replacement of the rule set.
//
// Threading: Init, Uninit and Reload are called by one thread at a time, and
// Uninit only when no other operation runs; every other operation may run on
// any number of threads at once. The two flags are atomics so that a thread
// flipping them while others read is well defined.
#pragma once

#include <atomic>
#include <memory>

#include "base/locations.h"
#include "base/uqnoncopyable.h"
#include "component/rulesetholder.h"
#include "uqavcache.h"

namespace UQ {

class UQAvCacheImpl;
class UQAntiHBRuleImpl;

// Owns the scan-result cache. Destroying the holder clears the cache (frees
// every entry) and then destroys it.
struct CacheHolder : private UQNonCopyable {
  explicit CacheHolder(std::unique_ptr<UQAvCacheImpl> owned);
  ~CacheHolder();
  std::unique_ptr<UQAvCacheImpl> cache;  // never null
};

class UQAntiVirusCache final : private UQNonCopyable, public IAntiVirusCache {
 public:
  // The shipped factory's form: the process's own locations.
  UQAntiVirusCache();
  // Finds the data files and the cache folder through `folders` (the
  // process's own when null).
  explicit UQAntiVirusCache(std::shared_ptr<const Locations> folders);
  // Frees the object alone: the cache and the rule sets are released by
  // Uninit, which the host calls first. Virtual through the interface where
  // the interface has a virtual destructor; where it has an explicit deleting
  // slot instead, that slot runs it.
  ~UQAntiVirusCache();

#if defined(UQAVCACHE_EXPLICIT_DELETING_SLOT)
  // Slot 0 of such a table: runs the destructor, frees the object when bit 0
  // of `flags` is set, and returns the object's address.
  void* DeletingDestructor(unsigned int flags) override;
#endif
  // Frees a component handed out by CreateObject through its table.
  static void Destroy(IAntiVirusCache* object);

  void Init() override;
  void Uninit() override;
  void Start() override;
  void Stop() override;
  void Reload(uint32_t flags) override;
  bool MatchMd5(IScanFileInfo* file, MatchResult* result) override;
  bool MatchRules(IScanFileInfo* file, MatchResult* result) override;
  void SaveCache() override;
  void SetCacheSwitch(bool on) override;
  void ScanMatchCache(IScanFileInfo* file, uint32_t types, CacheQueryResult* query) override;
  void GetCacheItem(IScanFileInfo* file, uint32_t types, CacheQueryResult* query) override;
  void SetCacheItem(IScanFileInfo* file, uint32_t types, const MatchResult* verdict) override;
  void DeleteCacheItem(IScanFileInfo* file, uint32_t types) override;

  // For tests and benchmarks: the cache (null before Init and after Uninit)
  // and the number of replaced rule sets not freed yet.
  UQAvCacheImpl* cacheForTesting() const { return cacheHolder_ ? cacheHolder_->cache.get() : nullptr; }
  size_t retiredRuleSetCountForTesting() const { return ruleHolder_ ? ruleHolder_->retiredCount() : 0; }

 private:
  enum class Lookup { kScan, kGet };
  using RuleMatch = bool (UQAntiHBRuleImpl::*)(IScanFileInfo*, MatchResult*) const;

  void Query(Lookup kind, IScanFileInfo* file, uint32_t types, CacheQueryResult* query);
  // `operation` names the interface method in the record of an exception
  // stopped here.
  bool Match(RuleMatch match, const char16_t* operation, IScanFileInfo* file, MatchResult* result);
  // True when cache operations may run: both flags on, a file, a cache, and
  // at least one scan type bit.
  bool CacheGateOpen(IScanFileInfo* file, uint32_t types) const;
  // Never throws: without memory for the cache there is none.
  void InitCache();
  void InitRules();
  void ReloadRules();

  std::unique_ptr<CacheHolder> cacheHolder_;   // created by Init, freed by Uninit
  std::unique_ptr<RuleSetHolder> ruleHolder_;  // created by Init, freed by Uninit
  std::atomic<bool> cacheSwitch_{true};        // master switch, SetCacheSwitch
  std::atomic<bool> started_{false};           // Start sets it; Stop, Init, Uninit clear it

  std::shared_ptr<const Locations> locations_;  // shared, never null
};

}  // namespace UQ
