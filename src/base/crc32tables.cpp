#include "base/crc32tables.h"

#include <cstring>

#include "platform/processor.h"

namespace UQ {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// The routines read 32-bit words as little-endian numbers: the tables fold
// the lowest-addressed byte first. On a big-endian target the load swaps.
inline uint32_t LoadLittle32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));  // no alignment or aliasing assumption
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline uint32_t ByteStep(const uint32_t* t0, uint32_t crc, uint8_t byte) {
  return t0[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// Bytes until `p` sits on an 8-byte boundary (at most `size`).
inline uint32_t HeadLength(const uint8_t* p, uint32_t size) {
  const uint32_t misalign = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) & 7u);
  const uint32_t head = misalign == 0 ? 0 : 8 - misalign;
  return head < size ? head : size;
}

bool ProcessorIsInOrder() {
  std::string vendor;
  uint32_t family = 0, model = 0;
  const bool hasCpuid = Platform::ProcessorIdentity(&vendor, &family, &model);
  return IsInOrderProcessor(hasCpuid, vendor, family, model);
}

Crc32Tables BuildTables() {
  Crc32Tables tables;
  uint32_t* e = tables.entries;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ kPolynomial : r >> 1;
    e[i] = r;
  }
  for (uint32_t k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t prev = e[256 * (k - 1) + i];
      e[256 * k + i] = (prev >> 8) ^ e[prev & 0xFF];
    }
  }
  tables.update = ProcessorIsInOrder() ? &Crc32UpdateSlice4 : &Crc32UpdateSlice8;
  return tables;
}

}  // namespace

const Crc32Tables& SharedCrc32Tables() {
  // A function-local static is initialised exactly once, and concurrent
  // callers wait until it is complete.
  static const Crc32Tables tables = BuildTables();
  return tables;
}

// Both routines: bytes up to an 8-byte boundary, then 8-byte steps while at
// least 16 bytes remain, then the rest byte by byte.
uint32_t Crc32UpdateSlice8(uint32_t crc, const uint8_t* p, uint32_t size) {
  const uint32_t* t = SharedCrc32Tables().entries;
  for (uint32_t head = HeadLength(p, size); head > 0; --head, --size) crc = ByteStep(t, crc, *p++);
  for (; size >= 16; size -= 8, p += 8) {
    const uint32_t a = LoadLittle32(p) ^ crc;
    const uint32_t b = LoadLittle32(p + 4);
    crc = t[7 * 256 + (a & 0xFF)] ^ t[6 * 256 + ((a >> 8) & 0xFF)] ^ t[5 * 256 + ((a >> 16) & 0xFF)] ^
          t[4 * 256 + (a >> 24)] ^ t[3 * 256 + (b & 0xFF)] ^ t[2 * 256 + ((b >> 8) & 0xFF)] ^
          t[1 * 256 + ((b >> 16) & 0xFF)] ^ t[b >> 24];
  }
  for (; size > 0; --size) crc = ByteStep(t, crc, *p++);
  return crc;
}

uint32_t Crc32UpdateSlice4(uint32_t crc, const uint8_t* p, uint32_t size) {
  const uint32_t* t = SharedCrc32Tables().entries;
  for (uint32_t head = HeadLength(p, size); head > 0; --head, --size) crc = ByteStep(t, crc, *p++);
  for (; size >= 16; size -= 8, p += 8) {
    uint32_t c = LoadLittle32(p) ^ crc;
    c = t[3 * 256 + (c & 0xFF)] ^ t[2 * 256 + ((c >> 8) & 0xFF)] ^ t[1 * 256 + ((c >> 16) & 0xFF)] ^
        t[c >> 24];
    c ^= LoadLittle32(p + 4);
    crc = t[3 * 256 + (c & 0xFF)] ^ t[2 * 256 + ((c >> 8) & 0xFF)] ^ t[1 * 256 + ((c >> 16) & 0xFF)] ^
          t[c >> 24];
  }
  for (; size > 0; --size) crc = ByteStep(t, crc, *p++);
  return crc;
}

bool IsInOrderProcessor(bool hasCpuid, const std::string& vendor, uint32_t family, uint32_t model) {
  if (!hasCpuid) return true;
  if (vendor == "GenuineIntel") return family < 6 || (family == 6 && model == 0x1C);
  if (vendor == "AuthenticAMD") return family < 5 || (family == 5 && (model < 6 || model == 0x0A));
  if (vendor == "CentaurHauls") return family < 6 || (family == 6 && model < 0x0F);
  return true;
}

}  // namespace UQ
