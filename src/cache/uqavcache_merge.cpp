// Merging of the updater's library data into the caches. Each verdict library is
// merged only when its version is newer than the one last merged, which the
// cache file header carries across restarts.
//
// A record applies to a cache as it would through the verdict operations:
// a record of the cache's own kind adds an entry for ScanType2 when the
// digest is missing and changes nothing when it is present; a record of the
// other kind removes the digest's entry. Category 1 is the white kind,
// categories 2 and 3 the black kind; a black record stores its category,
// level and name in the entry's ScanType2 verdict.
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/path.h"
#include "cache/librarydata.h"
#include "cache/uqavcacheimpl.h"
#include "log/uqlogger.h"

namespace UQ {
namespace {

constexpr const char16_t* kSourceFile = UQAvCacheImpl::kLogSource;
constexpr char16_t kMergeFunction[] = u"UQ::UQAvCacheImpl::MergeLocalLibData";
constexpr char16_t kDecideFunction[] = u"UQ::UQAvCacheImpl::CacheDataMerge";
constexpr char16_t kWhiteFunction[] = u"UQ::UQAvCacheImpl::LocalDataMergeWhiteCache";
constexpr char16_t kBlackFunction[] = u"UQ::UQAvCacheImpl::LocalDataMergeBlackCache";
constexpr int kLineNoMerge = 1068;
constexpr int kLineLibraryRefused = 1060;
constexpr int kLineHotNotNeeded = 1101;
constexpr int kLineChangeNotNeeded = 1127;
constexpr int kLineEqualNotNeeded = 1153;
constexpr int kLineWhiteEmpty = 1184;
constexpr int kLineBlackEmpty = 1226;

constexpr char16_t kHotFileName[] = u"BE01.data";
constexpr char16_t kChangeFileName[] = u"BD01.data";
constexpr uint32_t kWhiteCategory = 1;

bool IsBlackCategory(uint32_t category) { return category == 2 || category == 3; }

// The log's "%d" shows versions as the signed 32-bit values they were
// printed as.
int32_t AsLogged(uint32_t version) { return static_cast<int32_t>(version); }

uint32_t Now() { return static_cast<uint32_t>(Platform::CurrentTimeSeconds()); }

}  // namespace

Status UQAvCacheImpl::MergeLocalLibData(bool* merged) {
  bool anyMerged = false;
  bool& mergedOut = merged != nullptr ? *merged : anyMerged;
  mergedOut = false;
  uint32_t hotVersion = 0;
  uint32_t changeVersion = 0;
  std::vector<LibraryRecord> hotRecords;
  std::vector<LibraryRecord> changeRecords;
  // The first refused verdict library: the reason logged when nothing was merged,
  // unless the merge itself failed.
  Status failure;
  std::u16string failedPath;
  try {
    // A verdict library that is there but refused gets one error record.
    auto load = [&](const char16_t* name, uint32_t* version, std::vector<LibraryRecord>* records) {
      const std::u16string path = locations_->DataFilePath(name);
      const Status loaded = LoadLibraryFile(path, version, records);
      if (loaded.ok()) return;
      UQLogger::Log(LogLevelError, kSourceFile, kMergeFunction, kLineLibraryRefused,
                    u"library file refused - %s: %s", path, loaded.ToString());
      if (failure.ok()) {
        failure = loaded;
        failedPath = path;
      }
    };
    load(kHotFileName, &hotVersion, &hotRecords);
    load(kChangeFileName, &changeVersion, &changeRecords);
  } catch (const std::bad_alloc&) {  // the file names
    failure = Status::OutOfMemory(u"find the library files");
  }
  const Status merging = CacheDataMerge(hotVersion, changeVersion, hotRecords, changeRecords, &mergedOut);
  // An allocation failure of the merge outranks a refused verdict library.
  if (!merging.ok()) {
    failure = merging;
    failedPath.clear();
  }
  if (mergedOut) return failure;
  UQLogger::Log(LogLevelWarning, kSourceFile, kMergeFunction, kLineNoMerge, u"data merge failed or no merge");
  // The reason, in a record of its own, when there was a failure rather than
  // nothing to merge.
  if (failure.ok()) return failure;
  if (failedPath.empty()) {
    UQLogger::Log(LogLevelWarning, kSourceFile, kMergeFunction, kLineNoMerge, u"%s", failure.ToString());
  } else {
    UQLogger::Log(LogLevelWarning, kSourceFile, kMergeFunction, kLineNoMerge, u"%s: %s", failedPath,
                  failure.ToString());
  }
  return failure;
}

Status UQAvCacheImpl::CacheDataMerge(uint32_t hotVersion, uint32_t changeVersion,
                                     const std::vector<LibraryRecord>& hotRecords,
                                     const std::vector<LibraryRecord>& changeRecords, bool* mergedOut) {
  bool unreported = false;
  // True once a verdict library was merged and its version recorded: an allocation
  // failure in a later verdict library does not undo that, so it is still reported.
  bool& merged = mergedOut != nullptr ? *mergedOut : unreported;
  merged = false;
  // The first allocation failure; it ends the merge.
  Status allocation;
  if (hotRecords.empty() && changeRecords.empty()) return allocation;
  ExclusiveCacheHold hold(lock_);
  {
    uint32_t& cachedHot = cacheFileHeader_.hotVersion;
    uint32_t& cachedChange = cacheFileHeader_.changeVersion;
    // Both operations run whatever the first one returned. An allocation
    // failure ends the whole merge without recording the version of the
    // verdict library being merged, so that the next merge applies it again: once
    // one failed, every later merge reports "nothing merged" at once.
    auto merge = [this, &allocation](const std::vector<LibraryRecord>& records) UQ_REQUIRES(lock_) {
      if (!allocation.ok()) return false;
      bool white = false;
      allocation = LocalDataMergeWhiteCache(records, &white);
      if (!allocation.ok()) return false;
      bool black = false;
      allocation = LocalDataMergeBlackCache(records, &black);
      return allocation.ok() && (white || black);
    };

    if (changeVersion > hotVersion) {
      if (hotVersion > cachedHot) {
        if (merge(hotRecords)) {
          cachedHot = hotVersion;
          merged = true;
          if (merge(changeRecords)) cachedChange = changeVersion;
          return allocation;
        }
      } else {
        UQLogger::Log(LogLevelInfo, kSourceFile, kDecideFunction, kLineHotNotNeeded,
                      u"热库不需要合并，热库本地版本：%d, 热库缓存版本：%d", AsLogged(hotVersion),
                      AsLogged(cachedHot));
      }
      if (changeVersion > cachedChange && merge(changeRecords)) {
        cachedChange = changeVersion;
        merged = true;
      }
    } else if (changeVersion < hotVersion) {
      if (changeVersion <= cachedChange) {
        UQLogger::Log(LogLevelInfo, kSourceFile, kDecideFunction, kLineChangeNotNeeded,
                      u"变更库不需要合并，变更库本地版本：%d, 变更库缓存版本：%d", AsLogged(changeVersion),
                      AsLogged(cachedChange));
      } else if (merge(changeRecords)) {
        cachedChange = changeVersion;
        merged = true;
        if (merge(hotRecords)) cachedHot = hotVersion;
        return allocation;
      }
      if (hotVersion > cachedHot && merge(hotRecords)) {
        cachedHot = hotVersion;
        merged = true;
      }
    } else if (hotVersion <= cachedHot) {
      UQLogger::Log(LogLevelInfo, kSourceFile, kDecideFunction, kLineEqualNotNeeded,
                    u"热库版本等于变更库版本，热库不需要合并，热库本地版本：%d, 热库缓存版本：%d",
                    AsLogged(hotVersion), AsLogged(cachedHot));
    } else if (merge(hotRecords)) {
      cachedHot = hotVersion;
      merged = true;
    }
  }
  return allocation;
}

Status UQAvCacheImpl::LocalDataMergeWhiteCache(const std::vector<LibraryRecord>& records, bool* changedOut) {
  bool unreported = false;
  bool& changed = changedOut != nullptr ? *changedOut : unreported;
  changed = false;
  for (const LibraryRecord& record : records) {
    if (record.key.IsZero()) {
      UQLogger::Log(LogLevelWarning, kSourceFile, kWhiteFunction, kLineWhiteEmpty,
                    u"merge white cache md5 empty");
      continue;
    }
    auto it = whiteCache_.find(record.key);
    if (it == whiteCache_.end()) {
      if (record.category != kWhiteCategory) continue;
      // The key is absent: a refusal can only mean that memory ran out.
      if (!AddWhiteCacheItem(ScanType2, record.key).ok())
        return Status::OutOfMemory(u"merge the white cache");
      whiteChanges_.NoteStored(record.key);
      changed = true;
    } else if (record.category != kWhiteCategory) {
      whiteCache_.erase(it);
      whiteChanges_.NoteDeleted(record.key, Now());
      changed = true;
    }
  }
  return Status::Ok();
}

Status UQAvCacheImpl::LocalDataMergeBlackCache(const std::vector<LibraryRecord>& records, bool* changedOut) {
  bool unreported = false;
  bool& changed = changedOut != nullptr ? *changedOut : unreported;
  changed = false;
  for (const LibraryRecord& record : records) {
    if (record.key.IsZero()) {
      UQLogger::Log(LogLevelWarning, kSourceFile, kBlackFunction, kLineBlackEmpty,
                    u"merge black cache md5 empty");
      continue;
    }
    auto it = blackCache_.find(record.key);
    if (it == blackCache_.end()) {
      if (!IsBlackCategory(record.category)) continue;
      MatchResult verdict{};
      verdict.category = record.category;
      verdict.level = record.level;
      std::memcpy(verdict.name, record.name, sizeof(verdict.name));
      verdict.name[sizeof(verdict.name) - 1] = 0;
      // The key is absent and the type given: a refusal can only mean that
      // memory ran out.
      if (!AddBlackCacheItem(ScanType2, record.key, &verdict).ok())
        return Status::OutOfMemory(u"merge the black cache");
      blackChanges_.NoteStored(record.key);
      changed = true;
    } else if (!IsBlackCategory(record.category)) {
      blackCache_.erase(it);
      blackChanges_.NoteDeleted(record.key, Now());
      changed = true;
    }
  }
  return Status::Ok();
}

}  // namespace UQ
