// The logger's cross-process lock: a named mutex with the owned and
// already-existed flags the logger keeps beside the handle.
//
// The lock is usable by the owning user only (a process of another user
// cannot open it and writes unlocked), and a holder that died does not block
// the others: its lock is handed on as abandoned, which counts as acquired.
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/status.h"

namespace UQ {

class UQNamedMutex {
 public:
  UQNamedMutex() = default;
  UQNamedMutex(const UQNamedMutex&) = delete;
  UQNamedMutex& operator=(const UQNamedMutex&) = delete;

  // Closes a lock held before, clears both flags, then creates or opens the
  // lock of that name. Ok when a handle was obtained, else the system's
  // error.
  Status Create(const std::u16string& name);
  // Waits without time-out. Ok for a normal and for an abandoned
  // acquisition; a failure without a handle (invalid handle) or when the
  // wait fails (the system's error).
  Status Lock();
  // Releases a lock taken by Lock on this thread.
  void Unlock();
  void Close();

  bool IsOpen() const { return mutex_.IsOpen(); }
  bool alreadyExisted() const { return alreadyExisted_; }

 private:
  Platform::NamedMutex mutex_;
  bool owned_ = false;  // written only by the thread that holds the lock
  bool alreadyExisted_ = false;
};

}  // namespace UQ
