// The body read ahead on a helper thread: the bytes, the key hashes and the
// CRC it hands over must be those of the file, however the reading thread
// walks through it and wherever it stops.
#include "cache/uqcachefile_readahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/uqhashcalc.h"
#include "cache/uqcacheentry.h"
#include "platform/uqplatform.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using CacheBody::ReadAheadSource;
using Test::Sandbox;

// A body laid out as a table's: counts for `buckets` buckets and `items`
// items, a metadata byte string per group, then the items of `stride`
// bytes with random keys. Only the layout counts here, not the checks.
std::string BodyOf(uint32_t buckets, uint32_t items, size_t stride, uint32_t seed) {
  std::mt19937 random(seed);
  const size_t groups = (buckets - 1) / 48 + 1;
  std::string body(12 + groups * 8 + size_t(items) * stride, '\0');
  const uint32_t counts[3] = {CacheBody::kTableMagic, buckets, items};
  for (int i = 0; i < 3; ++i) {
    for (int b = 0; b < 4; ++b) body[size_t(4 * i + b)] = char(counts[i] >> (24 - 8 * b));
  }
  for (size_t i = 12; i < body.size(); ++i) body[i] = char(random());
  return body;
}

struct OpenBody {
  Sandbox sandbox;
  Platform::File file;
  explicit OpenBody(const std::string& body) {
    sandbox.WriteFile("body", body);
    EXPECT_TRUE(file.Open(sandbox.WinPath("body"), Platform::kAccessRead, Platform::kShareRead,
                          Platform::kOpenExisting, 0));
  }
};

// Walks the body as the table builder does: the counts, the metadata a
// group at a time, then runs of up to 512 items, each run's hashes asked for
// right after its Peek; every byte and hash compared with the body's own.
// A reader that hashes every chunk hands over every run's hashes; one that
// leaves a chunk the walk waits for to the walk hands over only right ones.
TEST(ReadAheadSourceTest, BytesAndKeyHashes_AreTheBodysAcrossChunkEnds) {
  const struct {
    uint32_t buckets;
    uint32_t items;
    size_t stride;
  } cases[] = {
      {1u << 17, 100000, 28},  // 2.8 MB: more chunks than the reader holds, keys across chunk ends
      {1u << 14, 12000, 100},
      {64, 3, 28},  // one short chunk
  };
  for (const auto& c : cases) {
    for (bool hashAlways : {true, false}) {
      SCOPED_TRACE(testing::Message() << "stride " << c.stride << (hashAlways ? ", every chunk hashed" : ""));
      const std::string body = BodyOf(c.buckets, c.items, c.stride, c.items);
      const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
      OpenBody open(body);
      ReadAheadSource source(&open.file, uint32_t(body.size()), c.stride, hashAlways);
      ASSERT_TRUE(source.Start());

      size_t at = 0;
      const size_t groups = (c.buckets - 1) / 48 + 1;
      for (size_t step = 0; step < 1 + groups; ++step) {
        const size_t n = step == 0 ? 12 : 8;
        const uint8_t* p = source.Peek(n);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(std::memcmp(p, bytes + at, n), 0) << "at " << at;
        source.Consume(n);
        at += n;
      }
      std::vector<uint32_t> got(512), want(512);
      for (uint32_t first = 0; first < c.items; first += 512) {
        const uint32_t count = std::min<uint32_t>(512, c.items - first);
        const uint8_t* run = source.Peek(count * c.stride);
        ASSERT_NE(run, nullptr);
        ASSERT_EQ(std::memcmp(run, bytes + at, count * c.stride), 0) << "at " << at;
        const bool handed = source.KeyHashes(first, count, got.data());
        ASSERT_TRUE(handed || !hashAlways);
        Md5KeyHash::Md5KeyHashValues(bytes + at, c.stride, count, want.data());
        if (handed) {
          ASSERT_EQ(got, want) << "run from item " << first;
        }
        source.Consume(count * c.stride);
        at += count * c.stride;
      }
      EXPECT_EQ(source.Peek(1), nullptr);  // the body ends
      ASSERT_TRUE(source.Drain());
      EXPECT_EQ(source.crc(), UQHashCalcCrc32::Compute(body.data(), uint32_t(body.size())));
    }
  }
}

// A builder that stops early (a refused body) still gets the CRC of the
// whole body from Drain; a source dropped without Drain stops its reader.
// A body whose counts do not add up to its length gets no hashes: the
// builder hashes itself.
TEST(ReadAheadSourceTest, StoppedEarly_DrainGivesTheWholeCrc_AndDroppingStopsTheReader) {
  const std::string body = BodyOf(1u << 17, 100000, 28, 7);
  for (bool drain : {true, false}) {
    OpenBody open(body);
    ReadAheadSource source(&open.file, uint32_t(body.size()), 28);
    ASSERT_TRUE(source.Start());
    ASSERT_NE(source.Peek(12), nullptr);
    if (drain) {
      ASSERT_TRUE(source.Drain());
      EXPECT_EQ(source.crc(), UQHashCalcCrc32::Compute(body.data(), uint32_t(body.size())));
    }
  }

  const std::string uneven = body + '\0';  // one byte more than the counts say
  OpenBody open(uneven);
  ReadAheadSource source(&open.file, uint32_t(uneven.size()), 28);
  ASSERT_TRUE(source.Start());
  ASSERT_NE(source.Peek(64 * 1024), nullptr);
  uint32_t hash = 0;
  EXPECT_FALSE(source.KeyHashes(0, 1, &hash));
  ASSERT_TRUE(source.Drain());
  EXPECT_EQ(source.crc(), UQHashCalcCrc32::Compute(uneven.data(), uint32_t(uneven.size())));
}

}  // namespace
}  // namespace UQ
