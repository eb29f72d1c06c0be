// Lets readers use an object behind a shared pointer without a lock, and lets
// the one writer that replaces it tell when a replaced object is no longer
// read, so that it can be freed: each reader publishes the object it holds in
// a slot (a hazard pointer), and the writer frees only what no slot shows.
// Readers take no lock and write no counter that all of them share: a thread
// keeps to a slot of its own, and moves to another only while that one is in
// use by a thread that shares it.
//
// Threading: Hold on any thread, any number at once; IsHeld on the writer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/threadslot.h"
#include "base/uqnoncopyable.h"

namespace UQ {

class ReaderSlots : private UQNonCopyable {
 public:
  // Holds the object `source` points to (when not null) for its lifetime:
  // a writer that replaces the pointer meanwhile sees it in IsHeld. The
  // writer's replacement must be sequentially consistent.
  class Hold : private UQNonCopyable {
   public:
    template <typename T>
    Hold(ReaderSlots& slots, const std::atomic<T*>& source) {
      const void* object = source.load(std::memory_order_seq_cst);
      if (object == nullptr) return;
      slot_ = &slots.Claim(object);
      // Published, then checked: when the pointer still shows the object,
      // the writer's later scan sees the slot.
      for (const void* now = source.load(std::memory_order_seq_cst); now != object;
           now = source.load(std::memory_order_seq_cst)) {
        object = now;
        if (object == nullptr) {
          Release();
          return;
        }
        slot_->store(object, std::memory_order_seq_cst);
      }
      object_ = object;
    }
    ~Hold() { Release(); }
    // The object held, for as long as the Hold lives; null when there was none.
    const void* get() const { return object_; }

   private:
    void Release() {
      if (slot_ != nullptr) slot_->store(nullptr, std::memory_order_release);
      slot_ = nullptr;
    }
    std::atomic<const void*>* slot_ = nullptr;
    const void* object_ = nullptr;
  };

  ReaderSlots() = default;

  // True while some reader holds `object`. Everything the readers of an
  // object that is no longer held did happens before this returns false.
  bool IsHeld(const void* object) const;

 private:
  static constexpr size_t kSlots = 64;
  struct alignas(kCacheLineBytes) Slot {
    std::atomic<const void*> object{nullptr};  // null: free
  };

  // Takes a free slot, starting at the calling thread's own, and publishes
  // `object` in it.
  std::atomic<const void*>& Claim(const void* object);

  Slot slots_[kSlots];
};

}  // namespace UQ
