// Loads a private copy of the built shared library, so that its module
// folder (and the "Data" folder beside it) is a folder of the test's choice.
#pragma once

#include <string>

#include "platform/platform.h"
#include "uqavcache.h"

namespace UQ {
namespace Test {

using CreateFn = bool (*)(int interfaceId, IAntiVirusCache** object);
using DestroyFn = void (*)(int interfaceId, IAntiVirusCache* object);

struct LoadedLibrary {
  Platform::ModuleHandle module = nullptr;  // null when copying or loading failed
  CreateFn create = nullptr;
  DestroyFn destroy = nullptr;
  std::string path;  // the copy that was loaded
};

// The library file the build made, "/" separated: on POSIX its build path
// (UQ_SHARED_LIBRARY_PATH); on Windows found from this program's folder
// (UQ_SHARED_LIBRARY_FROM_PROGRAM), so that it does not matter how the build
// tree appears to the Windows side.
std::string BuiltLibraryPath();

// Copies the library (BuiltLibraryPath) into `folder` (a sandbox path,
// created when missing) and loads the copy through the seam. The copy stays
// loaded for the rest of the process: each copy is a separate module with its
// own static state, so use a new folder for a fresh library.
LoadedLibrary LoadLibraryCopy(const std::string& folder);

}  // namespace Test
}  // namespace UQ
