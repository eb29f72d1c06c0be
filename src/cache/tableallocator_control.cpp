// The allocation hook, arming and checking. Built only into the test-only
// target uqavcache_test_hooks, never into the shipped library.
#include <atomic>

#include "cache/tableallocator_hook.h"

namespace UQ {
namespace AllocationFault {
namespace {
// > 0: allocations left until the failing one; 0 disarmed; -1 fired.
std::atomic<int> g_countdown{0};
}  // namespace

void FailNth(int n) { g_countdown.store(n > 0 ? n : 0, std::memory_order_relaxed); }

bool Disarm() { return g_countdown.exchange(0, std::memory_order_relaxed) == -1; }

bool ShouldFail() {
  int left = g_countdown.load(std::memory_order_relaxed);
  while (left > 0) {
    // The allocation that takes the last step fails and leaves the hook fired.
    if (g_countdown.compare_exchange_weak(left, left == 1 ? -1 : left - 1, std::memory_order_relaxed)) {
      return left == 1;
    }
  }
  return false;
}

}  // namespace AllocationFault
}  // namespace UQ
