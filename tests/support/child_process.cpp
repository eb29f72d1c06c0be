#include "child_process.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace UQ {
namespace Test {
namespace {

bool SameName(const std::string& a, const std::string& b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (ignoreCase) {
      if (x >= 'a' && x <= 'z') x = char(x - 32);
      if (y >= 'a' && y <= 'z') y = char(y - 32);
    }
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool InChild() {
  const char* value = std::getenv("UQ_TEST_CHILD");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& current, const ChildEnv& env,
                                          bool namesIgnoreCase) {
  ChildEnv changes = env;
  changes.emplace_back("UQ_TEST_CHILD", "1");
  std::vector<std::string> result;
  for (const std::string& entry : current) {
    // Windows lists per-drive folders as "=C:=C:\x": the name starts after the first character.
    const std::string name = entry.substr(0, entry.find('=', 1));
    bool replaced = false;
    for (const auto& change : changes) replaced = replaced || SameName(change.first, name, namesIgnoreCase);
    if (!replaced) result.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) result.push_back(name + "=" + value);
  }
  return result;
}

void RequireSomeTestRan(ChildResult* result) {
  if (result->exitCode == 0 && result->output.find("[ RUN      ]") == std::string::npos) {
    result->exitCode = 1;
    result->output += "\n(the child ran no test: is the test name right?)\n";
  }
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

bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Output().find(text) != std::string::npos) return true;
    if (Ended()) return Output().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace Test
}  // namespace UQ
