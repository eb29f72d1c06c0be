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
  if (!file.GetIdentity(&stamp->identity, lastWritten)) return false;
  stamp->header = header;
  return true;
}

CacheFileProbe ProbeCacheFile(const std::u16string& path) {
  CacheFileProbe probe;
  Platform::File file;
  if (!file.Open(path, Platform::kAccessRead,
                 Platform::kShareRead | Platform::kShareWrite | Platform::kShareDelete,
                 Platform::kOpenExisting, Platform::kOpenSafe)) {
    const Status why = Status::FromLastError(u"open the cache file");
    if (why.notFound()) return probe;
    probe.kind = CacheFileProbe::Kind::kUnreadable;
    probe.why = why;
    return probe;
  }
  uint8_t bytes[kCacheFileHeaderSize] = {};
  uint32_t done = 0;
  if (!file.Read(bytes, sizeof(bytes), &done) || !file.GetIdentity(&probe.stamp.identity)) {
    probe.kind = CacheFileProbe::Kind::kUnreadable;
    probe.why = Status::FromLastError(u"read the cache file header");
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
    status_ = Status::OutOfMemory(u"name the save lock file");
    return;
  }
  if (!lock_.Open(path_)) {
    status_ = Status::FromLastError(u"open the save lock file");
  } else if (!lock_.Lock(kSaveLockWaitMs)) {
    status_ = Status::FromLastError(u"take the save lock");
  }
}

}  // namespace UQ
