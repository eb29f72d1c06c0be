// The shared tables and the two update routines behind UQHashCalcCrc32.
// Internal to the hash calculators; exposed so tests can drive each routine.
#pragma once

#include <cstdint>
#include <string>

namespace UQ {

// Advances a running CRC-32 value `crc` over `size` bytes (no inversion).
using Crc32UpdateFn = uint32_t (*)(uint32_t crc, const uint8_t* data, uint32_t size);

struct Crc32Tables {
  // Table k (k = 0..7) at entries [256 k, 256 k + 255]. Table 0 is the byte
  // table of the reflected polynomial 0xEDB88320; table k folds one byte that
  // lies k positions further from the end of an 8-byte group.
  uint32_t entries[8 * 256];
  // The routine chosen for this processor when the tables were built.
  Crc32UpdateFn update;
};

// The process's tables, built on first use. Safe to call from many threads at
// once: every caller sees the tables complete. Read-only afterwards.
const Crc32Tables& SharedCrc32Tables();

// The eight-table routine: both 32-bit words of each 8-byte step through
// tables 0 to 7. Needs SharedCrc32Tables() to have been built (it calls it).
uint32_t Crc32UpdateSlice8(uint32_t crc, const uint8_t* data, uint32_t size);
// The four-table routine: each 32-bit word through tables 0 to 3. Same
// result as the eight-table routine; faster on processors that execute in order.
uint32_t Crc32UpdateSlice4(uint32_t crc, const uint8_t* data, uint32_t size);

// Whether a processor counts as executing in order, from its identification:
// no identification instruction, an unknown vendor, or an in-order family or
// model of "GenuineIntel", "AuthenticAMD" or "CentaurHauls". Family and model
// include their extended parts.
bool IsInOrderProcessor(bool hasCpuid, const std::string& vendor, uint32_t family, uint32_t model);

}  // namespace UQ
