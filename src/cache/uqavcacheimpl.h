// The scan-result cache: a white and a black table keyed by MD5 digest,
// guarded by one lock, persisted in two cache files, trimmed before each save
// and merged with the updater's library data.
//
// Locking: the entry operations take no lock; their caller holds lock():
// shared for the lookups (ScanMatch*, Get*: a scan hit raises the entry's
// hit fields atomically) and for a store that changes no table's structure
// (TrySetCacheItemInPlace, under a hold that grants in-place changes),
// exclusive for every other store and the deletes. ClearCaches,
// LoadCacheFiles, TrimCaches and the merge take it exclusively themselves;
// SaveCacheToFile takes it exclusively to make the tables ready and then
// writes the files under a shared hold, so lookups go on while the files
// are written and stores wait.
// Exceptions: no member lets one out; an allocation failure becomes the
// operation's refusal and leaves both tables consistent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/locations.h"
#include "base/uqnoncopyable.h"
#include "cache/cacheentry.h"
#include "cache/cachefilesync.h"
#include "cache/cachelock.h"
#include "cache/cachetable.h"
#include "cache/changedkeys.h"
#include "cache/entryversions.h"
#include "platform/platform.h"
#include "platform/status.h"
#include "uqavcache.h"

namespace UQ {

struct CacheConfig;

// One record of a library data file, after parsing.
struct LibraryRecord {
  Md5Key key;
  uint32_t category;  // 1 for white records, 2 or 3 for black ones
  uint32_t level;
  char name[32];  // NUL-terminated ANSI name; empty for white
};

// A file's digest, read once for one operation, and its hash: the white and
// the black step of the operation both use it, so the host is asked and the
// key hashed once. `present` is false when the file gave no digest or an
// all-zero one; every step then refuses with its own warning.
struct CacheKey {
  Md5Key key;
  uint32_t hash;
  bool present;

  static CacheKey FromFile(IScanFileInfo* file);  // `file` not null
};

class UQAvCacheImpl : private UQNonCopyable {
 public:
  // The entries live inside the tables (see CacheTable).
  using WhiteTable = CacheTable<WhiteCacheEntry>;
  using BlackTable = CacheTable<BlackCacheEntry>;

  // Computes the cache file paths from `locations` (the process's own when
  // omitted), which also names the data files; the tables start empty.
  UQAvCacheImpl();
  explicit UQAvCacheImpl(std::shared_ptr<const Locations> locations);
  ~UQAvCacheImpl();

  // Loads the cache files, then merges the library data; each step logs its
  // own failures. The tables carry the all-zero deleted key from their
  // construction and keep it through every rebuild (see CacheTable), so no
  // step has to set it.
  void Init();
  void ClearCaches();
  CacheLock& lock() UQ_RETURN_CAPABILITY(lock_) { return lock_; }

  // Entry operations; the caller holds lock(), shared for the four lookups,
  // exclusively for the four changes. Each reads the digest from `file`; the
  // CacheKey forms take it read already.
  bool ScanMatchWhiteData(IScanFileInfo* file, uint32_t types, CacheQueryResult* query)
      UQ_REQUIRES_SHARED(lock_);
  bool ScanMatchBlackData(IScanFileInfo* file, uint32_t types, CacheQueryResult* query)
      UQ_REQUIRES_SHARED(lock_);
  bool GetWhiteCacheItem(IScanFileInfo* file, uint32_t types, CacheQueryResult* query)
      UQ_REQUIRES_SHARED(lock_);
  bool GetBlackCacheItem(IScanFileInfo* file, uint32_t types, CacheQueryResult* query)
      UQ_REQUIRES_SHARED(lock_);
  bool SetWhiteCacheItem(IScanFileInfo* file, uint32_t types, const MatchResult* verdict) UQ_REQUIRES(lock_);
  bool SetBlackCacheItem(IScanFileInfo* file, uint32_t types, const MatchResult* verdict) UQ_REQUIRES(lock_);
  bool DeleteWhiteCacheItem(IScanFileInfo* file, uint32_t types) UQ_REQUIRES(lock_);
  bool DeleteBlackCacheItem(IScanFileInfo* file, uint32_t types) UQ_REQUIRES(lock_);
  bool ScanMatchWhiteData(const CacheKey& key, uint32_t types, CacheQueryResult* query)
      UQ_REQUIRES_SHARED(lock_);
  bool ScanMatchBlackData(const CacheKey& key, uint32_t types, CacheQueryResult* query)
      UQ_REQUIRES_SHARED(lock_);
  bool GetWhiteCacheItem(const CacheKey& key, uint32_t types, CacheQueryResult* query)
      UQ_REQUIRES_SHARED(lock_);
  bool GetBlackCacheItem(const CacheKey& key, uint32_t types, CacheQueryResult* query)
      UQ_REQUIRES_SHARED(lock_);
  bool SetWhiteCacheItem(const CacheKey& key, uint32_t types, const MatchResult* verdict) UQ_REQUIRES(lock_);
  bool SetBlackCacheItem(const CacheKey& key, uint32_t types, const MatchResult* verdict) UQ_REQUIRES(lock_);
  bool DeleteWhiteCacheItem(const CacheKey& key, uint32_t types) UQ_REQUIRES(lock_);
  bool DeleteBlackCacheItem(const CacheKey& key, uint32_t types) UQ_REQUIRES(lock_);
  // The whole store of SetCacheItem (the white step, then the black one)
  // when it changes no table's structure: it widens the types of a present
  // white entry with one atomic write, or rewrites the verdict of a present
  // black entry (no white one) so that lookups beside it copy either
  // version whole (see EntryVersions). True when done so. False, having
  // changed and logged nothing, for every other store (a new entry, an
  // entry to remove, a refusal to log); the caller then makes it with
  // SetWhiteCacheItem and SetBlackCacheItem under the exclusive hold. The
  // caller holds lock() through TryLockSharedForInPlaceChange (or
  // exclusively).
  bool TrySetCacheItemInPlace(const CacheKey& key, uint32_t types, const MatchResult* verdict) noexcept
      UQ_REQUIRES_SHARED(lock_);

