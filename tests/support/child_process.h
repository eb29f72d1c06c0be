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
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace UQ {
namespace Test {

using ChildEnv = std::vector<std::pair<std::string, std::string>>;

struct ChildResult {
  int exitCode = -1;   // -1 when the child did not exit normally
  int signal = 0;      // the signal that ended the child, 0 when it exited
  std::string output;  // stdout and stderr together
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
  ~ChildProcess();  // kills (SIGKILL) and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the child as RunTestInChild would; false when it cannot start.
  bool Start(const std::string& testName, const ChildEnv& env = {}, const std::string& executableFolder = "");
  // Waits until the child's output contains `text`; false when the child
  // ends first or `timeoutMs` passes (a safety net against a hung test, not a
  // measurement).
  bool WaitForOutput(const std::string& text, int timeoutMs = 30000);
  void Kill(int signal);
  // Waits for the child to end and collects its result.
  ChildResult Wait();
  pid_t pid() const { return pid_; }

 private:
  std::string Output() const;
  pid_t pid_ = -1;
  int outputFd_ = -1;
};

}  // namespace Test
}  // namespace UQ
