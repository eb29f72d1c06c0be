// The arming half of the fault switch. Built only into the test-only target
// uqavcache_test_hooks, never into the shipped library.
#include "platform/faultinjection.h"
#include "platform/faultinjection_state.h"

namespace UQ {
namespace Platform {
namespace FaultInjection {

using internal::kPoints;
using internal::PointState;

void Arm(FaultPoint point, int skip, int count, const std::u16string& pathContains) {
  const int index = static_cast<int>(point);
  if (index < 0 || index >= kPoints) return;
  internal::State& state = internal::GetState();
  ScopedHold<CriticalSection> lock(state.mutex);
  internal::PointLimits& limits = state.limits[index];
  limits.skip = skip < 0 ? 0 : skip;
  limits.count = count < 0 ? -1 : count;
  limits.pathContains = pathContains;
  state.points[index].armed.store(limits.count != 0, std::memory_order_relaxed);
}

void Observe(FaultPoint point, CallObserver observer, void* context) {
  const int index = static_cast<int>(point);
  if (index < 0 || index >= kPoints) return;
  PointState& p = internal::GetState().points[index];
  // The context first: a call that sees the observer sees its context.
  p.observerContext.store(context, std::memory_order_relaxed);
  p.observer.store(observer, std::memory_order_release);
}

void Reset() {
  internal::State& state = internal::GetState();
  ScopedHold<CriticalSection> lock(state.mutex);
  for (PointState& p : state.points) {
    p.observer.store(nullptr, std::memory_order_release);
    p.armed.store(false, std::memory_order_relaxed);
    p.calls.store(0, std::memory_order_relaxed);
  }
  for (internal::PointLimits& limits : state.limits) limits = internal::PointLimits();
}

int CallCount(FaultPoint point) {
  const int index = static_cast<int>(point);
  if (index < 0 || index >= kPoints) return 0;
  return internal::GetState().points[index].calls.load(std::memory_order_relaxed);
}

}  // namespace FaultInjection
}  // namespace Platform
}  // namespace UQ
