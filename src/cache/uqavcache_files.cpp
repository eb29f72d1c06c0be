// Loading and saving of the two cache files. The file format lives in
// cachefile.cpp; this file decides which file goes where and what a
// damaged file costs.
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "cache/cacheconfig.h"
#include "cache/cachefile.h"
#include "cache/cachefilefit.h"
#include "cache/cachefilemerge.h"
#include "cache/cachefilesync.h"
#include "cache/uqavcacheimpl.h"
#include "log/uqlogger.h"
#include "platform/platform.h"

namespace UQ {
namespace {

constexpr const char16_t* kSourceFile = UQAvCacheImpl::kLogSource;
constexpr char16_t kSaveFunction[] = u"UQ::UQAvCacheImpl::SaveCacheToFile";
constexpr int kLineSaveStart = 1012;
constexpr int kLineSaveUnlocked = 1015;
constexpr int kLineSaveCut = 1024;
constexpr int kLineSaveNotSynced = 1027;
constexpr int kLineSaveSucceeded = 1031;
constexpr int kLineSaveFailed = 1035;
constexpr char16_t kLoadFunction[] = u"UQ::UQAvCacheImpl::LoadCacheFiles";
constexpr int kLineFileRefused = 990;

// Two records per refused file: which file, why, and what became of it;
// then the refusal with the OS error or want of memory behind it.
void LogRefusal(const std::u16string& path, const Status& refusal, const char16_t* fate) {
  UQLogger::Log(LogLevelError, kSourceFile, kLoadFunction, kLineFileRefused,
                u"cache file refused - %s: %s, %s", path, refusal.step(), fate);
  UQLogger::Log(LogLevelError, kSourceFile, kLoadFunction, kLineFileRefused, u"%s: %s", path,
                refusal.ToString());
}

// One cache file as LoadCacheFileInto left it, for JudgeLoadedFile.
struct LoadedFile {
  Status status;
  std::optional<CacheFileHeader> header;
  Platform::File file;     // the file judged, held until it is deleted or kept
  bool deletable = false;  // `file` may be deleted through its handle
};

// Decides what becomes of a cache file LoadCacheFileInto loaded. A file that
// fails its header check or its CRC is left in place (it may be a newer
// format or a torn copy worth keeping); a file of the other kind or with a
// body that does not become a table is deleted, so the next save writes a
// fresh one. The header of a file that passed its check is copied into
// `cacheHeader`; when its body then does not become the table, the library
// versions it claims are cleared again, since the verdicts those merges
// brought are not in the cache and the next merge must bring them back. The
// table was replaced only by a complete table: on any failure it is as it
// was, and when memory ran out the file is kept for the next start. The
// refusal, logged, or Ok. A file the account may read but not delete (it
// was opened for reading only) is never deleted: it is kept, and by its
// name neither, so that no other file is deleted in its place.
Status JudgeLoadedFile(const std::u16string& path, LoadedFile* loaded, CacheFileHeader* cacheHeader) {
  const Status status = loaded->status;
  const std::optional<CacheFileHeader>& header = loaded->header;
  if (header) {
    // The versions count only once the body is the table.
    *cacheHeader = *header;
    cacheHeader->hotVersion = 0;
    cacheHeader->changeVersion = 0;
  }
  if (!status.ok()) {
    // Without a header the guard refused the file: kept. With one, the body
    // behind a sound guard is refused: deleted, unless memory ran out or
    // the handle may not delete it.
    if (!header || status.outOfMemory() || !loaded->deletable) {
      LogRefusal(path, status, u"file kept");
    } else {
      LogRefusal(path, status, u"file deleted");
      // Deleted through the handle that was read, so that a file put in its
      // place meanwhile is never the one deleted. A file that cannot be
      // deleted is refused again at the next start and replaced by the next
      // save.
      loaded->file.DeleteOpened().IgnoreError();  // refused again at the next start, as said above
    }
    return status;
  }
  cacheHeader->hotVersion = header->hotVersion;
  cacheHeader->changeVersion = header->changeVersion;
  return status;
}

// Writes `table` to `path`; when its body would pass a cache file's limit,
// only the most valuable entries that fit (CacheFileSelection), with a
// record naming the file and the entries kept and left out once it is
// written. A file replaced whose folder then could not be synced is
// written (the name holds the new file) and gets a record of its own. The
// caller made the table ready for writing: it is only read.
// `name` in the held `folder` is the file; `path` names it in the records.
// `stamp` receives the stamp of the file written (WriteCacheFile).
template <typename Entry>
Status WriteWithinLimit(CacheTable<Entry>& table, const HeldCacheFolder& folder, const std::u16string& name,
                        const std::u16string& path, const CacheFileHeader& header, const WorthScale& scale,
                        std::optional<CacheFileStamp>* stamp) {
  Status synced;
  Status written;
  std::unique_ptr<CacheFileSelection<Entry>> kept;
  stamp->reset();
  if (FitsOneFile(table, kMaxCacheBodyLength)) {
    written = WriteCacheFile(table, folder, name, header, &synced, stamp);
  } else {
    try {
      kept.reset(new CacheFileSelection<Entry>(table, kMaxCacheBodyLength, scale));
    } catch (const std::bad_alloc&) {
      return Status::OutOfMemory(u"choose the entries that fit in one file");
    }
    written = WriteCacheFile(*kept, folder, name, header, &synced, stamp);
    if (written.ok()) {
      UQLogger::Log(LogLevelError, kSourceFile, kSaveFunction, kLineSaveCut,
                    u"cache too large for one file - %s: %u entries kept, %u left out", path,
                    uint32_t(kept->size()), uint32_t(table.size() - kept->size()));
    }
  }
  if (written.ok() && !synced.ok()) {
    UQLogger::Log(LogLevelWarning, kSourceFile, kSaveFunction, kLineSaveNotSynced,
                  u"cache file replaced, its folder not synced - %s: %s", path, synced.ToString());
  }
  return written;
}

}  // namespace

template <typename Entry>
Status UQAvCacheImpl::LoadCacheFile(const HeldCacheFolder& folder, const std::u16string& name,
                                    const std::u16string& path, CacheTable<Entry>* table,
                                    CacheFileSync* sync) {
  *sync = CacheFileSync();
  const uint32_t loadStart = uint32_t(Platform::CurrentTimeSeconds());
  // A folder that could not be held tells for each file in it: missing, no
  // file; any other failure to tell is a file that may hold verdicts: it is
  // kept unread, so that no save replaces it before it was read.
  if (!folder.held()) {
    const Status looked = folder.FailureAs(u"look for the cache file");
    if (looked.notFound()) return Status::NotFound(u"no cache file");
    sync->unread = true;
    LogRefusal(path, looked, u"file kept");
    return looked;
  }
  LoadedFile loaded;
  loaded.status = LoadCacheFileInto(folder, name, table, &loaded.header, &loaded.file, &loaded.deletable);
  // The open tells whether there is a file. Nothing at the name, or a
  // folder there, counts as no file, as it always did (a name that leads
  // nowhere, such as a dangling link, too); any other failure of the open is
  // a file that may hold verdicts, kept unread (JudgeLoadedFile).
  if (!loaded.status.ok() && !loaded.file.IsOpen()) {
    if (loaded.status.notFound()) return Status::NotFound(u"no cache file");
    uint32_t attributes = 0;
    const Status looked = folder.folder().QueryAttributesOf(name, &attributes);
    if (looked.notFound() || (looked.ok() && (attributes & Platform::kFileAttributeDirectory) != 0)) {
      return Status::NotFound(u"no cache file");
    }
  }
  const Status judged = JudgeLoadedFile(path, &loaded, &cacheFileHeader_);
  if (judged.ok()) {
    sync->known = StampOfOpenFile(loaded.file, *loaded.header, &sync->stamp, &sync->lastWritten);
    sync->hitSince = loadStart;
  } else if (!judged.corruption()) {
    // Not read through (the system refused it, or memory ran out): the
    // verdicts it holds are still to be read.
    sync->unread = !judged.notFound() || loaded.header.has_value();
  }
  return judged;
}

Status UQAvCacheImpl::LoadCacheFiles() {
  ScopedHold<Platform::CriticalSection> syncRecords(saveMutex_);
  ExclusiveCacheHold hold(lock_);
  // Each file is judged on its own: whatever became of the white file, the
  // black one is still loaded, since the next save would otherwise write the
  // empty black table over verdicts a scanner can least afford to lose. A
  // missing black file is no failure (nothing of it is lost); a missing
  // white one is, as the pair was then never saved whole. The header kept is
  // that of the last file whose header passed, as when both load. Both load
  // on the calling thread, the white file first.
  // Both files are opened in the cache folder held for the load.
  const HeldCacheFolder folder(cacheFolderPath_);
  const Status white = LoadCacheFile(folder, kWhiteCacheFileName, whiteCachePath_, &whiteCache_, &whiteSync_);
  Status black = LoadCacheFile(folder, kBlackCacheFileName, blackCachePath_, &blackCache_, &blackSync_);
  if (black.notFound()) black = Status::Ok();
  if (!white.ok()) {
    // The white verdicts those merges brought are gone with the white file:
    // the library versions the black file claims must not count, so that the
    // merge brings the libraries' records back.
    cacheFileHeader_.hotVersion = 0;
    cacheFileHeader_.changeVersion = 0;
  }
  // A save cut between its two files leaves a digest white in one and black
  // in the other; the later verdict stands. A whole save writes the black
  // file after the white one: only a white file written later than the
  // black one (or a pair whose times are not known) can hold twins, and
  // only then are the tables walked for them. Without memory for the list
  // the twins stay, as they came.
  if (!whiteCache_.empty() && !blackCache_.empty() &&
      (whiteSync_.lastWritten == 0 || blackSync_.lastWritten == 0 ||
       whiteSync_.lastWritten >= blackSync_.lastWritten)) {
    SettleTwins(&whiteCache_, &blackCache_).IgnoreError();
  }
  return !white.ok() ? white : black;
}

void UQAvCacheImpl::SaveCacheToFile() {
  ScopedHold<Platform::CriticalSection> oneSave(saveMutex_);
  UQLogger::Log(LogLevelInfo, kSourceFile, kSaveFunction, kLineSaveStart, u"start check save cache to file");
  const std::u16string& folder = cacheFolderPath_;
  // Every file of the save, the lock file included, is opened, replaced and
  // deleted in this folder, held to the end of the save; a missing one is
  // made first. A folder that cannot be made shows as the failure of the
  // first write.
  const HeldCacheFolder heldFolder(folder, HeldCacheFolder::Missing::kIsCreated);

  // Other processes' saves of this folder wait from here to the end; the
  // files they replaced since this process last synced are read and merged
  // before the trimming, so that it trims the merged tables.
  std::unique_ptr<CacheFolderSaveLock> folderLock;
  bool locked = false;
  if (!folder.empty()) {
    folderLock.reset(new (std::nothrow) CacheFolderSaveLock(heldFolder));
    locked = folderLock != nullptr && folderLock->status().ok();
    if (!locked) {
      const Status why =
          folderLock != nullptr ? folderLock->status() : Status::OutOfMemory(u"take the save lock");
      UQLogger::Log(LogLevelError, kSourceFile, kSaveFunction, kLineSaveUnlocked,
                    u"cache files saved without the other processes' changes - %s: %s",
                    folderLock != nullptr ? folderLock->path() : folder, why.ToString());
    }
  }
  FileAtSave<WhiteCacheEntry> white;
  FileAtSave<BlackCacheEntry> black;
  LookAtFileForSave(heldFolder, kWhiteCacheFileName, whiteCachePath_, whiteSync_,
                    locked && !whiteChanges_.everything(), &white);
  LookAtFileForSave(heldFolder, kBlackCacheFileName, blackCachePath_, blackSync_,
                    locked && !blackChanges_.everything(), &black);
  MergeFilesRead(&white, &black);

  CacheConfig config;
  // Whatever the trimming gave (no configuration, a refused one, no memory:
  // each logged where it matters), the caches are saved as they are.
  TrimCaches(&config).IgnoreError();
  // A table past one file's limit is saved as its entries of most worth,
  // scored as the trimming just did.
  const WorthScale scale{config.validDuration, config.baseValue, uint32_t(Platform::CurrentTimeSeconds())};

  // The tables are made ready for writing (shrunk, deleted buckets
  // squashed) under the exclusive hold; then the hold turns shared, so
  // lookups go on while the files are written and only changes wait. A
  // caller that already holds the lock exclusively keeps it so.
  Status status;
  const std::u16string* failedPath = &whiteCachePath_;
  bool whiteWritten = false;
  bool blackWritten = false;
  std::optional<CacheFileStamp> whiteStamp;
  std::optional<CacheFileStamp> blackStamp;
  const uint32_t writeStart = uint32_t(Platform::CurrentTimeSeconds());
  {
    CacheWriteHold hold(lock_);
    try {
      whiteCache_.PrepareToWrite();
      blackCache_.PrepareToWrite();
    } catch (const std::bad_alloc&) {
      status = Status::OutOfMemory(u"make the tables ready for writing");
    }
    hold.Downgrade();
    // The black file is written only after the white one was, or was left
    // alone as unread, so a failure leaves either both old files or a new
    // white beside the old black. No change runs under this hold: what was
    // written is all that changed, so the changes noted are forgotten with
    // each file written.
    if (status.ok() && white.mayReplace) {
      status = WriteWithinLimit(whiteCache_, heldFolder, kWhiteCacheFileName, whiteCachePath_,
                                cacheFileHeader_, scale, &whiteStamp);
      if (status.ok()) {
        whiteWritten = true;
        whiteChanges_.Clear();
      }
    }
    if (status.ok() && black.mayReplace) {
      failedPath = &blackCachePath_;
      status = WriteWithinLimit(blackCache_, heldFolder, kBlackCacheFileName, blackCachePath_,
                                cacheFileHeader_, scale, &blackStamp);
      if (status.ok()) {
        blackWritten = true;
        blackChanges_.Clear();
      }
    }
  }
  // Each file written is the one this process synced with, known by the
  // handle it was written through.
  if (whiteWritten) NoteSynced(whiteStamp, writeStart, &whiteSync_);
  if (blackWritten) NoteSynced(blackStamp, writeStart, &blackSync_);
  if (status.ok() && (!white.mayReplace || !black.mayReplace)) {
    // Each file left alone was logged with its reason where it was looked at.
    failedPath = !white.mayReplace ? &whiteCachePath_ : &blackCachePath_;
    status = Status::Error(u"leave a cache file this process has not read");
  }
  if (status.ok()) {
    UQLogger::Log(LogLevelInfo, kSourceFile, kSaveFunction, kLineSaveSucceeded,
                  u"save cache to file succeed");
  } else {
    UQLogger::Log(LogLevelInfo, kSourceFile, kSaveFunction, kLineSaveFailed, u"save cache to file failed");
    // The reason, in a record of its own: the file, the step, the OS error.
    UQLogger::Log(LogLevelInfo, kSourceFile, kSaveFunction, kLineSaveFailed, u"%s: %s", *failedPath,
                  status.ToString());
  }
}

}  // namespace UQ
