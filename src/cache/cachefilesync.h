// What a save knows of the cache files other processes may have written
// since this process last synced with them: the stamp of the file it loaded
// or wrote, a look at what lies at a cache file's name now, and the lock
// that serialises the saves of one cache folder across processes; and the
// cache folder held while a load or a save uses its files.
#pragma once

#include <cstdint>
#include <string>

#include "base/uqnoncopyable.h"
#include "cache/cacheentry.h"
#include "platform/platform.h"
#include "platform/status.h"

namespace UQ {

// One cache file as a process last saw it: which file it was and its
// 28-byte header (whose length and CRC change with every body). A file
// with the same stamp is the same file with the same content.
struct CacheFileStamp {
  Platform::FileIdentity identity;
  CacheFileHeader header{};

  bool SameAs(const CacheFileStamp& other) const;
};

// What lies at a cache file's name.
struct CacheFileProbe {
  enum class Kind {
    kMissing,     // nothing: the name is free
    kPresent,     // a file, `stamp` filled (a header cut short reads as zeros)
    kUnreadable,  // something that could not be opened or read: `why`
  };
  Kind kind = Kind::kMissing;
  CacheFileStamp stamp;
  Status why;
};

// The cache folder, held open for one load or one save (Platform::Folder),
// so that every cache file of it is opened, replaced and deleted in the
// folder that was opened, whatever happens to its path meanwhile. It is not
// judged by the trust rules: the cache folder is used wherever its path
// leads, as its files always were. When it cannot be held, status() says
// why, and that failure stands for every open of a file in it (a missing
// folder: every file in it is missing).
class HeldCacheFolder : private UQNonCopyable {
 public:
  enum class Missing { kFails, kIsCreated };
  // `path` as the library names the folder (records name the files by it).
  // With kIsCreated a folder that is not there is created (with the folders
  // above it) and then held; one that cannot be made fails as the open.
  explicit HeldCacheFolder(const std::u16string& path, Missing missing = Missing::kFails);
  bool held() const { return status_.ok(); }
  const Status& status() const { return status_; }
  const Platform::Folder& folder() const { return folder_; }
  const std::u16string& path() const { return path_; }
  // The folder's failure as the failure of the step `step` in it.
  Status FailureAs(const char16_t* step) const { return Status::Error(step, status_.osError()); }

 private:
  std::u16string path_;
  Platform::Folder folder_;
  Status status_;
};

// Opens the cache file `name` in `folder` into `file` (not through a final
// link, a regular file only, sharing reading, writing and deleting so that
// the look stands in nobody's way) and reads its identity and header, the
// file left open for the save to read it through (positioned after what
// was read). A folder or device at the name, and every failure but "not
// found", is kUnreadable. Never throws.
CacheFileProbe ProbeCacheFile(const HeldCacheFolder& folder, const std::u16string& name,
                              Platform::File* file);

// The stamp of the file `file` has open, whose header is `header`, and
// (optional) when it was last written (File::GetIdentity's units).
bool StampOfOpenFile(Platform::File& file, const CacheFileHeader& header, CacheFileStamp* stamp,
                     uint64_t* lastWritten = nullptr);

// The cross-process lock of one cache folder's saves, taken for a scope:
// the lock file kSaveLockName in the held folder (see Platform::FileLock),
// held at most from construction to destruction. Waits at most
// kSaveLockWaitMs.
class CacheFolderSaveLock : private UQNonCopyable {
 public:
  static constexpr char16_t kSaveLockName[] = u"ScanCacheLock";
  static constexpr uint32_t kSaveLockWaitMs = 10000;

  explicit CacheFolderSaveLock(const HeldCacheFolder& folder);
  // Ok when held; otherwise why not (the lock file refused, or the wait ran
  // out: kFailed with the system's error).
  const Status& status() const { return status_; }
  const std::u16string& path() const { return path_; }

 private:
  std::u16string path_;
  Platform::FileLock lock_;
  Status status_;
};

}  // namespace UQ
