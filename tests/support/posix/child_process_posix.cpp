// The child-process runner on POSIX: fork and execve of this program, output
// collected in an unlinked temporary file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "child_process.h"
#include "sandbox.h"

extern char** environ;

namespace UQ {
namespace Test {
namespace {

std::string SelfPath() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the length comes from n. A failure gives an empty
  // string, which makes Start return false.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

}  // namespace

// A child that was not waited for is killed and then reaped, so that neither a running process nor
// a zombie outlives the object. After Wait, process_ is -1 and only the descriptor is left to
// close.
ChildProcess::~ChildProcess() {
  if (process_ > 0) {
    ::kill(pid_t(process_), SIGKILL);
    ::waitpid(pid_t(process_), nullptr, 0);
  }
  if (output_ >= 0) ::close(int(output_));
}

bool ChildProcess::Start(const std::string& testName, const ChildEnv& env,
                         const std::string& executableFolder) {
  // Until Wait has reaped the current child, even one that has ended blocks a new start.
  if (process_ > 0) return false;
  std::string program = SelfPath();
  if (program.empty()) return false;
  if (!executableFolder.empty()) {
    // The substring keeps its slash: "/b/tests" copied into "/tmp/x" becomes "/tmp/x/tests".
    const std::string copy = executableFolder + program.substr(program.rfind('/'));
    if (!CopyFileWithMode(program, copy)) return false;
    program = copy;
  }
  // Output goes to an unlinked temporary file: it never fills up like a pipe
  // nobody reads, and vanishes with its descriptor.
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/uqchild-XXXXXX";
  if (output_ >= 0) ::close(int(output_));
  output_ = ::mkstemp(&name[0]);
  if (output_ < 0) return false;
  ::unlink(name.c_str());

  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  const std::vector<std::string> envStrings = ChildEnvironment(CurrentEnvironment(), env, false);
  std::vector<char*> envp;
  // These pointers refer to the strings in envStrings, which must stay alive and unchanged until
  // execve.
  for (const std::string& s : envStrings) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);
  const std::string filter = "--gtest_filter=" + testName;
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  const int out = int(output_);

  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  process_ = pid;
  return true;
}

std::string ChildProcess::Output() const {
  std::string output;
  if (output_ < 0) return output;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread takes its own offset and leaves the file's offset alone. The child shares that offset
    // after fork, so a plain read here would move the place where it writes next.
    const ssize_t n = ::pread(int(output_), buffer, sizeof buffer, offset);
    if (n <= 0) break;
    output.append(buffer, size_t(n));
    offset += n;
  }
  return output;
}

bool ChildProcess::Ended() {
  siginfo_t info{};
  // WNOWAIT leaves an ended child waitable, so that Wait can still fetch its status. With WNOHANG
  // the call also returns 0 while the child runs; si_pid then stays 0 and tells the two cases
  // apart.
  return process_ <= 0 ||
         (::waitid(P_PID, id_t(process_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0);
}

void ChildProcess::Kill() {
  if (process_ > 0) ::kill(pid_t(process_), SIGKILL);
}

ChildResult ChildProcess::Wait() {
  ChildResult result;
  if (process_ <= 0) return result;
  int status = 0;
  while (::waitpid(pid_t(process_), &status, 0) < 0 && errno == EINTR) {
  }
  // Cleared as soon as the child is reaped: its pid may be reused, and the destructor or Kill
  // would then signal an unrelated process.
  process_ = -1;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.killed = WIFSIGNALED(status);
  result.output = Output();
  RequireSomeTestRan(&result);
  return result;
}

}  // namespace Test
}  // namespace UQ
