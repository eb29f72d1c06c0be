// A global operator new for the cache test program that counts the blocks
// alive, so that a test can tell that an operation freed all it allocated.
// The sanitizers bring their own operator new, and a second replacement
// confuses their bookkeeping; there counting is off and their leak and
// double-free checks cover the same ground.
#pragma once

namespace UQ {
namespace Test {

// True when operator new counts (not under the sanitizers).
bool CountingNewActive();
// Blocks from operator new not yet deleted; 0 when counting is off.
long LiveAllocations();

}  // namespace Test
}  // namespace UQ
