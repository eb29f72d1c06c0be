// Runs one test of the current test program in a fresh child process, for
// code that reads process-wide state once (the logger's configuration, the
// ANSI character set, load-time notifications) or that must die mid-way.
//
// Pattern:
//   TEST(Suite, Name) {
//     if (InChild()) { /* the scenario, with ordinary assertions */ return; }
//     Sandbox sb;
//     ChildResult r = RunTestInChild("Suite.Name", {{"LANG", "zh_CN.GBK"}});
//     EXPECT_EQ(r.exitCode, 0) << r.output;
//   }
// The child is the same program started with --gtest_filter=<test> and
// UQ_TEST_CHILD=1; its exit code is non-zero when its test failed.
//
// The process calls live in posix/child_process_posix.cpp and
// win32/child_process_win32.cpp; this interface is the same for both.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace UQ {
namespace Test {

using ChildEnv = std::vector<std::pair<std::string, std::string>>;

struct ChildResult {
  int exitCode = -1;    // -1 when the child did not exit normally
  bool killed = false;  // ended by Kill(), by a signal (POSIX) or by an unhandled exception (Windows)
  std::string output;   // stdout and stderr together
};

// True inside a child started by RunTestInChild or ChildProcess.
bool InChild();

// Runs `testName` (a --gtest_filter value) in a child with `env` applied on
// top of this process's environment (an empty value unsets the variable).
// With `executableFolder`, the program is first copied (with its mode) into
// that folder and started from there, so that its own folder is the
// sandbox's. A child that ran no test at all counts as failed (exit code 1):
// a misspelt name must not pass.
ChildResult RunTestInChild(const std::string& testName, const ChildEnv& env = {},
                           const std::string& executableFolder = "");

// A child that runs while the test goes on, to be killed or awaited.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the child as RunTestInChild would; false when it cannot start.
  bool Start(const std::string& testName, const ChildEnv& env = {}, const std::string& executableFolder = "");
  // Waits until the child's output contains `text`; false when the child
  // ends first or `timeoutMs` passes (a safety net against a hung test, not a
  // measurement).
  bool WaitForOutput(const std::string& text, int timeoutMs = 30000);
  // Ends the child at once, as a crash would (SIGKILL, TerminateProcess):
  // it runs no more code of its own.
  void Kill();
  // Waits for the child to end and collects its result.
  ChildResult Wait();

 private:
  bool Ended();  // true once the child has ended; does not reap it
  std::string Output() const;
  intptr_t process_ = -1;  // pid or process handle; -1 when there is no child
  intptr_t output_ = -1;   // descriptor or handle of the file that collects the output
  std::string outputName_;  // that file's name, where it must be deleted after use
};

// The environment a child gets: this process's, with UQ_TEST_CHILD=1 and
// `env` applied ("NAME=value" entries, in the order the system listed them).
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& current, const ChildEnv& env,
                                          bool namesIgnoreCase);

// Marks a child's result as failed when it ran no test at all.
void RequireSomeTestRan(ChildResult* result);

}  // namespace Test
}  // namespace UQ
