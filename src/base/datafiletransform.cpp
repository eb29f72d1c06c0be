// The four content transforms. They work on 64-bit words where the rule
// allows; the contract is the byte-wise rule of each method, and every lane
// operation below is per byte, so the byte order of the word does not matter.
#include <cstring>

#include "base/datafileio.h"

namespace UQ {
namespace {

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr uint64_t kEveryByte = 0x0101010101010101ULL;

// 0xFF in each byte of `w` that is 0, 0x00 in the others. Exact: adding 0x7F
// to the low seven bits cannot carry out of a byte.
inline uint64_t ZeroByteMask(uint64_t w) {
  const uint64_t highSetIfNonZero = ((w & kLow7) + kLow7) | w;
  const uint64_t highSetIfZero = ~(highSetIfNonZero | kLow7);
  return (highSetIfZero >> 7) * 0xFF;
}

struct Invert {
  static uint64_t Word(uint64_t s, uint64_t) { return ~s; }
  static uint8_t Byte(uint8_t s, uint8_t) { return static_cast<uint8_t>(~s); }
};
struct Xor {
  static uint64_t Word(uint64_t s, uint64_t k) { return s ^ k; }
  static uint8_t Byte(uint8_t s, uint8_t k) { return static_cast<uint8_t>(s ^ k); }
};
struct XorKeepZero {
  static uint64_t Word(uint64_t s, uint64_t k) { return (s ^ k) & ~ZeroByteMask(s); }
  static uint8_t Byte(uint8_t s, uint8_t k) { return s == 0 ? 0 : static_cast<uint8_t>(s ^ k); }
};
struct XorKeepZeroAndKey {
  // Bytes equal to the key are the zero bytes of s ^ k.
  static uint64_t Word(uint64_t s, uint64_t k) { return s ^ (k & ~(ZeroByteMask(s) | ZeroByteMask(s ^ k))); }
  static uint8_t Byte(uint8_t s, uint8_t k) { return (s == 0 || s == k) ? s : static_cast<uint8_t>(s ^ k); }
};

template <typename Rule>
void Transform(uint8_t key, const uint8_t* in, uint8_t* out, uint32_t n) {
  const uint64_t wideKey = kEveryByte * key;
  uint32_t i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, in + i, 8);  // no alignment or aliasing assumption
    w = Rule::Word(w, wideKey);
    std::memcpy(out + i, &w, 8);
  }
  for (; i < n; ++i) out[i] = Rule::Byte(in[i], key);
}

}  // namespace

Status ApplyDataTransform(uint32_t method, uint8_t key, const uint8_t* in, uint8_t* out, uint32_t n) {
  switch (method) {
    case DataInvert:
      Transform<Invert>(key, in, out, n);
      return Status::Ok();
    case DataXor:
      Transform<Xor>(key, in, out, n);
      return Status::Ok();
    case DataXorKeepZero:
      Transform<XorKeepZero>(key, in, out, n);
      return Status::Ok();
    case DataXorKeepZeroAndKey:
      Transform<XorKeepZeroAndKey>(key, in, out, n);
      return Status::Ok();
    default:
      return Status::Corruption(u"decode the content (unknown method)");
  }
}

}  // namespace UQ
