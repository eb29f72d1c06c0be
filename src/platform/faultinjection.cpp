// The checking half of the fault switch, for both backends. Disarmed, a
// call costs a relaxed increment of its counter and a relaxed load of the
// armed flag; the mutex is taken only while a point is armed. Test-only
// (uqavcache_test_hooks), as the arming half.
#include "platform/faultinjection.h"

#include "platform/faultinjection_state.h"

namespace UQ {
namespace Platform {
namespace FaultInjection {
namespace internal {

State& GetState() {
  static State* state = new State;
  return *state;
}

}  // namespace internal

namespace {

using internal::PointLimits;
using internal::PointState;

bool Matches(const PointLimits& p, const std::u16string& path, const std::u16string* otherPath) {
  if (p.pathContains.empty()) return true;
  if (path.find(p.pathContains) != std::u16string::npos) return true;
  return otherPath != nullptr && otherPath->find(p.pathContains) != std::u16string::npos;
}

bool Decide(FaultPoint point, const std::u16string& path, const std::u16string* otherPath) {
  const int index = static_cast<int>(point);
  if (index < 0 || index >= internal::kPoints) return false;
  internal::State& state = internal::GetState();
  PointState& p = state.points[index];
  p.calls.fetch_add(1, std::memory_order_relaxed);
  if (CallObserver observer = p.observer.load(std::memory_order_acquire)) {
    observer(p.observerContext.load(std::memory_order_relaxed), path);
  }
  if (!p.armed.load(std::memory_order_relaxed)) return false;
  ScopedHold<CriticalSection> lock(state.mutex);
  PointLimits& limits = state.limits[index];
  if (!p.armed.load(std::memory_order_relaxed) || !Matches(limits, path, otherPath)) return false;
  if (limits.skip > 0) {
    --limits.skip;
    return false;
  }
  if (limits.count == 0) return false;
  if (limits.count > 0 && --limits.count == 0) p.armed.store(false, std::memory_order_relaxed);
  return true;
}

}  // namespace

bool ShouldFail(FaultPoint point, const std::u16string& path) { return Decide(point, path, nullptr); }

bool ShouldFail(FaultPoint point, const std::u16string& path, const std::u16string& otherPath) {
  return Decide(point, path, &otherPath);
}

}  // namespace FaultInjection
}  // namespace Platform
}  // namespace UQ
