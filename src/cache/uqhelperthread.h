// The helper threads of a cache load (a body read ahead, the black file
// beside the white one): started through one place, so that a test program
// can refuse them all and see that the load gives the same outcome on the
// calling thread alone.
#pragma once

#include <thread>

namespace UQ {

// Starts `task(context)` on a new thread held by `*thread`, which holds none.
// False when no thread could start (the system refused one, no memory for
// it, or a test program refuses helper threads, uqhelperthread_hook.h): the
// task did not run then, and the caller does its work itself. The task must
// not throw. Never throws.
bool StartHelperThread(std::thread* thread, void (*task)(void* context), void* context) noexcept;

// Waits for the thread `*thread` holds, if any. Never throws.
void JoinHelperThread(std::thread* thread) noexcept;

}  // namespace UQ
