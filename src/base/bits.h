// Bit counts on 64-bit words, inline: without a population-count
// instruction in the target's baseline, the library routine is a call per
// word, and the table code counts a word per group and per probe.
#pragma once

#include <cstdint>

namespace UQ {

inline int PopCount(uint64_t word) {
  word = word - ((word >> 1) & 0x5555555555555555u);
  word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return int((word * 0x0101010101010101u) >> 56);
}

// Counting with the processor's own instruction (x86 POPCNT), for code that
// checks at run time that the processor has it (Platform::
// ProcessorHasPopCount) and then runs a function compiled for it
// (UQ_TARGET_POPCNT), into which these inline: one instruction there. In
// any other function the compiler makes it a library call. The baseline of
// the 32-bit and the 64-bit x86 targets lacks the instruction, so one build
// carries both forms and picks one at run time.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__i386__) || defined(__x86_64__))
#define UQ_HAVE_POPCNT_TARGET 1
#define UQ_TARGET_POPCNT __attribute__((target("popcnt")))
#define UQ_ALWAYS_INLINE inline __attribute__((always_inline))
inline __attribute__((always_inline)) int PopCountInstruction(uint64_t word) {
  return __builtin_popcountll(word);
}
#else
#define UQ_TARGET_POPCNT
#define UQ_ALWAYS_INLINE inline
inline int PopCountInstruction(uint64_t word) { return PopCount(word); }
#endif

// The two forms as policies, for code compiled once for each.
struct SoftwareBitCount {
  static UQ_ALWAYS_INLINE int Count(uint64_t word) { return PopCount(word); }
};
struct ProcessorBitCount {
  static UQ_ALWAYS_INLINE int Count(uint64_t word) { return PopCountInstruction(word); }
};

// The index of the lowest set bit of `word`, which is not zero.
inline uint32_t LowestBit(uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
  return uint32_t(__builtin_ctzll(word));
#else
  return uint32_t(PopCount((word & (~word + 1)) - 1));
#endif
}

}  // namespace UQ
