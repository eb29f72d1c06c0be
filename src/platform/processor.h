// Identity of the processor the process runs on, as its identification
// instruction reports it.
#pragma once

#include <cstdint>
#include <string>

namespace UQ {
namespace Platform {

// The vendor text (12 characters, e.g. "GenuineIntel"), the family including
// the extended family and the model including the extended model. False, and
// the outputs untouched, where the processor has no identification
// instruction (every non-x86 processor). Null outputs are skipped.
bool ProcessorIdentity(std::string* vendor, uint32_t* family, uint32_t* model);

// Whether the processor has the carry-less multiply instruction (x86
// PCLMULQDQ) beside SSE2, as its identification instruction reports. False
// on every other processor.
bool ProcessorHasCarrylessMultiply();

// Whether the processor has the population-count instruction (x86
// POPCNT), as its identification instruction reports; asked once, the
// answer is kept. False on every other processor.
bool ProcessorHasPopCount();

// Whether the processor has the 256-bit carry-less multiply (x86
// VPCLMULQDQ) and AVX2, and the system saves the 256-bit registers (XCR0),
// as the identification instruction reports. False on every other
// processor.
bool ProcessorHasWideCarrylessMultiply();

// A hint inside a spin-wait loop: the processor's pause instruction where it
// has one (x86), so that the spinning thread yields execution resources to
// its sibling and leaves the loop without a mispredicted branch; elsewhere
// nothing. Never gives up the time slice. Compiler intrinsic only: the same
// on every operating system, so both backends share it.
inline void SpinPause() {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__i386__) || defined(__x86_64__))
  __builtin_ia32_pause();
#endif
}

// Asks for the cache line at `p` ahead of its use, for writing when
// `forWrite`. Any address will do: a prefetch never faults. Elsewhere
// nothing.
inline void Prefetch(const void* p, bool forWrite = false) {
#if defined(__GNUC__) || defined(__clang__)
  if (forWrite) {
    __builtin_prefetch(p, 1);
  } else {
    __builtin_prefetch(p, 0);
  }
#else
  (void)p;
  (void)forWrite;
#endif
}

}  // namespace Platform
}  // namespace UQ
