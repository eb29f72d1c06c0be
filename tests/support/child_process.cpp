#include "child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sandbox.h"

extern char** environ;

namespace UQ {
namespace Test {
namespace {

std::string SelfPath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// This process's environment with UQ_TEST_CHILD=1 and `env` applied.
std::vector<std::string> ChildEnvironment(const ChildEnv& env) {
  ChildEnv changes = env;
  changes.emplace_back("UQ_TEST_CHILD", "1");
  std::vector<std::string> result;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& change : changes) replaced = replaced || change.first == name;
    if (!replaced) result.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) result.push_back(name + "=" + value);
  }
  return result;
}

}  // namespace

bool InChild() {
  const char* value = std::getenv("UQ_TEST_CHILD");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outputFd_ >= 0) ::close(outputFd_);
}

bool ChildProcess::Start(const std::string& testName, const ChildEnv& env,
                         const std::string& executableFolder) {
  if (pid_ > 0) return false;
  std::string program = SelfPath();
  if (program.empty()) return false;
  if (!executableFolder.empty()) {
    const std::string copy = executableFolder + program.substr(program.rfind('/'));
    if (!CopyFileWithMode(program, copy)) return false;
    program = copy;
  }
  // Output goes to an unlinked temporary file: it never fills up like a pipe
  // nobody reads, and vanishes with its descriptor.
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/uqchild-XXXXXX";
  outputFd_ = ::mkstemp(&name[0]);
  if (outputFd_ < 0) return false;
  ::unlink(name.c_str());

  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  const std::vector<std::string> envStrings = ChildEnvironment(env);
  std::vector<char*> envp;
  for (const std::string& s : envStrings) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);
  const std::string filter = "--gtest_filter=" + testName;
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  const int out = outputFd_;

  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  pid_ = pid;
  return true;
}

std::string ChildProcess::Output() const {
  std::string output;
  if (outputFd_ < 0) return output;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(outputFd_, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    output.append(buffer, size_t(n));
    offset += n;
  }
  return output;
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Output().find(text) != std::string::npos) return true;
    siginfo_t info{};
    if (pid_ <= 0 ||
        (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)) {
      return Output().find(text) != std::string::npos;  // ended
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void ChildProcess::Kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

ChildResult ChildProcess::Wait() {
  ChildResult result;
  if (pid_ <= 0) return result;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.output = Output();
  if (result.exitCode == 0 && result.output.find("[ RUN      ]") == std::string::npos) {
    result.exitCode = 1;
    result.output += "\n(the child ran no test: is the test name right?)\n";
  }
  return result;
}

ChildResult RunTestInChild(const std::string& testName, const ChildEnv& env,
                           const std::string& executableFolder) {
  ChildProcess child;
  if (!child.Start(testName, env, executableFolder)) {
    ChildResult failed;
    failed.output = "cannot start a child for " + testName;
    return failed;
  }
  return child.Wait();
}

}  // namespace Test
}  // namespace UQ
