#include "cache/cacheentry.h"

#include <array>

#include "cache/cacheentry_widehash.h"

namespace UQ {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 0x01000193u;
// Each hex character is followed by its zero high byte; XOR with zero changes
// nothing, so a character costs one XOR and one multiply by the squared prime.
constexpr uint32_t kFnvPrimeSquared = kFnvPrime * kFnvPrime;

// The two lower-case hex characters of every byte value, high nibble first.
struct HexPairTable {
  std::array<uint8_t, 256> high;
  std::array<uint8_t, 256> low;
};

constexpr HexPairTable MakeHexPairTable() {
  HexPairTable table{};
  for (int b = 0; b < 256; ++b) {
    table.high[b] = static_cast<uint8_t>(kHexDigits[b >> 4]);
    table.low[b] = static_cast<uint8_t>(kHexDigits[b & 15]);
  }
  return table;
}

constexpr HexPairTable kHexPairs = MakeHexPairTable();

}  // namespace

uint32_t Md5KeyHash::Md5KeyHashValue(const Md5Key& key) {
  uint32_t hash = kFnvOffsetBasis;
  for (uint8_t b : key.bytes) {
    hash = (hash ^ kHexPairs.high[b]) * kFnvPrimeSquared;
    hash = (hash ^ kHexPairs.low[b]) * kFnvPrimeSquared;
  }
  return hash;
}

void Md5KeyHash::Md5KeyHashValues(const uint8_t* keys, size_t stride, size_t count, uint32_t* out) {
  constexpr size_t kLanes = 8;
  for (size_t first = Md5KeyHashWide(keys, stride, count, out); first < count; first += kLanes) {
    const size_t lanes = count - first < kLanes ? count - first : kLanes;
    const uint8_t* key = keys + first * stride;
    uint32_t hash[kLanes];
    for (size_t k = 0; k < lanes; ++k) hash[k] = kFnvOffsetBasis;
    for (size_t i = 0; i < 16; ++i) {
      for (size_t k = 0; k < lanes; ++k) {
        const uint8_t b = key[k * stride + i];
        hash[k] = (hash[k] ^ kHexPairs.high[b]) * kFnvPrimeSquared;
        hash[k] = (hash[k] ^ kHexPairs.low[b]) * kFnvPrimeSquared;
      }
    }
    for (size_t k = 0; k < lanes; ++k) out[first + k] = hash[k];
  }
}

Md5HexText Md5ToHexText(const uint8_t* digest) {
  Md5HexText hex;
  for (int i = 0; i < 16; ++i) {
    hex.text[2 * i] = kHexPairs.high[digest[i]];
    hex.text[2 * i + 1] = kHexPairs.low[digest[i]];
  }
  hex.text[32] = u'\0';
  return hex;
}

std::u16string Md5ToHex(const uint8_t* digest) { return std::u16string(Md5ToHexText(digest).text, 32); }

}  // namespace UQ
