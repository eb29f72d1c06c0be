// The fault switch shared by both backends. Disarmed, a call costs a relaxed
// increment of its counter and a relaxed load of the armed flag; the mutex is
// taken only while a point is armed.
#include "platform/uqfaultinjection.h"

#include <atomic>
#include <mutex>

namespace UQ {
namespace Platform {
namespace FaultInjection {
namespace {

constexpr int kPoints = static_cast<int>(FaultPoint::kCount);

struct PointState {
  std::atomic<int> calls{0};
  std::atomic<bool> armed{false};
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
State& GetState() {
  static State* state = new State;
  return *state;
}

bool Matches(const PointState& p, const std::u16string& path, const std::u16string* otherPath) {
  if (p.pathContains.empty()) return true;
  if (path.find(p.pathContains) != std::u16string::npos) return true;
  return otherPath != nullptr && otherPath->find(p.pathContains) != std::u16string::npos;
}

bool Decide(FaultPoint point, const std::u16string& path, const std::u16string* otherPath) {
  const int index = static_cast<int>(point);
  if (index < 0 || index >= kPoints) return false;
  State& state = GetState();
  PointState& p = state.points[index];
  p.calls.fetch_add(1, std::memory_order_relaxed);
  if (!p.armed.load(std::memory_order_relaxed)) return false;
  try {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!p.armed.load(std::memory_order_relaxed) || !Matches(p, path, otherPath)) return false;
    if (p.skip > 0) {
      --p.skip;
      return false;
    }
    if (p.count == 0) return false;
    if (p.count > 0 && --p.count == 0) p.armed.store(false, std::memory_order_relaxed);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void Arm(FaultPoint point, int skip, int count, const std::u16string& pathContains) {
  const int index = static_cast<int>(point);
  if (index < 0 || index >= kPoints) return;
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  PointState& p = state.points[index];
  p.skip = skip < 0 ? 0 : skip;
  p.count = count < 0 ? -1 : count;
  p.pathContains = pathContains;
  p.armed.store(p.count != 0, std::memory_order_relaxed);
}

void Reset() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (PointState& p : state.points) {
    p.armed.store(false, std::memory_order_relaxed);
    p.calls.store(0, std::memory_order_relaxed);
    p.skip = 0;
    p.count = 0;
    p.pathContains.clear();
  }
}

int CallCount(FaultPoint point) {
  const int index = static_cast<int>(point);
  if (index < 0 || index >= kPoints) return 0;
  return GetState().points[index].calls.load(std::memory_order_relaxed);
}

bool ShouldFail(FaultPoint point, const std::u16string& path) { return Decide(point, path, nullptr); }

bool ShouldFail(FaultPoint point, const std::u16string& path, const std::u16string& otherPath) {
  return Decide(point, path, &otherPath);
}

}  // namespace FaultInjection
}  // namespace Platform
}  // namespace UQ
