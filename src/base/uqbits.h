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

// The index of the lowest set bit of `word`, which is not zero.
inline uint32_t LowestBit(uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
  return uint32_t(__builtin_ctzll(word));
#else
  return uint32_t(PopCount((word & (~word + 1)) - 1));
#endif
}

}  // namespace UQ
