// The allocation hook: lets a test fail a chosen allocation of the tables
// without replacing the global operator new, so that the same tests also run
// under the sanitizers. Process-wide, safe from any thread.
//
// Only test programs have the hook. Its functions are defined in the
// test-only target uqavcache_test_hooks, which also compiles AllocateTableMemory
// with UQ_TEST_HOOKS for the programs that link it. The shipped library
// compiles the check as an inline false: no hook state, no load per
// allocation, and no way to arm it.
#pragma once

#if !defined(UQ_TEST_HOOKS) && !defined(UQ_TEST_HOOK_SITE)
#error "a library file that consults a test hook belongs in UQ_HOOKED_SOURCES (CMakeLists.txt)"
#endif

namespace UQ {
namespace AllocationFault {

// Arms the hook: the `n`-th table allocation from now (1: the next one)
// throws std::bad_alloc; n <= 0 disarms.
void FailNth(int n);
// Disarms the hook; true when the armed failure happened since FailNth.
bool Disarm();

#if defined(UQ_TEST_HOOKS)
// True when the allocation about to be made must fail. Disarmed it costs one
// relaxed atomic load.
bool ShouldFail();
#else
// Internal linkage, as the fault switch's no-op (platform/faultinjection.h).
static inline bool ShouldFail() { return false; }
#endif

}  // namespace AllocationFault
}  // namespace UQ
