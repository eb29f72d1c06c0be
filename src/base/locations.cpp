#include "base/locations.h"

#include <new>

#include "base/path.h"

namespace UQ {
namespace {

// The folder under the application-data folder that holds the cache files.
constexpr char16_t kCacheFolderName[] = u"VexoAvScan";

class ProcessWideLocations : public Locations {
 public:
  std::u16string DataFilePath(const std::u16string& name) const override { return GetDataFilePath(name); }
  std::u16string CacheFolder() const override {
    std::u16string appData;
    if (!GetAppDataFolder(&appData).ok()) return std::u16string();
    return JoinPath(appData, kCacheFolderName);
  }
};

}  // namespace

std::shared_ptr<const Locations> ProcessLocations() {
  // Built in static storage on first use and never destroyed, so that a
  // component that outlives static destruction still finds it; the pointer
  // owns nothing, and neither step can throw.
  alignas(ProcessWideLocations) static unsigned char storage[sizeof(ProcessWideLocations)];
  static const Locations* const process = new (storage) ProcessWideLocations;
  return std::shared_ptr<const Locations>(std::shared_ptr<const Locations>(), process);
}

std::u16string FixedLocations::DataFilePath(const std::u16string& name) const {
  if (dataFolder_.empty()) return std::u16string();
  return JoinPath(dataFolder_, name);
}

std::u16string FixedLocations::CacheFolder() const {
  try {
    return cacheFolder_;
  } catch (const std::bad_alloc&) {
    return std::u16string();
  }
}

}  // namespace UQ
