/*
 * Tells whether a cache file is still the one seen earlier, and lets one save at a time work in a
 * folder. A stamp pairs the file's identity with its header; it is taken from a file already open
 * or by a probe that opens the path itself, and two stamps are then compared.
 */
#include "cache/uqcachefilesync.h"

#include <cstring>
#include <new>

#include "cache/uqcachefile.h"

namespace UQ {

bool CacheFileStamp::SameAs(const CacheFileStamp& other) const {
  return identity == other.identity && std::memcmp(&header, &other.header, sizeof(header)) == 0;
}

bool StampOfOpenFile(Platform::File& file, const CacheFileHeader& header, CacheFileStamp* stamp,
                     uint64_t* lastWritten) {
  // The header is stored only once the identity is known, so a failure leaves the stamp's header
  // untouched.
  if (!file.GetIdentity(&stamp->identity, lastWritten).ok()) return false;
  stamp->header = header;
  return true;
}

CacheFileProbe ProbeCacheFile(const std::u16string& path) {
  CacheFileProbe probe;
  Platform::File file;
  // Sharing write and delete access keeps the probe from blocking a save that rewrites or replaces
  // the file meanwhile.
  const Status opened = file.Open(path, Platform::kAccessRead,
                                  Platform::kShareRead | Platform::kShareWrite | Platform::kShareDelete,
                                  Platform::kOpenExisting, Platform::kOpenSafe);
  if (!opened.ok()) {
    const Status why = opened.WithStep(u"open the cache file");
    // A missing file is no error: the probe goes back as constructed, without a reason.
    if (why.notFound()) return probe;
    probe.kind = CacheFileProbe::Kind::kUnreadable;
    probe.why = why;
    return probe;
  }
  // Zeroed, so that bytes a short read does not fill decode as zeros.
  uint8_t bytes[kCacheFileHeaderSize] = {};
  uint32_t done = 0;
  Status looked = file.Read(bytes, sizeof(bytes), &done);
  if (looked.ok()) looked = file.GetIdentity(&probe.stamp.identity);
  if (!looked.ok()) {
    probe.kind = CacheFileProbe::Kind::kUnreadable;
    probe.why = looked.WithStep(u"read the cache file header");
    return probe;
  }
  probe.kind = CacheFileProbe::Kind::kPresent;
  probe.stamp.header = DecodeCacheFileHeader(bytes);
  return probe;
}

CacheFolderSaveLock::CacheFolderSaveLock(const std::u16string& folder) {
  try {
    path_ = folder + u"\\" + kSaveLockName;
  } catch (const std::bad_alloc&) {
    // The constructor does not throw for lack of memory; the failure is kept in status_, as for
    // the later steps.
    status_ = Status::OutOfMemory(u"name the save lock file");
    return;
  }
  const Status opened = lock_.Open(path_);
  if (!opened.ok()) {
    status_ = opened.WithStep(u"open the save lock file");
    return;
  }
  const Status locked = lock_.Lock(kSaveLockWaitMs);
  if (!locked.ok()) status_ = locked.WithStep(u"take the save lock");
}

}  // namespace UQ
