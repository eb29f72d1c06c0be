/*
 * Gives a load or save its view of a cache folder shared with other processes. The folder is held
 * first; the probe and the save lock then open their files relative to that held folder, not by
 * full path. If the folder could not be held, both report its failure under their own step.
 * Failures come back as a status or a probe kind, so callers must check these before relying on a
 * result.
 */
#include "cache/cachefilesync.h"

#include <cstring>
#include <new>

#include "base/path.h"
#include "cache/cachefile.h"

namespace UQ {

bool CacheFileStamp::SameAs(const CacheFileStamp& other) const {
  // Compares raw bytes, so any padding in the header would count too.
  return identity == other.identity && std::memcmp(&header, &other.header, sizeof(header)) == 0;
}

bool StampOfOpenFile(Platform::File& file, const CacheFileHeader& header, CacheFileStamp* stamp,
                     uint64_t* lastWritten) {
  // On failure the stamp's header keeps its old value, so the stamp must not be used.
  if (!file.GetIdentity(&stamp->identity, lastWritten).ok()) return false;
  stamp->header = header;
  return true;
}

HeldCacheFolder::HeldCacheFolder(const std::u16string& path, Missing missing) {
  try {
    path_ = path;
  } catch (const std::bad_alloc&) {
    status_ = Status::OutOfMemory(u"hold the cache folder");
    return;
  }
  status_ = folder_.Open(path);
  // Only a missing folder is created; any other failure, such as denied access, stands.
  if (status_.notFound() && missing == Missing::kIsCreated && !path.empty()) {
    CreateDirectories(path).IgnoreError();  // a folder that cannot be made fails the open again
    status_ = folder_.Open(path);
  }
}

CacheFileProbe ProbeCacheFile(const HeldCacheFolder& folder, const std::u16string& name,
                              Platform::File* file) {
  static constexpr char16_t kOpenStep[] = u"open the cache file";
  CacheFileProbe probe;
  Status why;
  if (!folder.held()) {
    why = folder.FailureAs(kOpenStep);
  } else {
    why = file->OpenIn(folder.folder(), name, Platform::kAccessRead,
                       Platform::kShareRead | Platform::kShareWrite | Platform::kShareDelete,
                       Platform::kOpenExisting, Platform::kOpenSafe)
              .WithStep(kOpenStep);
  }
  if (!why.ok()) {
    // A missing folder also ends here, since FailureAs keeps its system error: the probe stays
    // kMissing.
    if (why.notFound()) return probe;
    probe.kind = CacheFileProbe::Kind::kUnreadable;
    probe.why = why;
    return probe;
  }
  // Zeroed because a short read is not rejected: a 10-byte file leaves bytes 10 onward zero and
  // still counts as kPresent.
  uint8_t bytes[kCacheFileHeaderSize] = {};
  uint32_t done = 0;
  Status looked = file->Read(bytes, sizeof(bytes), &done);
  if (looked.ok()) looked = file->GetIdentity(&probe.stamp.identity);
  if (!looked.ok()) {
    probe.kind = CacheFileProbe::Kind::kUnreadable;
    probe.why = looked.WithStep(u"read the cache file header");
    return probe;
  }
  probe.kind = CacheFileProbe::Kind::kPresent;
  probe.stamp.header = DecodeCacheFileHeader(bytes);
  return probe;
}

CacheFolderSaveLock::CacheFolderSaveLock(const HeldCacheFolder& folder) {
  static constexpr char16_t kOpenStep[] = u"open the save lock file";
  try {
    // The joined path is only kept for path(); the lock file is opened by name in the held folder.
    path_ = folder.path() + u"\\" + kSaveLockName;
  } catch (const std::bad_alloc&) {
    status_ = Status::OutOfMemory(u"name the save lock file");
    return;
  }
  if (!folder.held()) {
    status_ = folder.FailureAs(kOpenStep);
    return;
  }
  const Status opened = lock_.OpenIn(folder.folder(), kSaveLockName);
  if (!opened.ok()) {
    status_ = opened.WithStep(kOpenStep);
    return;
  }
  const Status locked = lock_.Lock(kSaveLockWaitMs);
  if (!locked.ok()) status_ = locked.WithStep(u"take the save lock");
}

}  // namespace UQ
