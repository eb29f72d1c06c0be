// The fault switch's process-wide state, shared by its checking half and its
// arming half; both are in the test-only target uqavcache_test_hooks.
#pragma once

#include <atomic>
#include <string>

#include "platform/faultinjection.h"
#include "platform/platform.h"

namespace UQ {
namespace Platform {
namespace FaultInjection {
namespace internal {

constexpr int kPoints = static_cast<int>(FaultPoint::kCount);

// What every call reads without the lock.
struct PointState {
  std::atomic<int> calls{0};
  std::atomic<bool> armed{false};
  std::atomic<CallObserver> observer{nullptr};  // set by Observe
  std::atomic<void*> observerContext{nullptr};
};

// Which calls of an armed point fail; read and changed under State::mutex.
struct PointLimits {
  int skip = 0;
  int count = 0;  // -1: without end
  std::u16string pathContains;
};

struct State {
  CriticalSection mutex;
  PointState points[kPoints];
  PointLimits limits[kPoints] UQ_GUARDED_BY(mutex);
};

// Never destroyed: backends may consult it from static destructors.
State& GetState();

}  // namespace internal
}  // namespace FaultInjection
}  // namespace Platform
}  // namespace UQ
