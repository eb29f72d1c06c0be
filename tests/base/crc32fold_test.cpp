#include "base/crc32fold.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/crc32tables.h"
#include "base/uqhashcalc.h"

#if defined(UQ_TEST_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace UQ {
namespace {

// zlib's CRC-32 where the tests are built with it, else the bit-at-a-time
// model: the values every routine must give.
uint32_t ExpectedCrc32(const uint8_t* p, size_t n) {
#if defined(UQ_TEST_HAVE_ZLIB)
  return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
#else
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
#endif
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

class Crc32FoldingTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!Crc32FoldingAvailable()) GTEST_SKIP() << "this processor has no carry-less multiply";
  }
};

// Every length up to several folds of four lanes (the thresholds at 64,
// 128 and 256 bytes and the 16-byte steps between), at each of the
// sixteen alignments, and a large block that takes the main loop for long:
// the 128-bit form, and the form the processor gets (256-bit where it has
// the wide multiply).
TEST_F(Crc32FoldingTest, EveryLengthAndAlignment_MatchesStandardCrc32) {
  const std::vector<uint8_t> data = RandomBytes((1 << 20) + 16, 11);
  for (const auto update : {&Crc32UpdateFoldingNarrow, &Crc32UpdateFolding}) {
    for (size_t align = 0; align < 16; ++align) {
      const uint8_t* p = data.data() + align;
      for (size_t n = 0; n <= 600; ++n) {
        ASSERT_EQ(~update(0xFFFFFFFFu, p, uint32_t(n)), ExpectedCrc32(p, n))
            << "align " << align << " length " << n << (update == &Crc32UpdateFolding ? ", wide" : "");
      }
      const size_t large = data.size() - 16 - align;
      EXPECT_EQ(~update(0xFFFFFFFFu, p, uint32_t(large)), ExpectedCrc32(p, large)) << "align " << align;
    }
  }
}

// The running value carries over: pieces of any length give the value of
// the whole, and special bytes (all zero, all one) fold as any others.
TEST_F(Crc32FoldingTest, RunningValueAcrossPiecesAndUniformBytes_MatchesWhole) {
  std::vector<std::vector<uint8_t>> inputs = {RandomBytes(5000, 12), std::vector<uint8_t>(5000, 0),
                                              std::vector<uint8_t>(5000, 0xFF)};
  for (const std::vector<uint8_t>& data : inputs) {
    const uint32_t whole = ExpectedCrc32(data.data(), data.size());
    for (size_t step : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(200), size_t(4096)}) {
      uint32_t running = 0xFFFFFFFFu;
      for (size_t at = 0; at < data.size(); at += step) {
        const size_t take = std::min(step, data.size() - at);
        running = Crc32UpdateFolding(running, data.data() + at, uint32_t(take));
      }
      EXPECT_EQ(~running, whole) << "pieces of " << step << ", first byte " << int(data[0]);
    }
  }
}

// The calculator takes the folding routine here, and gives the same values.
TEST_F(Crc32FoldingTest, Calculator_UsesFoldingAndMatches) {
  EXPECT_TRUE(UQHashCalcCrc32::UsesFolding());
  const std::vector<uint8_t> data = RandomBytes(100000, 13);
  EXPECT_EQ(UQHashCalcCrc32::Compute(data.data(), uint32_t(data.size())),
            ExpectedCrc32(data.data(), data.size()));
}

}  // namespace
}  // namespace UQ
