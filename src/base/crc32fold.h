// CRC-32 by folding with the processor's carry-less multiply (x86
// PCLMULQDQ, and VPCLMULQDQ where there is one): sixteen bytes per multiply
// pair (thirty-two with VPCLMULQDQ) instead of a table lookup per byte, the same values as every other
// routine of the standard CRC-32. Internal to the hash calculators; exposed so tests can drive it.
#pragma once

#include <cstdint>

namespace UQ {

// Whether Crc32UpdateFolding may run on this processor: asked once, the
// answer is kept. Always false off x86.
bool Crc32FoldingAvailable();

// Whether the processor also has the 256-bit carry-less multiply
// (VPCLMULQDQ) with AVX2 and the system saves those registers:
// Crc32UpdateFolding then folds 256-bit registers for long inputs. Asked
// once; implies Crc32FoldingAvailable().
bool Crc32WideFoldingAvailable();

// Advances a running CRC-32 value `crc` over `size` bytes (no inversion), as
// Crc32UpdateFn does; any length and alignment. Runs only where
// Crc32FoldingAvailable() (the caller checks); below 64 bytes and for the
// last bytes after the folded runs it takes the table routine. From 256
// bytes on it folds 256-bit registers where Crc32WideFoldingAvailable().
uint32_t Crc32UpdateFolding(uint32_t crc, const uint8_t* data, uint32_t size);
// The same with 128-bit registers only, whatever the processor has (so that
// tests reach both forms on one machine).
uint32_t Crc32UpdateFoldingNarrow(uint32_t crc, const uint8_t* data, uint32_t size);

}  // namespace UQ
