#include "base/uqhashcalc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/crc32tables.h"

namespace UQ {
namespace {

// Bit-at-a-time CRC-32 of the reflected polynomial: the model every routine must match.
uint32_t ReferenceCrc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

std::u16string HashText(UQHashCalc& calc) {
  std::u16string text;
  calc.GetHashString(text);
  return text;
}

TEST(UQHashCalcCrc32Test, KnownVectors_GiveStandardCrc32) {
  struct Case {
    const char* text;
    uint32_t crc;
    const char16_t* hex;
  };
  const Case cases[] = {
      {"", 0x00000000u, u"00000000"},
      {"abc", 0x352441C2u, u"352441C2"},
      {"123456789", 0xCBF43926u, u"CBF43926"},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u, u"414FA339"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    UQHashCalcCrc32 calc;
    calc.Update(c.text, static_cast<uint32_t>(std::strlen(c.text)));
    calc.Final();
    EXPECT_EQ(calc.Value(), c.crc);
    EXPECT_EQ(HashText(calc), c.hex);
    EXPECT_EQ(UQHashCalcCrc32::Compute(c.text, static_cast<uint32_t>(std::strlen(c.text))), c.crc);
  }
}

TEST(UQHashCalcCrc32Test, GetHash_StoresLittleEndianOrRefusesSmallBuffer) {
  UQHashCalcCrc32 calc;
  calc.Update("abc", 3);
  calc.Final();

  uint8_t small[3] = {0xEE, 0xEE, 0xEE};
  EXPECT_EQ(calc.GetHash(small, sizeof(small)).code(), Status::Code::kFailed);
  EXPECT_EQ(std::vector<uint8_t>(small, small + 3), std::vector<uint8_t>(3, 0xEE));
  EXPECT_EQ(calc.GetHash(nullptr, 4).code(), Status::Code::kFailed);

  uint8_t out[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_TRUE(calc.GetHash(out, sizeof(out)).ok());
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0xC2, 0x41, 0x24, 0x35, 0xEE}));
}

TEST(UQHashCalcCrc32Test, BeforeFinal_ReportsRunningValueUninverted) {
  UQHashCalcCrc32 calc;
  EXPECT_EQ(HashText(calc), u"FFFFFFFF");
  calc.Update("abc", 3);
  EXPECT_EQ(calc.Value(), ~0x352441C2u);
}

TEST(UQHashCalcCrc32Test, InitAfterFinal_StartsNewComputation) {
  UQHashCalcCrc32 calc;
  calc.Update("xyz", 3);
  calc.Final();
  calc.Init();
  EXPECT_EQ(calc.Value(), 0xFFFFFFFFu);
  calc.Update("abc", 3);
  calc.Final();
  EXPECT_EQ(calc.Value(), 0x352441C2u);
}

// Blocks shorter and longer than one 16-byte run, at each of the eight
// alignments, in one call, byte by byte, and in uneven pieces.
TEST(UQHashCalcCrc32Test, Update_AnySplitAndAlignment_GivesSameValue) {
  const std::vector<uint8_t> data = RandomBytes(4096 + 8, 1);
  for (size_t align = 0; align < 8; ++align) {
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(15), size_t(16), size_t(17), size_t(31),
                     size_t(100), size_t(4096)}) {
      SCOPED_TRACE(testing::Message() << "align " << align << " length " << n);
      const uint8_t* p = data.data() + align;
      const uint32_t expected = ReferenceCrc32(p, n);

      UQHashCalcCrc32 whole;
      whole.Update(p, static_cast<uint32_t>(n));
      whole.Final();
      EXPECT_EQ(whole.Value(), expected);

      UQHashCalcCrc32 bytewise;
      for (size_t i = 0; i < n; ++i) bytewise.Update(p + i, 1);
      bytewise.Final();
      EXPECT_EQ(bytewise.Value(), expected);

      UQHashCalcCrc32 pieces;
      for (size_t i = 0, step = 1; i < n; i += step, step = step * 3 % 37 + 1) {
        pieces.Update(p + i, static_cast<uint32_t>(std::min(step, n - i)));
      }
      pieces.Final();
      EXPECT_EQ(pieces.Value(), expected);
    }
  }
}

