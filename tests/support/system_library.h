// A library the system always provides, for tests of the library cache.
#pragma once

#include <array>
#include <string>

namespace UQ {
namespace Test {

// Three spellings of one system library's name that differ only in case. The
// first is the spelling the system loader accepts on every backend; the
// others are only found through a case-insensitive lookup.
std::array<std::u16string, 3> SystemLibraryInThreeCases();

}  // namespace Test
}  // namespace UQ
