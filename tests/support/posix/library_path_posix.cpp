#include "library_loader.h"

namespace UQ {
namespace Test {

std::string BuiltLibraryPath() { return UQ_SHARED_LIBRARY_PATH; }

}  // namespace Test
}  // namespace UQ
