// The fault switch's process-wide state, shared by the consulting half (in
// the library) and the arming half (in the test-only target uq_test_hooks).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/uqfaultinjection.h"

namespace UQ {
namespace Platform {
namespace FaultInjection {
namespace internal {

constexpr int kPoints = static_cast<int>(FaultPoint::kCount);

struct PointState {
  std::atomic<int> calls{0};
  std::atomic<bool> armed{false};
  std::atomic<CallObserver> observer{nullptr};  // set by Observe
  std::atomic<void*> observerContext{nullptr};
  // Guarded by State::mutex.
  int skip = 0;
  int count = 0;  // -1: without end
  std::u16string pathContains;
};

struct State {
  std::mutex mutex;
  PointState points[kPoints];
};

// Never destroyed: backends may consult it from static destructors.
State& GetState();

}  // namespace internal
}  // namespace FaultInjection
}  // namespace Platform
}  // namespace UQ
