#include "cache/uqavcacheimpl.h"

#include <mutex>

#include "base/path.h"
#include "cache/cachefile.h"
#include "cache/cachefilefit.h"

namespace UQ {

UQAvCacheImpl::UQAvCacheImpl() : UQAvCacheImpl(ProcessLocations()) {}

UQAvCacheImpl::UQAvCacheImpl(std::shared_ptr<const Locations> locations)
    : locations_(locations ? std::move(locations) : ProcessLocations()),
      whiteChanges_(MostEntriesWithin(kMaxCacheBodyLength, CacheBody::EntryCodec<WhiteCacheEntry>::kSize)),
      blackChanges_(MostEntriesWithin(kMaxCacheBodyLength, CacheBody::EntryCodec<BlackCacheEntry>::kSize)) {
  const std::u16string folder = locations_->CacheFolder();
  if (!folder.empty()) {
    // The files' folder as the paths name it (JoinPath drops the quotes
    // around a folder and its trailing separators).
    whiteCachePath_ = JoinPath(folder, kWhiteCacheFileName);
    cacheFolderPath_ = GetFolderName(whiteCachePath_);
    blackCachePath_ = JoinPath(folder, kBlackCacheFileName);
  }
}

UQAvCacheImpl::~UQAvCacheImpl() = default;

void UQAvCacheImpl::Init() {
  // Each step handles and logs its own failures, allocation included, and
  // leaves the tables as far as it got; neither throws, so a failed load
  // never skips the merge. A cache without its files or the libraries'
  // records is still a working cache, so neither result is acted on.
  LoadCacheFiles().IgnoreError();
  MergeLocalLibData().IgnoreError();
}

void UQAvCacheImpl::ClearCaches() {
  ExclusiveCacheHold hold(lock_);
  whiteCache_.clear();
  blackCache_.clear();
}

}  // namespace UQ
