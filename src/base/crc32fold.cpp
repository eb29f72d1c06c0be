// Folding: the message is kept as four 128-bit lanes (eight, in four 256-bit
// registers, where the processor multiplies those); each step multiplies a
// lane's two halves by x^(512+-32) mod P (carry-less) and adds the next 64
// bytes, which leaves the CRC unchanged modulo P. The lanes are then folded
// into one, the 128 bits reduced to 64 and to 32, and a Barrett reduction
// gives the remainder. The constants are those of the reflected polynomial
// 0xEDB88320 (bit-reflected, each shifted by one as the reflection demands).
#include "base/crc32fold.h"

#include "base/crc32tables.h"
#include "platform/processor.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define UQ_CRC32_FOLDING 1
#include <immintrin.h>
#endif

namespace UQ {

#if defined(UQ_CRC32_FOLDING)

namespace {

constexpr uint32_t kFoldMinimum = 64;  // one load of each of the four lanes

// x^(4*128+32) and x^(4*128-32) mod P: four lanes ahead.
constexpr uint64_t kFold4Low = 0x154442bd4u, kFold4High = 0x1c6e41596u;
// x^(128+32) and x^(128-32) mod P: one lane ahead.
constexpr uint64_t kFold1Low = 0x1751997d0u, kFold1High = 0x0ccaa009eu;
// x^64 mod P: 64 bits down to 32.
constexpr uint64_t kFold64 = 0x163cd6124u;
// P itself and floor(x^64 / P), for the Barrett reduction.
constexpr uint64_t kPolynomial = 0x1db710641u, kBarrettMu = 0x1f7011641u;

__attribute__((target("pclmul,sse2"))) inline __m128i FoldInto(__m128i lane, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("sse2"))) inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// 128 bits of remainder to the CRC: the low half times x^(128-32) mod P
// onto the high half, then 64 bits to 32 and a Barrett reduction.
__attribute__((target("pclmul,sse2"))) inline uint32_t Reduce128(__m128i x0) {
  const __m128i fold1 = _mm_set_epi64x(int64_t(kFold1High), int64_t(kFold1Low));
  // 128 bits to 64: the low half times x^(128-32) mod P onto the high half,
  // which also appends the 32 zero bits the remainder needs.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  x0 = _mm_xor_si128(_mm_clmulepi64_si128(x0, fold1, 0x10), _mm_srli_si128(x0, 8));
  // 64 bits to 32 (plus 32 carried along in the upper word).
  const __m128i fold64 = _mm_set_epi64x(0, int64_t(kFold64));
  x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, mask32), fold64, 0x00), _mm_srli_si128(x0, 4));
  // Barrett: the quotient estimate from the low word times mu, then the
  // remainder is the value minus quotient times P, found in the second word.
  const __m128i barrett = _mm_set_epi64x(int64_t(kBarrettMu), int64_t(kPolynomial));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
  x0 = _mm_xor_si128(x0, t);
  return uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(x0, 4)));
}

// `size` is a multiple of 16, at least kFoldMinimum. force_align_arg_pointer:
// a 32-bit Windows caller may hand over a stack aligned to 4 bytes only.
__attribute__((target("pclmul,sse2"), force_align_arg_pointer)) uint32_t FoldRuns(uint32_t crc,
                                                                                  const uint8_t* p,
                                                                                  uint32_t size) {
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(int32_t(crc)));
  __m128i x1 = Load(p + 16);
  __m128i x2 = Load(p + 32);
  __m128i x3 = Load(p + 48);
  p += 64;
  size -= 64;
  const __m128i fold4 = _mm_set_epi64x(int64_t(kFold4High), int64_t(kFold4Low));
  for (; size >= 64; size -= 64, p += 64) {
    x0 = FoldInto(x0, fold4, Load(p));
    x1 = FoldInto(x1, fold4, Load(p + 16));
    x2 = FoldInto(x2, fold4, Load(p + 32));
    x3 = FoldInto(x3, fold4, Load(p + 48));
  }
  const __m128i fold1 = _mm_set_epi64x(int64_t(kFold1High), int64_t(kFold1Low));
  x0 = FoldInto(x0, fold1, x1);
  x0 = FoldInto(x0, fold1, x2);
  x0 = FoldInto(x0, fold1, x3);
  for (; size >= 16; size -= 16, p += 16) x0 = FoldInto(x0, fold1, Load(p));
  return Reduce128(x0);
}

