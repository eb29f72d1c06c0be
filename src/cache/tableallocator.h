// Memory for the cache tables (their bucket groups hold the entries).
//
// TableAllocator is the allocator of the hash tables' bucket groups. It
// throws std::bad_alloc when memory runs out, where sparsehash's own
// default allocator would print a message and end the process. Because it is
// not that default allocator, sparsehash takes its generic paths: a bucket
// group grows or shrinks by allocating the new array first, copying, then
// freeing the old one, so a failure leaves the group as it was.
//
// The groups' item arrays come from the TableArena of the calling thread's
// current TableArena::Scope (the table being changed sets it) and go back to
// the arena they came from; everything else sparsehash allocates (the
// vector of groups) comes from the C heap.
//
// Every allocation goes through AllocateTableItems or AllocateTableMemory,
// the one place where the test programs can make a chosen allocation fail
// (tableallocator_hook.h).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "cache/cacheentry.h"
#include "cache/tablearena.h"

namespace UQ {

// `bytes` bytes (at least one: sparsehash asks for empty groups too) from
// malloc, to be freed with free. Throws std::bad_alloc when there is no
// memory, or in a test program when the allocation hook fails this call.
void* AllocateTableMemory(std::size_t bytes);
// A block for `count` items of `itemBytes` from the current table arena
// (TableArena::Allocate). Throws std::bad_alloc when there is no memory, when
// no arena of that item size is current, or in a test program when the hook
// fails this call (never while the arena serves a reservation, which cannot
// run out).
void* AllocateTableItems(std::size_t count, std::size_t itemBytes);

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
    if (n > max_size()) throw std::bad_alloc();
    if constexpr (IsTableItem<T>::value) {
      static_assert(alignof(T) <= 16 && sizeof(T) % alignof(T) == 0, "arena blocks are 16-byte aligned runs");
      return static_cast<pointer>(AllocateTableItems(n, sizeof(T)));
    } else {
      return static_cast<pointer>(AllocateTableMemory(n * sizeof(T)));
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
