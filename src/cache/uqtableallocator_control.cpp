// Arming the allocation hook. Built only into the test-only target
// uq_test_hooks, never into the shipped library.
#include "cache/uqtableallocator.h"

namespace UQ {
namespace AllocationFault {

void FailNth(int n) { internal::countdown.store(n > 0 ? n : 0, std::memory_order_relaxed); }

bool Disarm() { return internal::countdown.exchange(0, std::memory_order_relaxed) == -1; }

}  // namespace AllocationFault
}  // namespace UQ
