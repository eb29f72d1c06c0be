// Memory for the cache tables (their bucket groups hold the entries).
//
// TableAllocator is the allocator of the hash tables' bucket groups. It
// throws std::bad_alloc when memory runs out, where the hash library's own
// default allocator would print a message and end the process. Because it is
// not that default allocator, the library takes its generic paths: a bucket
// group grows or shrinks by allocating the new array first, copying, then
// freeing the old one, so a failure leaves the group as it was.
//
// The groups' item arrays come from the TableArena of the calling thread's
// current TableArena::Scope (the table being changed sets it) and go back to
// the arena they came from; everything else the library allocates (the
// vector of groups) comes from the C heap.
//
// AllocationFault lets tests fail a chosen allocation of the tables without replacing the global operator
// new, so that the same tests also run under the sanitizers. Disarmed it costs one relaxed atomic load per
// allocation. FailNth and Disarm are defined only in the test-only target uq_test_hooks, never in the shipped
// library.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "cache/uqcacheentry.h"
#include "cache/uqtablearena.h"

namespace UQ {

namespace AllocationFault {

// Process-wide, safe from any thread. Arms the hook: the `n`-th table
// allocation from now (1: the next one) throws std::bad_alloc; n <= 0
// disarms.
void FailNth(int n);
// Disarms the hook; true when the armed failure happened since FailNth.
bool Disarm();

namespace internal {
// > 0: allocations left until the failing one; 0 disarmed; -1 fired.
extern std::atomic<int> countdown;
bool Consume();
}  // namespace internal

// True when the allocation about to be made must fail.
inline bool ShouldFail() {
  return internal::countdown.load(std::memory_order_relaxed) > 0 && internal::Consume();
}

}  // namespace AllocationFault

// The items of the cache tables' groups: these come from table arenas.
template <typename T>
struct IsTableItem : std::false_type {};
template <typename Entry>
struct IsTableItem<std::pair<const Md5Key, Entry> > : std::true_type {};

// A stateless allocator that throws std::bad_alloc on failure: over the
// current table arena for the groups' items, over malloc/free otherwise. All
// instances are equal.
template <typename T>
class TableAllocator {
 public:
  typedef T value_type;
  typedef std::size_t size_type;
  typedef std::ptrdiff_t difference_type;
  typedef T* pointer;
  typedef const T* const_pointer;
  typedef T& reference;
  typedef const T& const_reference;
  typedef std::true_type propagate_on_container_move_assignment;
  typedef std::true_type is_always_equal;

  template <typename U>
  struct rebind {
    typedef TableAllocator<U> other;
  };

  TableAllocator() noexcept {}
  template <typename U>
  TableAllocator(const TableAllocator<U>&) noexcept {}

  pointer allocate(size_type n, const void* = nullptr) {
    if constexpr (IsTableItem<T>::value) {
      static_assert(alignof(T) <= 16 && sizeof(T) % alignof(T) == 0, "arena blocks are 16-byte aligned runs");
      TableArena* arena = TableArena::Current();
      assert(arena != nullptr && arena->itemBytes() == sizeof(T));
      if (arena == nullptr || arena->itemBytes() != sizeof(T)) throw std::bad_alloc();
      // Memory an arena reserved cannot run out: the hook stands for a
      // failed request to the system.
      if (!arena->reserved() && AllocationFault::ShouldFail()) throw std::bad_alloc();
      return static_cast<pointer>(arena->Allocate(n));
    } else {
      if (n > max_size() || AllocationFault::ShouldFail()) throw std::bad_alloc();
      // The library asks for empty groups too; malloc(0) may return null.
      void* p = std::malloc(n == 0 ? 1 : n * sizeof(T));
      if (p == nullptr) throw std::bad_alloc();
      return static_cast<pointer>(p);
    }
  }
  void deallocate(pointer p, size_type n) noexcept {
    if constexpr (IsTableItem<T>::value) {
      TableArena::Free(p, n);
    } else {
      std::free(p);
    }
  }
  size_type max_size() const noexcept { return static_cast<size_type>(-1) / sizeof(T); }

  pointer address(reference r) const noexcept { return &r; }
  const_pointer address(const_reference r) const noexcept { return &r; }
};

template <typename T, typename U>
bool operator==(const TableAllocator<T>&, const TableAllocator<U>&) noexcept {
  return true;
}
template <typename T, typename U>
bool operator!=(const TableAllocator<T>&, const TableAllocator<U>&) noexcept {
  return false;
}

}  // namespace UQ
