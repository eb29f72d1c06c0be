/*
 * Claims a slot for a reader and scans the slots for the writer.
 */
#include "component/readerslots.h"

#include <thread>

namespace UQ {

std::atomic<const void*>& ReaderSlots::Claim(const void* object) {
  const size_t first = ThreadSlotNumber() % kSlots;
  for (size_t tried = 0;; ++tried) {
    // Thread number 70 starts at slot 6 and wraps from 63 to 0.
    std::atomic<const void*>& slot = slots_[(first + tried) % kSlots].object;
    const void* expected = nullptr;
    // Taking and publishing are one step, so threads that share a starting slot cannot both get
    // it.
    if (slot.compare_exchange_strong(expected, object, std::memory_order_seq_cst)) return slot;
    // Every slot in use: more readers than slots at this moment.
    if (tried % kSlots == kSlots - 1) std::this_thread::yield();
  }
}

bool ReaderSlots::IsHeld(const void* object) const {
  for (const Slot& slot : slots_) {
    if (slot.object.load(std::memory_order_seq_cst) == object) return true;
  }
  return false;
}

}  // namespace UQ
