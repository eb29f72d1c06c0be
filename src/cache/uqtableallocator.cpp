#include "cache/uqtableallocator.h"

namespace UQ {
namespace AllocationFault {
namespace internal {

std::atomic<int> countdown{0};

bool Consume() {
  int left = countdown.load(std::memory_order_relaxed);
  while (left > 0) {
    // The allocation that takes the last step fails and leaves the hook fired.
    if (countdown.compare_exchange_weak(left, left == 1 ? -1 : left - 1, std::memory_order_relaxed)) {
      return left == 1;
    }
  }
  return false;
}

}  // namespace internal
}  // namespace AllocationFault
}  // namespace UQ
