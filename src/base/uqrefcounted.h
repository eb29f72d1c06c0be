// Reference counting for objects shared by several users (the streams).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/uqnoncopyable.h"

namespace UQ {

// An object that frees itself when its last reference is given back. The
// count starts at 0: the creator takes the first reference with AddRef.
// AddRef and Release may be called from any thread.
class UQRefCounted : public UQNonCopyable {
 public:
  virtual ~UQRefCounted() = default;

  // Returns the count after the increment.
  int32_t AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // Returns the count after the decrement; at 0 the object has been destroyed
  // and must not be touched again.
  int32_t Release() {
    const int32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  UQRefCounted() = default;

 private:
  std::atomic<int32_t> count_{0};
};

}  // namespace UQ
