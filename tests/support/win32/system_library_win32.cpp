#include "system_library.h"

namespace UQ {
namespace Test {

std::array<std::u16string, 3> SystemLibraryInThreeCases() {
  return {u"shell32.dll", u"SHELL32.DLL", u"Shell32.Dll"};
}

}  // namespace Test
}  // namespace UQ
