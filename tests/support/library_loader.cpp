#include "library_loader.h"

#include <gtest/gtest.h>

#include "sandbox.h"

namespace UQ {
namespace Test {

LoadedLibrary LoadLibraryCopy(const std::string& folder) {
  LoadedLibrary loaded;
  const std::string source = BuiltLibraryPath();
  const std::string target = folder + source.substr(source.rfind('/'));
  if (!MakeDirectories(folder) || !CopyFileWithMode(source, target)) {
    ADD_FAILURE() << "cannot copy " << source << " to " << target;
    return loaded;
  }
  loaded.path = target;
  std::u16string libraryForm = ToUtf16(target);
  for (char16_t& c : libraryForm) {
    if (c == u'/') c = u'\\';
  }
  const Status moduleLoaded = Platform::LoadModule(libraryForm, &loaded.module);
  if (!moduleLoaded.ok()) {
    ADD_FAILURE() << "cannot load " << target << " (error " << moduleLoaded.osError() << ")";
    return loaded;
  }
  void* create = nullptr;
  void* destroy = nullptr;
  // A missing export leaves its pointer null, which is reported below.
  Platform::ModuleSymbol(loaded.module, "CreateObject", &create).IgnoreError();
  Platform::ModuleSymbol(loaded.module, "DestroyObject", &destroy).IgnoreError();
  loaded.create = reinterpret_cast<CreateFn>(create);
  loaded.destroy = reinterpret_cast<DestroyFn>(destroy);
  if (loaded.create == nullptr || loaded.destroy == nullptr) ADD_FAILURE() << target << " lacks its exports";
  return loaded;
}

}  // namespace Test
}  // namespace UQ
