// The logger's side of the test observer (LogObserver, UQLogger::SetObserver).
//
// Only test programs have an observer. These functions are defined in the
// test-only target uqavcache_test_hooks (uqlogger_observer.cpp), which also compiles
// the logger with UQ_TEST_HOOKS for the programs that link it. The shipped
// logger compiles both as inline no-ops: no observer state, nothing read per
// record.
#pragma once

#if !defined(UQ_TEST_HOOKS) && !defined(UQ_TEST_HOOK_SITE)
#error "a library file that consults a test hook belongs in UQ_HOOKED_SOURCES (CMakeLists.txt)"
#endif

#include <cstdint>
#include <string>

namespace UQ {
namespace LogObserverHook {

#if defined(UQ_TEST_HOOKS)
// Whether the installed observer takes records of `level`.
bool Wants(uint32_t level);
// Hands a record to the installed observer, if there still is one.
void Notify(uint32_t level, const char16_t* functionName, int line, const std::u16string& message);
#else
// Internal linkage, as the fault switch's no-ops (platform/faultinjection.h).
static inline bool Wants(uint32_t) { return false; }
static inline void Notify(uint32_t, const char16_t*, int, const std::u16string&) {}
#endif

}  // namespace LogObserverHook
}  // namespace UQ
