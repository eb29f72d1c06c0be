// The helper-thread hook: lets a test refuse every helper thread of a load,
// as a system without threads to spare would. Process-wide, safe from any
// thread.
//
// Only test programs have the hook: its functions are defined in the
// test-only target uq_test_hooks, which also compiles StartHelperThread with
// UQ_TEST_HOOKS for the programs that link it. The shipped library compiles
// the check as an inline false.
#pragma once

#if !defined(UQ_TEST_HOOKS) && !defined(UQ_TEST_HOOK_SITE)
#error "a library file that consults a test hook belongs in UQ_HOOKED_SOURCES (CMakeLists.txt)"
#endif

namespace UQ {
namespace HelperThreadFault {

// While `refuse` is set, StartHelperThread starts no thread.
void RefuseAll(bool refuse);
// Helper threads StartHelperThread was asked for since the last RefuseAll.
int Requests();

#if defined(UQ_TEST_HOOKS)
// Counts the request; true when it must be refused.
bool ShouldRefuse();
#else
// Internal linkage, as the fault switch's no-op (platform/uqfaultinjection.h).
static inline bool ShouldRefuse() { return false; }
#endif

}  // namespace HelperThreadFault
}  // namespace UQ