TEST(Crc32RoutinesTest, BothRoutines_MatchReferenceAtEveryAlignmentAndLength) {
  const std::vector<uint8_t> data = RandomBytes(1 << 20, 2);
  for (size_t align = 0; align < 8; ++align) {
    for (size_t n = 0; n <= 100; ++n) {
      const uint8_t* p = data.data() + align;
      const uint32_t expected = ReferenceCrc32(p, n);
      ASSERT_EQ(~Crc32UpdateSlice8(0xFFFFFFFFu, p, uint32_t(n)), expected) << "align " << align << " n " << n;
      ASSERT_EQ(~Crc32UpdateSlice4(0xFFFFFFFFu, p, uint32_t(n)), expected) << "align " << align << " n " << n;
    }
    const size_t large = data.size() - 8;
    const uint32_t expected = ReferenceCrc32(data.data() + align, large);
    EXPECT_EQ(~Crc32UpdateSlice8(0xFFFFFFFFu, data.data() + align, uint32_t(large)), expected);
    EXPECT_EQ(~Crc32UpdateSlice4(0xFFFFFFFFu, data.data() + align, uint32_t(large)), expected);
  }
}

TEST(Crc32TablesTest, Tables_FollowTheirRecurrence) {
  const uint32_t* e = SharedCrc32Tables().entries;
  EXPECT_EQ(e[0], 0u);
  EXPECT_EQ(e[1], 0x77073096u);
  EXPECT_EQ(e[255], 0x2D02EF8Du);
  for (uint32_t k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t prev = e[256 * (k - 1) + i];
      ASSERT_EQ(e[256 * k + i], (prev >> 8) ^ e[prev & 0xFF]) << "table " << k << " entry " << i;
    }
  }
}

TEST(Crc32TablesTest, IsInOrderProcessor_FollowsVendorTable) {
  struct Case {
    bool hasCpuid;
    const char* vendor;
    uint32_t family, model;
    bool inOrder;
  };
  const Case cases[] = {
      {false, "GenuineIntel", 6, 0x3A, true},  // no identification instruction
      {true, "UnknownVendor", 6, 0x3A, true},
      {true, "", 0, 0, true},
      {true, "GenuineIntel", 5, 0x3A, true},
      {true, "GenuineIntel", 6, 0x1C, true},
      {true, "GenuineIntel", 6, 0x1B, false},
      {true, "GenuineIntel", 6, 0x1D, false},
      {true, "GenuineIntel", 15, 0x1C, false},
      {true, "AuthenticAMD", 4, 0x00, true},
      {true, "AuthenticAMD", 5, 0x05, true},
      {true, "AuthenticAMD", 5, 0x06, false},
      {true, "AuthenticAMD", 5, 0x0A, true},
      {true, "AuthenticAMD", 5, 0x0B, false},
      {true, "AuthenticAMD", 0x17, 0x0A, false},
      {true, "CentaurHauls", 5, 0x0F, true},
      {true, "CentaurHauls", 6, 0x0E, true},
      {true, "CentaurHauls", 6, 0x0F, false},
      {true, "CentaurHauls", 7, 0x00, false},
      {true, "genuineintel", 6, 0x3A, true},  // vendor texts are compared exactly
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsInOrderProcessor(c.hasCpuid, c.vendor, c.family, c.model), c.inOrder)
        << c.hasCpuid << " " << c.vendor << " family " << c.family << " model " << c.model;
  }
}

// Runs in a fresh process, so the threads race to build the tables first.
TEST(UQHashCalcCrc32Test, Construct_ConcurrentFirstUse_EveryThreadComputesCorrectly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::vector<uint8_t> data = RandomBytes(64 * 1024, 3);
        const uint32_t expected = ReferenceCrc32(data.data(), data.size());
        std::vector<std::thread> threads;
        std::vector<int> ok(16, 0);
        for (size_t t = 0; t < ok.size(); ++t) {
          threads.emplace_back([&, t] {
            UQHashCalcCrc32 calc;
            calc.Update(data.data(), static_cast<uint32_t>(data.size()));
            calc.Final();
            ok[t] = calc.Value() == expected;
          });
        }
        for (auto& th : threads) th.join();
        for (int v : ok) {
          if (!v) std::_Exit(1);
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace UQ
