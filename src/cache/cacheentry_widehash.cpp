// Md5KeyHash over eight keys at once in the processor's 256-bit vector
// registers, where it has them (x86 with AVX2): the same values as the
// scalar routine, with the 32 multiplications of each key spread over eight
// lanes instead of one multiplier, and up to four such groups in flight.
#include "cache/cacheentry_widehash.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define UQ_WIDE_KEY_HASH 1
#include <immintrin.h>
#endif

namespace UQ {

#if defined(UQ_WIDE_KEY_HASH)

namespace {

constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5u;
// Each hex character is followed by its zero high byte: one XOR and one
// multiply by the squared prime per character.
constexpr uint32_t kFnvPrimeSquared = 0x01000193u * 0x01000193u;

// Rows r[0..7] of 16 bytes become columns: out[i] holds column 2i in its low
// 8 bytes and column 2i + 1 in its high 8 bytes, byte k of a column from row k.
__attribute__((target("avx2"))) inline void TransposeRows(const __m128i r[8], __m128i out[8]) {
  __m128i a[8];
  __m128i b[8];
  for (int i = 0; i < 4; ++i) {
    a[2 * i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    a[2 * i + 1] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
  }
  for (int half = 0; half < 2; ++half) {  // rows 0-3, then rows 4-7
    const __m128i* p = a + 4 * half;
    b[4 * half + 0] = _mm_unpacklo_epi16(p[0], p[2]);  // columns 0-3
    b[4 * half + 1] = _mm_unpackhi_epi16(p[0], p[2]);  // columns 4-7
    b[4 * half + 2] = _mm_unpacklo_epi16(p[1], p[3]);  // columns 8-11
    b[4 * half + 3] = _mm_unpackhi_epi16(p[1], p[3]);  // columns 12-15
  }
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = _mm_unpacklo_epi32(b[i], b[4 + i]);
    out[2 * i + 1] = _mm_unpackhi_epi32(b[i], b[4 + i]);
  }
}

// force_align_arg_pointer: a 32-bit Windows caller may hand over a stack
// aligned to 4 bytes only, and the vectors spilled here need 16.
//
// `kChains` groups of eight keys, hashed side by side: one group's 32
// multiplications wait on each other, so several groups in flight keep the
// multiplier busy.
template <int kChains>
__attribute__((target("avx2"), force_align_arg_pointer)) void HashAvx2(const uint8_t* keys, size_t stride,
                                                                       uint32_t* out) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i digits =
      _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
  const __m256i prime = _mm256_set1_epi32(int32_t(kFnvPrimeSquared));
  // Per key its 32 hex characters: the first 16 and the last 16.
  __m128i text[2][kChains][8];
  for (int c = 0; c < kChains; ++c) {
    for (int k = 0; k < 8; ++k) {
      const uint8_t* key = keys + size_t(8 * c + k) * stride;
      const __m128i digest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
      const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(digest, 4), nibble));
      const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(digest, nibble));
      text[0][c][k] = _mm_unpacklo_epi8(high, low);  // high nibble first
      text[1][c][k] = _mm_unpackhi_epi8(high, low);
    }
  }
  __m256i hash[kChains];
  for (int c = 0; c < kChains; ++c) hash[c] = _mm256_set1_epi32(int32_t(kFnvOffsetBasis));
  for (int half = 0; half < 2; ++half) {
    __m128i columns[kChains][8];
    for (int c = 0; c < kChains; ++c) TransposeRows(text[half][c], columns[c]);
    for (int i = 0; i < 8; ++i) {
      for (int c = 0; c < kChains; ++c) {
        const __m256i even = _mm256_cvtepu8_epi32(columns[c][i]);
        hash[c] = _mm256_mullo_epi32(_mm256_xor_si256(hash[c], even), prime);
      }
      for (int c = 0; c < kChains; ++c) {
        const __m256i odd = _mm256_cvtepu8_epi32(_mm_srli_si128(columns[c][i], 8));
        hash[c] = _mm256_mullo_epi32(_mm256_xor_si256(hash[c], odd), prime);
      }
    }
  }
  for (int c = 0; c < kChains; ++c) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * c), hash[c]);
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

}  // namespace

size_t Md5KeyHashWide(const uint8_t* keys, size_t stride, size_t count, uint32_t* out) {
  if (count < 8 || !HasAvx2()) return 0;
  size_t done = 0;
  for (; count - done >= 32; done += 32) HashAvx2<4>(keys + done * stride, stride, out + done);
  for (; count - done >= 8; done += 8) HashAvx2<1>(keys + done * stride, stride, out + done);
  return done;
}

#else

size_t Md5KeyHashWide(const uint8_t*, size_t, size_t, uint32_t*) { return 0; }

#endif

}  // namespace UQ
