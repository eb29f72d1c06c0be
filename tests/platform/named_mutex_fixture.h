// The fixture of the named-lock tests, shared by the tests every backend
// passes and those of one backend.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace UQ {
namespace Platform {

// What a wait gave, for assertions: the lock (plainly or from a holder that
// died), or a failed call.
enum class Waited { kAcquired, kAbandoned, kFailed };
inline Waited WaitOn(NamedMutex& mutex) {
  NamedMutex::WaitResult result = NamedMutex::WaitResult::kAcquired;
  if (!mutex.Wait(&result).ok()) return Waited::kFailed;
  return result == NamedMutex::WaitResult::kAbandoned ? Waited::kAbandoned : Waited::kAcquired;
}

// Every test keeps its lock files in its own runtime folder (POSIX); a child
// process uses the folder of the parent that started it. Windows has no such
// folder and ignores the variable.
class NamedMutexTest : public ::testing::Test {
 protected:
  NamedMutexTest() {
    const char* inherited = std::getenv("XDG_RUNTIME_DIR");
    if (UQ::Test::InChild() && inherited != nullptr) {
      runtime_ = inherited;  // no sandbox of its own: a killed child could not remove it
    } else {
      sandbox_ = std::make_unique<UQ::Test::Sandbox>();
      sandbox_->MakePrivateDir("run");
      runtime_ = sandbox_->Path("run");
    }
    runtimeEnv_ = std::make_unique<UQ::Test::ScopedEnv>("XDG_RUNTIME_DIR", runtime_.c_str());
  }
  const std::string& runtime() const { return runtime_; }
  std::string lockFolder() const { return runtime_ + "/uqavcache"; }
  std::unique_ptr<UQ::Test::Sandbox> sandbox_;
  std::string runtime_;
  std::unique_ptr<UQ::Test::ScopedEnv> runtimeEnv_;
};

}  // namespace Platform
}  // namespace UQ
