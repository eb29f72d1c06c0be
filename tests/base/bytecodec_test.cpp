#include "base/bytecodec.h"

#include <gtest/gtest.h>

namespace UQ {
namespace {

// Stored files are read on machines of either byte order: the bytes, not the
// host's memory layout, are the contract.
TEST(ByteCodecTest, StoresLowByteFirstAndReadsBack) {
  uint8_t bytes[8] = {};
  PutU16(bytes, 0xA1B2);
  EXPECT_EQ(bytes[0], 0xB2);
  EXPECT_EQ(bytes[1], 0xA1);
  EXPECT_EQ(GetU16(bytes), 0xA1B2);

  PutU32(bytes, 0x80C1D2E3u);
  const uint8_t little32[] = {0xE3, 0xD2, 0xC1, 0x80};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], little32[i]) << i;
  EXPECT_EQ(GetU32(bytes), 0x80C1D2E3u);  // the top bit survives: no sign extension
  EXPECT_EQ(GetU32BigEndian(bytes), 0xE3D2C180u);

  PutU64(bytes, 0x8877665544332211ull);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], 0x11 * (i + 1)) << i;
  EXPECT_EQ(GetU64(bytes), 0x8877665544332211ull);
}

}  // namespace
}  // namespace UQ
