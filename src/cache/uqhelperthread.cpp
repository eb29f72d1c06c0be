#include "cache/uqhelperthread.h"

#include <exception>

#include "cache/uqhelperthread_hook.h"

namespace UQ {

bool StartHelperThread(std::thread* thread, void (*task)(void* context), void* context) noexcept {
  if (HelperThreadFault::ShouldRefuse()) return false;
  try {
    *thread = std::thread(task, context);
  } catch (const std::exception&) {
    // std::system_error when the system starts no thread, std::bad_alloc
    // when there is no memory for its state: the task never ran.
    return false;
  }
  return true;
}

void JoinHelperThread(std::thread* thread) noexcept {
  if (!thread->joinable()) return;
  try {
    thread->join();
  } catch (const std::exception&) {
    // A joinable thread other than the caller's own: a join cannot fail.
  }
}

}  // namespace UQ
