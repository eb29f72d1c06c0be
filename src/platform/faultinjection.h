// A switch that lets a test make chosen file-system calls fail, so that
// failed saves can be tested without a broken disk. Both backends consult it
// at the start of each call listed below. Safe to use from any thread.
//
// Only test programs have the switch. Its functions are defined in the
// test-only target uqavcache_test_hooks, which also compiles the backend files that
// consult it with UQ_TEST_HOOKS and hands those objects to every program that
// links it. The shipped library compiles each check as an inline false: it
// holds no switch state, counts nothing and cannot arm (a call of Arm from
// library code fails to link).
#pragma once

#if !defined(UQ_TEST_HOOKS) && !defined(UQ_TEST_HOOK_SITE)
#error "a library file that consults a test hook belongs in UQ_HOOKED_SOURCES (CMakeLists.txt)"
#endif

#include <cstdint>
#include <string>

namespace UQ {
namespace Platform {

enum class FaultPoint : int {
  kOpenForWrite,     // File::Open with write access or a creating mode
  kWrite,            // File::Write
  kFlush,            // File::Flush and SyncDirectory
  kMove,             // RenameFile, MoveFileWithFlags and ReplaceFileAtomic
  kDelete,           // RemoveFile
  kCreateDirectory,  // MakeDirectory
  kRead,             // File::Read
  kOpenForRead,      // File::Open and OpenIn without write access: fails as out of handles
  kQueryAttributes,  // QueryFileAttributes and QueryFileAttributesEx: fails with access denied
  kReadEnd,          // File::Read succeeds at once delivering nothing, as at the end of the file
  // File::Open and OpenIn asking for kAccessDelete fail with access denied,
  // as on Windows for a file whose access list grants the account less.
  kOpenForDelete,
  kCount
};

namespace FaultInjection {

// Arms `point`: of the calls that follow and whose path contains
// `pathContains` (empty: every path), skip `skip` calls, then fail the next
// `count` ones (-1: every one until Reset).
void Arm(FaultPoint point, int skip, int count, const std::u16string& pathContains = std::u16string());
// Disarms every point and clears the counters.
void Reset();
// Calls of `point` seen since the last Reset (armed or not).
int CallCount(FaultPoint point);

// Calls `observer(context, path)` at the start of every call of `point`
// (any path), on the calling thread, before the fail decision; a null
// observer stops it. The observer may block: so a test can hold a save
// inside a write while it looks at what other threads can do meanwhile.
// Reset stops every observer.
using CallObserver = void (*)(void* context, const std::u16string& path);
void Observe(FaultPoint point, CallObserver observer, void* context);

#if defined(UQ_TEST_HOOKS)
// For the backends: counts the call and tells whether it must fail.
bool ShouldFail(FaultPoint point, const std::u16string& path);
// The same for a call that names two paths (a move): the call matches when
// either path contains the armed text; it counts as one call.
bool ShouldFail(FaultPoint point, const std::u16string& path, const std::u16string& otherPath);
#else
// Internal linkage: an archive of shipped objects must define no symbol that
// a test program's own objects could ask for (the linker would pull the
// shipped twin of a file in beside the test form and clash).
static inline bool ShouldFail(FaultPoint, const std::u16string&) { return false; }
static inline bool ShouldFail(FaultPoint, const std::u16string&, const std::u16string&) { return false; }
#endif

}  // namespace FaultInjection
}  // namespace Platform
}  // namespace UQ
