#include "system_library.h"

namespace UQ {
namespace Test {

std::array<std::u16string, 3> SystemLibraryInThreeCases() {
  return {u"libdl.so.2", u"LIBDL.SO.2", u"libDL.so.2"};
}

}  // namespace Test
}  // namespace UQ
