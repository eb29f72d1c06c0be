#include "cache/uqavcacheimpl.h"

#include <mutex>

#include "base/uqpath.h"

namespace UQ {
namespace {

constexpr char16_t kCacheFolderName[] = u"VexoAvScan";
constexpr char16_t kWhiteCacheFileName[] = u"WScanCache";
constexpr char16_t kBlackCacheFileName[] = u"BScanCache";

// Frees every entry of `table`, then empties it with the table's own clear
// (no element, no deleted slot, thresholds recomputed).
template <typename Table>
void FreeEntriesAndClear(Table& table) {
  for (auto& item : table) {
    delete item.second;
    item.second = nullptr;
  }
  table.clear();
}

}  // namespace

UQAvCacheImpl::UQAvCacheImpl() : lock_(new Platform::CriticalSection) {
  std::u16string appData;
  if (GetAppDataFolder(appData)) {
    const std::u16string folder = JoinPath(appData, kCacheFolderName);
    whiteCachePath_ = JoinPath(folder, kWhiteCacheFileName);
    blackCachePath_ = JoinPath(folder, kBlackCacheFileName);
  }
  // Init sets the deleted keys again after loading; setting them here too
  // means an erase on a cache that was never initialised is still valid.
  SetDeletedKeys();
}

UQAvCacheImpl::~UQAvCacheImpl() = default;

bool UQAvCacheImpl::Init() {
  // Each step handles and logs its own failures and leaves the tables as far
  // as it got; an exception from one step (allocation) must not skip the
  // others, above all not the deleted keys.
  try {
    LoadCacheFiles();
  } catch (...) {
  }
  SetDeletedKeys();
  try {
    MergeLocalLibData();
  } catch (...) {
  }
  return true;
}

void UQAvCacheImpl::ClearCaches() {
  std::lock_guard<Platform::CriticalSection> hold(*lock_);
  FreeEntriesAndClear(whiteCache_);
  FreeEntriesAndClear(blackCache_);
}

void UQAvCacheImpl::SetDeletedKeys() {
  whiteCache_.set_deleted_key(Md5Key::Zero());
  blackCache_.set_deleted_key(Md5Key::Zero());
}

}  // namespace UQ
