// The helper-thread hook, arming and checking. Built only into the test-only
// target uq_test_hooks, never into the shipped library.
#include <atomic>

#include "cache/uqhelperthread_hook.h"

namespace UQ {
namespace HelperThreadFault {
namespace {
std::atomic<bool> g_refuse{false};
std::atomic<int> g_requests{0};
}  // namespace

void RefuseAll(bool refuse) {
  g_requests.store(0, std::memory_order_relaxed);
  g_refuse.store(refuse, std::memory_order_relaxed);
}

int Requests() { return g_requests.load(std::memory_order_relaxed); }

bool ShouldRefuse() {
  g_requests.fetch_add(1, std::memory_order_relaxed);
  return g_refuse.load(std::memory_order_relaxed);
}

}  // namespace HelperThreadFault
}  // namespace UQ