// The same with 256-bit registers (VPCLMULQDQ): eight lanes in four
// registers, each multiply instruction folding two lanes at once, which
// doubles what the multiplier does per instruction.
constexpr uint32_t kWideFoldMinimum = 256;  // below, the setup costs more than it saves
// x^(8*128+32) and x^(8*128-32) mod P: eight lanes ahead.
constexpr uint64_t kFold8Low = 0x1e88ef372u, kFold8High = 0x14a7fe880u;
// x^(2*128+32) and x^(2*128-32) mod P: one register (two lanes) ahead.
constexpr uint64_t kFold2Low = 0x0f1da05aau, kFold2High = 0x15a546366u;

__attribute__((target("vpclmulqdq,avx2"))) inline __m256i FoldInto256(__m256i lanes, __m256i k,
                                                                      __m256i next) {
  const __m256i low = _mm256_clmulepi64_epi128(lanes, k, 0x00);
  const __m256i high = _mm256_clmulepi64_epi128(lanes, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

__attribute__((target("avx2"))) inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// `size` is a multiple of 16, at least kWideFoldMinimum. The eight lanes
// are folded into one, which goes on as in FoldRuns.
__attribute__((target("vpclmulqdq,avx2,pclmul"), force_align_arg_pointer)) uint32_t FoldRunsWide(
    uint32_t crc, const uint8_t* p, uint32_t size) {
  const __m256i first = _mm256_inserti128_si256(_mm256_setzero_si256(), _mm_cvtsi32_si128(int32_t(crc)), 0);
  __m256i y0 = _mm256_xor_si256(Load256(p), first);
  __m256i y1 = Load256(p + 32);
  __m256i y2 = Load256(p + 64);
  __m256i y3 = Load256(p + 96);
  p += 128;
  size -= 128;
  const __m256i fold8 =
      _mm256_set_epi64x(int64_t(kFold8High), int64_t(kFold8Low), int64_t(kFold8High), int64_t(kFold8Low));
  for (; size >= 128; size -= 128, p += 128) {
    y0 = FoldInto256(y0, fold8, Load256(p));
    y1 = FoldInto256(y1, fold8, Load256(p + 32));
    y2 = FoldInto256(y2, fold8, Load256(p + 64));
    y3 = FoldInto256(y3, fold8, Load256(p + 96));
  }
  const __m256i fold2 =
      _mm256_set_epi64x(int64_t(kFold2High), int64_t(kFold2Low), int64_t(kFold2High), int64_t(kFold2Low));
  y1 = FoldInto256(y0, fold2, y1);
  y2 = FoldInto256(y1, fold2, y2);
  y3 = FoldInto256(y2, fold2, y3);
  // The register's low lane holds the earlier bytes: it folds onto the high one.
  const __m128i fold1 = _mm_set_epi64x(int64_t(kFold1High), int64_t(kFold1Low));
  __m128i x0 = FoldInto(_mm256_castsi256_si128(y3), fold1, _mm256_extracti128_si256(y3, 1));
  for (; size >= 16; size -= 16, p += 16) x0 = FoldInto(x0, fold1, Load(p));
  return Reduce128(x0);
}

}  // namespace

bool Crc32FoldingAvailable() {
  static const bool available = Platform::ProcessorHasCarrylessMultiply();
  return available;
}

bool Crc32WideFoldingAvailable() {
  static const bool available = Crc32FoldingAvailable() && Platform::ProcessorHasWideCarrylessMultiply();
  return available;
}

uint32_t Crc32UpdateFoldingNarrow(uint32_t crc, const uint8_t* data, uint32_t size) {
  if (size >= kFoldMinimum) {
    const uint32_t runs = size & ~uint32_t(15);
    crc = FoldRuns(crc, data, runs);
    data += runs;
    size -= runs;
  }
  return size == 0 ? crc : Crc32UpdateSlice8(crc, data, size);
}

uint32_t Crc32UpdateFolding(uint32_t crc, const uint8_t* data, uint32_t size) {
  if (size < kWideFoldMinimum || !Crc32WideFoldingAvailable())
    return Crc32UpdateFoldingNarrow(crc, data, size);
  const uint32_t runs = size & ~uint32_t(15);
  crc = FoldRunsWide(crc, data, runs);
  return runs == size ? crc : Crc32UpdateSlice8(crc, data + runs, size - runs);
}

#else

bool Crc32WideFoldingAvailable() { return false; }

uint32_t Crc32UpdateFoldingNarrow(uint32_t crc, const uint8_t* data, uint32_t size) {
  return Crc32UpdateSlice8(crc, data, size);
}

bool Crc32FoldingAvailable() { return false; }

uint32_t Crc32UpdateFolding(uint32_t crc, const uint8_t* data, uint32_t size) {
  return Crc32UpdateSlice8(crc, data, size);
}

#endif

}  // namespace UQ