  // Cache files (uqavcache_files.cpp). Loads each file on its own, on the
  // calling thread, the white one first, the black one also when the white
  // one is missing or refused. Ok when the white file loaded and the black
  // one loaded or is missing; otherwise the white file's refusal (kNotFound
  // when it is missing), else the black one's. Each refused file is logged.
  Status LoadCacheFiles();
  // One save at a time: a second caller waits for the first to finish.
  // Saves of one cache folder by several processes are serialised by the
  // folder's save lock (CacheFolderSaveLock), taken after saveMutex_ and
  // before lock_, never waited for under lock_. Under it a save first reads
  // each cache file another process replaced since this one last synced
  // with it and merges it in (see cachefilemerge.h), then trims and
  // writes. A file present at its name that this process did not load or
  // read is never replaced: its save is skipped and logged, and the other
  // file is still written.
  void SaveCacheToFile();

  // Configuration and trimming (uqavcache_trim.cpp). Ok when the
  // configuration was read and the passes ran; otherwise ReadCacheConfig's
  // refusal (kNotFound when there is no configuration; any other is logged)
  // or kOutOfMemory, with both tables as they were.
  Status TrimCaches();

  // Library data merge (uqavcache_merge.cpp). `*merged` (optional) tells
  // whether anything was merged. Ok when both libraries were read (a missing
  // file reads as empty) and the merge ran to its end, whether or not it
  // found anything new; otherwise the failure, logged: kOutOfMemory when an
  // allocation ended the merge, else the refusal of the first library file
  // that is there but could not be read (as LoadLibraryFile reports it). A
  // library merged before the failure stays merged.
  Status MergeLocalLibData(bool* merged = nullptr);
  // `*merged` (optional) is true when a library was merged and its version
  // recorded, also when memory then ran out in the other one. kOutOfMemory
  // when an allocation ended the merge, else Ok.
  Status CacheDataMerge(uint32_t hotVersion, uint32_t changeVersion,
                        const std::vector<LibraryRecord>& hotRecords,
                        const std::vector<LibraryRecord>& changeRecords, bool* merged = nullptr);
  // Apply the records in order; `*changed` (optional) tells whether anything
  // changed. When an entry cannot be added they stop there with
  // kOutOfMemory: the records before it stay applied, each table consistent
  // (CacheDataMerge then leaves that library's version unmerged, so the next
  // merge applies it again).
  Status LocalDataMergeWhiteCache(const std::vector<LibraryRecord>& records, bool* changed = nullptr)
      UQ_REQUIRES(lock_);
  Status LocalDataMergeBlackCache(const std::vector<LibraryRecord>& records, bool* changed = nullptr)
      UQ_REQUIRES(lock_);

  // The source file every record of the cache names, whichever of the
  // class's files writes it: the class is split by concern, but support
  // staff match its records by this one name and the fixed line number
  // each record carries.
  static constexpr char16_t kLogSource[] = u"uqavcacheimpl.cpp";

  // Direct access for tests, benchmarks and fuzz targets, which build and
  // inspect tables no other thread touches (their builds do not run the
  // lock analysis); the library itself goes through the operations above.
  // Changes made through them are not tracked, so a table handed out counts
  // as changed everywhere: the next save writes it as it is and merges no
  // other process's file into it.
  WhiteTable& whiteCacheForTesting() UQ_REQUIRES(lock_) {
    whiteChanges_.NoteEverything();
    return whiteCache_;
  }
  BlackTable& blackCacheForTesting() UQ_REQUIRES(lock_) {
    blackChanges_.NoteEverything();
    return blackCache_;
  }
  CacheFileHeader& cacheFileHeaderForTesting() UQ_REQUIRES(lock_) { return cacheFileHeader_; }
  const std::u16string& whiteCachePath() const { return whiteCachePath_; }
  const std::u16string& blackCachePath() const { return blackCachePath_; }

