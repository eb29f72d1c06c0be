/*
 * Runs shell commands through a pipe and derives the build folder from the library path fixed at
 * compile time.
 */
#include <sys/wait.h>

#include <cstdio>

#include "support/posix/host_build.h"

namespace UQ {
namespace Test {

std::string ShellQuote(const std::string& s) { return "'" + s + "'"; }

int RunShell(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output->append(buffer, n);
  const int status = pclose(pipe);
  // pclose gives a wait status, not an exit code, so it is unpacked first: "exit 3" returns 3.
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string BuildTree() {
  const std::string library = UQ_SHARED_LIBRARY_PATH;
  return library.substr(0, library.rfind('/'));
}

}  // namespace Test
}  // namespace UQ
