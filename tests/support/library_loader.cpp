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
  loaded.module = Platform::LoadModule(libraryForm);
  if (loaded.module == nullptr) {
    ADD_FAILURE() << "cannot load " << target;
    return loaded;
  }
  loaded.create = reinterpret_cast<CreateFn>(Platform::ModuleSymbol(loaded.module, "CreateObject"));
  loaded.destroy = reinterpret_cast<DestroyFn>(Platform::ModuleSymbol(loaded.module, "DestroyObject"));
  if (loaded.create == nullptr || loaded.destroy == nullptr) ADD_FAILURE() << target << " lacks its exports";
  return loaded;
}

}  // namespace Test
}  // namespace UQ
