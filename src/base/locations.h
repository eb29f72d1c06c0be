// Where the component and its cache find their files. The shipped factory
// uses ProcessLocations(): the data folder beside the library (or its
// override) and the user's application-data folder, each found at the moment
// of use, as before. A test passes FixedLocations with folders of its own,
// so that it needs no copy of the program or the library in a sandbox.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace UQ {

class Locations {
 public:
  virtual ~Locations() = default;
  // Full path of the data file `name` ("BC01.data", ...); empty when no data
  // folder is known. Never throws.
  virtual std::u16string DataFilePath(const std::u16string& name) const = 0;
  // The folder that holds the cache files, without trailing separator; empty
  // when none is known (then no cache file is read or written). Never throws.
  virtual std::u16string CacheFolder() const = 0;
};

// The process's own locations; shared and never destroyed.
std::shared_ptr<const Locations> ProcessLocations();

// Fixed folders in the library's path form. An empty folder is "none known".
class FixedLocations : public Locations {
 public:
  FixedLocations(std::u16string dataFolder, std::u16string cacheFolder)
      : dataFolder_(std::move(dataFolder)), cacheFolder_(std::move(cacheFolder)) {}
  std::u16string DataFilePath(const std::u16string& name) const override;
  std::u16string CacheFolder() const override;

 private:
  std::u16string dataFolder_;
  std::u16string cacheFolder_;
};

}  // namespace UQ
