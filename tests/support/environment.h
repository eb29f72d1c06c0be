// The process environment for test code, in UTF-8. A change reaches both the
// C runtime (std::getenv) and the system's own block, which the library and
// child processes read; posix/environment_posix.cpp and
// win32/environment_win32.cpp hold the calls.
#pragma once

#include <string>

namespace UQ {
namespace Test {

// The variable's value as the library sees it; false when it is not set.
bool GetEnv(const std::string& name, std::string* value);
// Sets `name` to `value` (an empty value stays set), or unsets it when
// `value` is null. On Windows the C runtime cannot hold an empty value: there
// std::getenv then reports the variable unset while the library sees it set.
void SetEnv(const std::string& name, const char* value);

// True when the program runs under Wine rather than on Windows or POSIX. For
// tests that meet a limit of Wine's emulation, which they name.
bool RunningUnderWine();

}  // namespace Test
}  // namespace UQ
