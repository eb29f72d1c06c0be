/*
 * Joins the running program's folder, written with forward slashes, to the relative library path
 * that a build macro supplies.
 */
#include "library_loader.h"
#include "win32/win32_support.h"

namespace UQ {
namespace Test {

std::string BuiltLibraryPath() {
  std::string program = Utf8Of(ModulePath(nullptr));
  for (char& c : program) {
    if (c == '\\') c = '/';
  }
  return program.substr(0, program.rfind('/') + 1) + UQ_SHARED_LIBRARY_FROM_PROGRAM;
}

}  // namespace Test
}  // namespace UQ
