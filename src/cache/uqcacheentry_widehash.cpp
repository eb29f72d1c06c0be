// Md5KeyHash over eight keys at once in the processor's 256-bit vector
// registers, where it has them (x86 with AVX2): the same values as the
// scalar routine, with the 32 multiplications of each key spread over eight
// lanes instead of one multiplier.
#include "cache/uqcacheentry_widehash.h"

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

// The 16 characters whose columns `columns` holds, folded into the lanes.
__attribute__((target("avx2"))) inline __m256i FoldColumns(__m256i hash, const __m128i columns[8]) {
  const __m256i prime = _mm256_set1_epi32(int32_t(kFnvPrimeSquared));
  for (int i = 0; i < 8; ++i) {
    hash = _mm256_mullo_epi32(_mm256_xor_si256(hash, _mm256_cvtepu8_epi32(columns[i])), prime);
    hash = _mm256_mullo_epi32(_mm256_xor_si256(hash, _mm256_cvtepu8_epi32(_mm_srli_si128(columns[i], 8))),
                              prime);
  }
  return hash;
}

// force_align_arg_pointer: a 32-bit Windows caller may hand over a stack
// aligned to 4 bytes only, and the vectors spilled here need 16.
__attribute__((target("avx2"), force_align_arg_pointer)) void HashEightAvx2(const uint8_t* keys,
                                                                            size_t stride, uint32_t* out) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i digits =
      _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
  // Per key its 32 hex characters: the first 16 and the last 16.
  __m128i first[8];
  __m128i last[8];
  for (int k = 0; k < 8; ++k) {
    const __m128i digest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + size_t(k) * stride));
    const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(digest, 4), nibble));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(digest, nibble));
    first[k] = _mm_unpacklo_epi8(high, low);  // high nibble first
    last[k] = _mm_unpackhi_epi8(high, low);
  }
  __m128i columns[8];
  __m256i hash = _mm256_set1_epi32(int32_t(kFnvOffsetBasis));
  TransposeRows(first, columns);
  hash = FoldColumns(hash, columns);
  TransposeRows(last, columns);
  hash = FoldColumns(hash, columns);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), hash);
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
  for (; count - done >= 8; done += 8) HashEightAvx2(keys + done * stride, stride, out + done);
  return done;
}

#else

size_t Md5KeyHashWide(const uint8_t*, size_t, size_t, uint32_t*) { return 0; }

#endif

}  // namespace UQ
