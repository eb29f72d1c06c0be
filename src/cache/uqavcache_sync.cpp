// What a save does about the other processes that share the cache folder:
// which cache file another process replaced since this one last synced with
// it, the read of such a file, and its three-way merge into the tables (see
// cachefilemerge.h). Everything here runs under the folder's save lock,
// or without the merge when the lock could not be had.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cache/cachefile.h"
#include "cache/cachefilemerge.h"
#include "cache/cachefilesync.h"
#include "cache/uqavcacheimpl.h"
#include "log/uqlogger.h"
#include "platform/platform.h"

namespace UQ {

namespace {

constexpr const char16_t* kSourceFile = UQAvCacheImpl::kLogSource;
constexpr char16_t kSaveFunction[] = u"UQ::UQAvCacheImpl::SaveCacheToFile";
constexpr int kLineFileNotReplaced = 1017;
constexpr int kLineFileRefusedAtSave = 1019;

uint32_t Now() { return static_cast<uint32_t>(Platform::CurrentTimeSeconds()); }

void LogNotReplaced(const std::u16string& path, const Status& why) {
  UQLogger::Log(LogLevelError, kSourceFile, kSaveFunction, kLineFileNotReplaced,
                u"cache file not replaced (this process has not read it) - %s: %s", path, why.ToString());
}

// Merges `ours` into the table read aside, which is dropped when this
// process's state wins everywhere or memory runs out.
template <typename Entry>
void MergeAside(const CacheTable<Entry>& ours, const ChangedKeys& changes, uint32_t hitSince,
                std::unique_ptr<CacheTable<Entry>>* theirs) {
  if (!*theirs) return;
  {
    ChangedKeys::Reader reader(changes);
    if (reader.everything() || !MergeIntoFileTable(ours, reader, hitSince, theirs->get()).ok()) {
      theirs->reset();
      return;
    }
  }
  // Made ready for writing here, aside, rather than by the save under the
  // exclusive hold; without memory for that the save tries again there.
  try {
    (*theirs)->PrepareToWrite();
  } catch (const std::bad_alloc&) {
  }
}

// The digests of both sets, each once; false when memory ran out.
bool ChangedDigests(const ChangedKeys& white, const ChangedKeys& black, std::vector<Md5Key>* keys) {
  try {
    ChangedKeys::Reader whiteReader(white);
    ChangedKeys::Reader blackReader(black);
    if (whiteReader.everything() || blackReader.everything()) return false;
    ChangedKeys::Change change;
    whiteReader.ForEach([keys](const Md5Key& key, const ChangedKeys::Change&) { keys->push_back(key); });
    blackReader.ForEach([&](const Md5Key& key, const ChangedKeys::Change&) {
      if (!whiteReader.Find(key, &change)) keys->push_back(key);
    });
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Applies the changes that came in while the merged table was built aside.
template <typename Entry>
void CatchUp(const CacheTable<Entry>& ours, const std::vector<Md5Key>& watched,
             std::unique_ptr<CacheTable<Entry>>* theirs) {
  if (!*theirs) return;
  const uint32_t now = Now();  // each of them happened since the file was written
  for (const Md5Key& key : watched) {
    if (!TakeOurState(ours, key, now, theirs->get()).ok()) {
      theirs->reset();
      return;
    }
  }
}

}  // namespace

template <typename Entry>
void UQAvCacheImpl::LookAtFileForSave(const HeldCacheFolder& folder, const std::u16string& name,
                                      const std::u16string& path, const CacheFileSync& sync, bool merge,
                                      FileAtSave<Entry>* at) {
  // One open for the look and the read: a file that changed is read through
  // the handle it was looked at by.
  Platform::File file;
  const CacheFileProbe probe = ProbeCacheFile(folder, name, &file);
  if (probe.kind == CacheFileProbe::Kind::kMissing) return;
  if (probe.kind == CacheFileProbe::Kind::kUnreadable) {
    at->mayReplace = false;
    LogNotReplaced(path, probe.why);
    return;
  }
  if (sync.known && sync.stamp.SameAs(probe.stamp)) return;  // as this process left it
  if (!merge) {
    // Without the lock nothing is merged: a file this process read once is
    // overwritten, as before the lock existed; one it never read stays. A
    // table whose changes were given up on wins everywhere: the file is not
    // read.
    if (sync.unread) {
      at->mayReplace = false;
      LogNotReplaced(path, Status::Error(u"read the cache file without the save lock"));
    }
    return;
  }
  std::unique_ptr<CacheTable<Entry>> table;
  try {
    table.reset(new CacheTable<Entry>());
  } catch (const std::bad_alloc&) {
  }
  if (!table) {
    at->mayReplace = false;
    LogNotReplaced(path, Status::OutOfMemory(u"make a table for the cache file"));
    return;
  }
  std::optional<CacheFileHeader> header;
  const Status read = LoadOpenCacheFileInto(&file, table.get(), &header);
  if (read.ok()) {
    at->table = std::move(table);
    at->header = *header;
    return;
  }
  if (read.corruption()) {
    // A damaged file is refused as at load, and this save replaces it.
    UQLogger::Log(LogLevelError, kSourceFile, kSaveFunction, kLineFileRefusedAtSave,
                  u"cache file refused - %s: %s, file replaced", path, read.step());
    return;
  }
  at->mayReplace = false;
  LogNotReplaced(path, read);
}

template void UQAvCacheImpl::LookAtFileForSave(const HeldCacheFolder&, const std::u16string&,
                                               const std::u16string&, const CacheFileSync&, bool,
                                               FileAtSave<WhiteCacheEntry>*);
template void UQAvCacheImpl::LookAtFileForSave(const HeldCacheFolder&, const std::u16string&,
                                               const std::u16string&, const CacheFileSync&, bool,
                                               FileAtSave<BlackCacheEntry>*);

void UQAvCacheImpl::MergeFilesRead(FileAtSave<WhiteCacheEntry>* white, FileAtSave<BlackCacheEntry>* black) {
  if (!white->table && !black->table) return;
  // Hits on the merged tables come after this; those on the tables they
  // replace while they are built are not carried over.
  const uint32_t mergeStart = Now();
  // Twins whose losing entry lies in a table that is not replaced: settled
  // in it under the exclusive hold.
  std::vector<CacheTwin> twins;
  {
    // The merged tables are built aside under a turned hold: lookups go on,
    // no change runs. The changes that come in once it ends are watched and
    // applied to the merged tables before they replace the tables.
    CacheWriteHold hold(lock_);
    hold.Downgrade();
    whiteChanges_.BeginWatch();
    blackChanges_.BeginWatch();
    MergeAside(whiteCache_, whiteChanges_, whiteSync_.hitSince, &white->table);
    MergeAside(blackCache_, blackChanges_, blackSync_.hitSince, &black->table);
    WhiteTable& w = white->table ? *white->table : whiteCache_;
    BlackTable& b = black->table ? *black->table : blackCache_;
    // Two files of one whole save hold no twin of their own: only the
    // digests this process changed can be twins then. A file replaced
    // without the other may be half of a save cut short: every digest is
    // looked at.
    std::vector<Md5Key> changed;
    const bool onlyChanged =
        white->table && black->table && ChangedDigests(whiteChanges_, blackChanges_, &changed);
    const Status found = onlyChanged ? FindTwinsAmong(w, b, changed, &twins) : FindTwins(w, b, &twins);
    if (found.ok()) {
      // Settled at once in a table built aside; kept for the others.
      twins.erase(std::remove_if(twins.begin(), twins.end(),
                                 [&](const CacheTwin& twin) {
                                   if (twin.blackKeeps && white->table) {
                                     DropTypes(white->table.get(), twin.key, twin.types);
                                     return true;
                                   }
                                   if (!twin.blackKeeps && black->table) {
                                     DropTypes(black->table.get(), twin.key, twin.types);
                                     return true;
                                   }
                                   return false;
                                 }),
                  twins.end());
    } else {
      twins.clear();
    }
  }
  uint32_t hotVersion = 0;
  uint32_t changeVersion = 0;
  bool newerLibraries = false;
  {
    ExclusiveCacheHold hold(lock_);
    CatchUp(whiteCache_, whiteChanges_.TakeWatched(), &white->table);
    CatchUp(blackCache_, blackChanges_.TakeWatched(), &black->table);
    // The replaced tables go with `white` and `black`, after the hold.
    if (white->table) {
      whiteCache_.swap(*white->table);
      whiteSync_.hitSince = mergeStart;
    }
    if (black->table) {
      blackCache_.swap(*black->table);
      blackSync_.hitSince = mergeStart;
    }
    for (const CacheTwin& twin : twins) {
      if (twin.blackKeeps) {
        DropTypes(&whiteCache_, twin.key, twin.types);
      } else {
        DropTypes(&blackCache_, twin.key, twin.types);
      }
    }
    // Libraries that another process merged and this one has not: merged
    // again below from this process's versions, so that what they brought
    // or revoked holds over this process's own changes too.
    for (const CacheFileHeader* read :
         {white->table ? &white->header : nullptr, black->table ? &black->header : nullptr}) {
      if (read == nullptr) continue;
      hotVersion = std::max(hotVersion, read->hotVersion);
      changeVersion = std::max(changeVersion, read->changeVersion);
    }
    newerLibraries =
        hotVersion > cacheFileHeader_.hotVersion || changeVersion > cacheFileHeader_.changeVersion;
  }
  if (!newerLibraries) return;
  MergeLocalLibData().IgnoreError();  // it logs its own failures; the sync goes on without it
  ExclusiveCacheHold hold(lock_);
  cacheFileHeader_.hotVersion = std::max(cacheFileHeader_.hotVersion, hotVersion);
  cacheFileHeader_.changeVersion = std::max(cacheFileHeader_.changeVersion, changeVersion);
}

void UQAvCacheImpl::NoteSynced(const std::optional<CacheFileStamp>& written, uint32_t writeStart,
                               CacheFileSync* sync) {
  sync->known = written.has_value();
  sync->stamp = written ? *written : CacheFileStamp();
  sync->unread = false;
  sync->hitSince = writeStart;
}

}  // namespace UQ