 private:
  // Both create an entry and insert it. kOutOfMemory when no memory was
  // left, kFailed when the key is present (or a black entry would
  // have no scan type): nothing is inserted then and nothing leaks.
  Status AddWhiteCacheItem(uint32_t types, const Md5Key& digest) UQ_REQUIRES(lock_);
  Status AddBlackCacheItem(uint32_t types, const Md5Key& digest, const MatchResult* verdict)
      UQ_REQUIRES(lock_);
  static bool CopyBlackEntryToResult(const BlackCacheEntry& entry, uint32_t types, CacheQueryResult* query);
  // TrimCaches, telling the configuration it trimmed by in `config`: the
  // defaults when it read none.
  Status TrimCaches(CacheConfig* config);
  // A copy of the entry's types and verdicts as one version, also while
  // TrySetCacheItemInPlace rewrites them; its hit fields are zero. `hash` is
  // the key's. The caller holds lock() at least shared.
  BlackCacheEntry ReadBlackVerdicts(const BlackCacheEntry& entry, uint32_t hash) const
      UQ_REQUIRES_SHARED(lock_);

  // What this process last knew of one cache file; used by Init and the
  // saves (under saveMutex_).
  struct CacheFileSync {
    bool known = false;  // `stamp` is the file this process last loaded or wrote
    CacheFileStamp stamp;
    // The file was there at start but could not be read (no memory, an I/O
    // or access error): it holds verdicts this process never saw.
    bool unread = false;
    // Seconds (low 32 bits) from which on the table's entries may have been
    // hit here since it matched a file: no entry stamped earlier was.
    uint32_t hitSince = 0;
    // When the file loaded at start was last written (File::GetIdentity's
    // units); 0 when unknown or not loaded.
    uint64_t lastWritten = 0;
  };
  // One cache file at a save (uqavcache_sync.cpp).
  template <typename Entry>
  struct FileAtSave {
    // False for a file present at its name that this process has neither
    // loaded nor read: it holds verdicts nobody else would have.
    bool mayReplace = true;
    // The entries of a file another process wrote, to merge; null when
    // there is nothing to merge.
    std::unique_ptr<CacheTable<Entry>> table;
    CacheFileHeader header{};
  };

  // Loads one cache file, `name` in the held cache folder and `path` in the
  // records, into `table` and judges it (uqavcache_files.cpp).
  template <typename Entry>
  Status LoadCacheFile(const HeldCacheFolder& folder, const std::u16string& name, const std::u16string& path,
                       CacheTable<Entry>* table, CacheFileSync* sync) UQ_REQUIRES(lock_);
  // The save's look at one cache file, read to be merged when `merge` (the
  // folder's save lock is held and the table's changes are known), and the
  // merge of the files read (uqavcache_sync.cpp).
  template <typename Entry>
  void LookAtFileForSave(const HeldCacheFolder& folder, const std::u16string& name,
                         const std::u16string& path, const CacheFileSync& sync, bool merge,
                         FileAtSave<Entry>* at);
  void MergeFilesRead(FileAtSave<WhiteCacheEntry>* white, FileAtSave<BlackCacheEntry>* black)
      UQ_REQUIRES(saveMutex_);
  // Records the file a save wrote (its stamp, when known) as the one this
  // process synced with, by a write that began at `writeStart` (seconds).
  static void NoteSynced(const std::optional<CacheFileStamp>& written, uint32_t writeStart,
                         CacheFileSync* sync);

  // The names of the cache files in the cache folder.
  static constexpr char16_t kWhiteCacheFileName[] = u"WScanCache";
  static constexpr char16_t kBlackCacheFileName[] = u"BScanCache";

  std::shared_ptr<const Locations> locations_;  // shared, never null
  // The cache folder, held for each load and each save (HeldCacheFolder),
  // and the paths of its files, which the records name. All empty without
  // a cache folder.
  std::u16string cacheFolderPath_;
  std::u16string whiteCachePath_;
  std::u16string blackCachePath_;
  CacheLock lock_;  // guards both tables and the header
  // Held for a whole save, before lock_: two saves would write the same
  // temporary files. The load at Init holds it too, for the sync records.
  Platform::CriticalSection saveMutex_;
  WhiteTable whiteCache_ UQ_GUARDED_BY(lock_);
  BlackTable blackCache_ UQ_GUARDED_BY(lock_);
  // Versions of the black entries' verdicts, for rewrites beside the
  // lookups; used under lock_, shared or exclusive.
  EntryVersions blackVersions_ UQ_GUARDED_BY(lock_);
  CacheFileHeader cacheFileHeader_ UQ_GUARDED_BY(lock_){};
  // The digests each table changed since the process last synced with its
  // file (their own lock; see ChangedKeys).
  ChangedKeys whiteChanges_;
  ChangedKeys blackChanges_;
  // What this process last synced with each file.
  CacheFileSync whiteSync_ UQ_GUARDED_BY(saveMutex_);
  CacheFileSync blackSync_ UQ_GUARDED_BY(saveMutex_);
};

}  // namespace UQ
