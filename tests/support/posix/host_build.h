// For the tests that build and run a host the way a user does: with cmake,
// the compiler and the shell, against this build tree. POSIX only.
#pragma once

#include <string>

namespace UQ {
namespace Test {

// A host built without sanitizers cannot load an instrumented library, and
// a fresh project gains nothing from this program's instrumentation.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

// `s` in single quotes for the shell; `s` holds no single quote.
std::string ShellQuote(const std::string& s);

// Runs `command` with /bin/sh and appends its stdout and stderr to `output`.
// The command's exit code; -1 when it cannot be started or ends by a signal.
int RunShell(const std::string& command, std::string* output);

// The top of this build tree: the folder of its shared library.
std::string BuildTree();

}  // namespace Test
}  // namespace UQ
