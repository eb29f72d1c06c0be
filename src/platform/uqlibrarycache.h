// The process-wide cache of system libraries loaded by name, for code that
// looks entry points up at run time. It lives in the platform layer because
// the Win32 backend looks its own run-time entry points up through it
// (Platform::CachedSystemLibrary).
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace UQ {

// One instance per process, created during static initialisation (before any
// ordinary static initialiser of the module) and destroyed at exit. Modules it
// loaded are never unloaded. Safe to use from any thread.
class UQLibraryCache {
 public:
  UQLibraryCache(const UQLibraryCache&) = delete;
  UQLibraryCache& operator=(const UQLibraryCache&) = delete;

  // The process-wide cache; null before static initialisation has created it
  // and after it was destroyed at exit.
  static UQLibraryCache* Instance();

  // The module of the library `name`, loaded on first use and cached; later
  // calls with the same name in any letter case return the cached handle.
  // LoadModule's failure when the library cannot be loaded (nothing is
  // cached then). The
  // lock is not held while loading, so two threads that miss at once may both
  // load; the system hands both the same module.
  Status GetLibrary(const std::u16string& name, Platform::ModuleHandle* module);

 private:
  UQLibraryCache();
  ~UQLibraryCache();

  static UQLibraryCache global_;  // the one instance

  struct Entry {
    std::u16string name;
    Platform::ModuleHandle module;
  };

  Platform::ModuleHandle Find(const std::u16string& name) UQ_EXCLUDES(lock_);

  Platform::CriticalSection lock_;
  std::vector<Entry> entries_ UQ_GUARDED_BY(lock_);
};

}  // namespace UQ
