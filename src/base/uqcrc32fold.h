// CRC-32 by folding with the processor's carry-less multiply (x86
// PCLMULQDQ): sixteen bytes per multiply pair instead of a table lookup per
// byte, the same values as every other routine of the standard CRC-32.
// Internal to the hash calculators; exposed so tests can drive it.
#pragma once

#include <cstdint>

namespace UQ {

// Whether Crc32UpdateFolding may run on this processor: asked once, the
// answer is kept. Always false off x86.
bool Crc32FoldingAvailable();

// Advances a running CRC-32 value `crc` over `size` bytes (no inversion), as
// Crc32UpdateFn does; any length and alignment. Runs only where
// Crc32FoldingAvailable() (the caller checks); below 64 bytes and for the
// last bytes after the folded runs it takes the table routine.
uint32_t Crc32UpdateFolding(uint32_t crc, const uint8_t* data, uint32_t size);

}  // namespace UQ
