// A global operator new for the rule engine's test program that can be made
// to fail on the calling thread, so that a test can run an allocation
// failure at a chosen point (from inside a callback) without a hook in the
// library. The sanitizers bring their own operator new, and a second
// replacement confuses their bookkeeping; there it never fails.
#pragma once

namespace UQ {
namespace Test {

// True when operator new can be made to fail (not under the sanitizers).
bool FailingNewActive();
// From now on every operator new on the calling thread throws std::bad_alloc
// (`on`), or none does (`!on`).
void FailAllocationsOnThisThread(bool on);

}  // namespace Test
}  // namespace UQ
