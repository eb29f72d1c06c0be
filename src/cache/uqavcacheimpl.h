// The scan-result cache: a white and a black table keyed by MD5 digest,
// guarded by one re-entrant lock, persisted in two cache files, trimmed before
// each save and merged with the updater's library data.
//
// Locking: the entry operations take no lock; their caller holds lock().
// ClearCaches, SaveCacheToFile, TrimCaches and the merge take it themselves.
// Exceptions: every member except LocalDataMergeWhiteCache and
// LocalDataMergeBlackCache catches its own; an allocation failure becomes
// the operation's refusal and leaves both tables consistent. Those two steps
// of the merge let std::bad_alloc through to CacheDataMerge, which catches
// it (see there).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/uqlocations.h"
#include "base/uqnoncopyable.h"
#include "cache/uqcacheentry.h"
#include "cache/uqcachetable.h"
#include "platform/uqplatform.h"
#include "uqavcache.h"

namespace UQ {

// One record of a library data file, after parsing.
struct LibraryRecord {
  Md5Key key;
  uint32_t category;  // 1 for white records, 2 or 3 for black ones
  uint32_t level;
  char name[32];  // NUL-terminated ANSI name; empty for white
};

class UQAvCacheImpl : private UQNonCopyable {
 public:
  // Values are owned by the table: whoever erases a key or clears a table
  // frees the entry (erase first, then free: an erased bucket no longer holds
  // the pointer). A present key never maps to null.
  using WhiteTable = CacheTable<WhiteCacheEntry>;
  using BlackTable = CacheTable<BlackCacheEntry>;

  // Computes the cache file paths from `locations` (the process's own when
  // omitted), which also names the data files; the tables start empty.
  UQAvCacheImpl();
  explicit UQAvCacheImpl(std::shared_ptr<const Locations> locations);
  // Frees the tables' storage, not the entries: ClearCaches runs first.
  ~UQAvCacheImpl();

  // Loads the cache files, sets the deleted keys, merges the library data.
  // Always true.
  bool Init();
  void ClearCaches();
  // The tables carry the all-zero deleted key from their construction and
  // keep it through every rebuild: nothing is left to set. Kept as the step
  // of initialisation and trimming that guarantees it.
  void SetDeletedKeys();
  Platform::CriticalSection& lock() { return *lock_; }

  // Entry operations; the caller holds lock().
  bool ScanMatchWhiteData(IScanFileInfo* file, uint32_t types, CacheQueryResult* query);
  bool ScanMatchBlackData(IScanFileInfo* file, uint32_t types, CacheQueryResult* query);
  bool GetWhiteCacheItem(IScanFileInfo* file, uint32_t types, CacheQueryResult* query);
  bool GetBlackCacheItem(IScanFileInfo* file, uint32_t types, CacheQueryResult* query);
  bool SetWhiteCacheItem(IScanFileInfo* file, uint32_t types, const MatchResult* verdict);
  bool SetBlackCacheItem(IScanFileInfo* file, uint32_t types, const MatchResult* verdict);
  bool DeleteWhiteCacheItem(IScanFileInfo* file, uint32_t types);
  bool DeleteBlackCacheItem(IScanFileInfo* file, uint32_t types);

  // Cache files (uqavcache_files.cpp). True when both files were loaded.
  bool LoadCacheFiles();
  void SaveCacheToFile();

  // Configuration and trimming (uqavcache_trim.cpp). True when the
  // configuration was read and the passes ran.
  bool TrimCaches();

  // Library data merge (uqavcache_merge.cpp). True when anything was merged.
  bool MergeLocalLibData();
  // True when a library was merged and its version recorded, also when
  // memory then ran out in the other one.
  bool CacheDataMerge(uint32_t hotVersion, uint32_t changeVersion,
                      const std::vector<LibraryRecord>& hotRecords,
                      const std::vector<LibraryRecord>& changeRecords);
  // Apply the records in order; true when anything changed. Throw
  // std::bad_alloc when an entry cannot be added: the records before it stay
  // applied, each table consistent (CacheDataMerge then leaves that
  // library's version unmerged, so the next merge applies it again).
  bool LocalDataMergeWhiteCache(const std::vector<LibraryRecord>& records);
  bool LocalDataMergeBlackCache(const std::vector<LibraryRecord>& records);

  // Read access for the persistence code, tests and benchmarks; the caller
  // holds lock().
  WhiteTable& whiteCache() { return whiteCache_; }
  BlackTable& blackCache() { return blackCache_; }
  CacheFileHeader& cacheFileHeader() { return cacheFileHeader_; }
  const std::u16string& whiteCachePath() const { return whiteCachePath_; }
  const std::u16string& blackCachePath() const { return blackCachePath_; }

 private:
  // Both create an entry and insert it. False when no memory was left or the
  // key is present: nothing is inserted and nothing leaks.
  bool AddWhiteCacheItem(uint32_t types, const Md5Key& digest);
  bool AddBlackCacheItem(uint32_t types, const Md5Key& digest, const MatchResult* verdict);
  static bool CopyBlackEntryToResult(const BlackCacheEntry& entry, uint32_t types, CacheQueryResult* query);

  std::shared_ptr<const Locations> locations_;  // shared, never null
  std::u16string whiteCachePath_;
  std::u16string blackCachePath_;
  std::unique_ptr<Platform::CriticalSection> lock_;  // owned; guards both tables and the header
  WhiteTable whiteCache_;
  BlackTable blackCache_;
  CacheFileHeader cacheFileHeader_{};
};

}  // namespace UQ
