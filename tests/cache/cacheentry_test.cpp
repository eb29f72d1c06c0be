#include "cache/cacheentry.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/fake_scan_file_info.h"

namespace UQ {
namespace {

using UQ::Test::DigestFromHex;

// The hash written the long way: FNV-1a over the UTF-16LE bytes of the text.
uint32_t ReferenceHash(const std::u16string& text) {
  uint32_t hash = 0x811C9DC5u;
  for (char16_t c : text) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)};
    for (uint8_t b : bytes) {
      hash ^= b;
      hash *= 0x01000193u;
    }
  }
  return hash;
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(Md5KeyHash, EqualsFnv1aOfLowerCaseHexText) {
  const char* const kDigests[] = {
      "00000000000000000000000000000001", "0123456789abcdef0123456789abcdef",
      "ffffffffffffffffffffffffffffffff", "d41d8cd98f00b204e9800998ecf8427e",
      "A0B1C2D3E4F5061728394A5B6C7D8E9F",
  };
  for (const char* hex : kDigests) {
    SCOPED_TRACE(hex);
    const UQ::Test::Digest d = DigestFromHex(hex);
    const std::u16string text = Md5ToHex(d.data());
    std::string lower(hex);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Narrow(text), lower);
    EXPECT_EQ(Md5KeyHash::Md5KeyHashValue(Md5Key::FromDigest(d.data())), ReferenceHash(text));
    EXPECT_EQ(Md5KeyHash()(Md5Key::FromDigest(d.data())), ReferenceHash(text));
  }
}

TEST(Md5KeyHash, ManyAtOnce_EqualOneByOne) {
  // Keys 20 bytes apart, in runs that fill the side-by-side lanes (and the
  // groups of lanes in flight together) partly, exactly and more than once.
  std::string keys;
  for (int i = 0; i < 75; ++i) {
    const UQ::Test::Digest d = UQ::Test::DigestFromNumber(uint64_t(i), 0xab);
    keys.append(reinterpret_cast<const char*>(d.data()), 16);
    keys.append(4, char(i));
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(keys.data());
  for (size_t count : {0, 1, 7, 8, 9, 16, 17, 31, 32, 33, 40, 64, 74}) {
    std::vector<uint32_t> hashes(count + 1, 0xDEADu);
    Md5KeyHash::Md5KeyHashValues(bytes, 20, count, hashes.data());
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(hashes[i], Md5KeyHash::Md5KeyHashValue(Md5Key::FromDigest(bytes + 20 * i)))
          << count << " " << i;
    }
    EXPECT_EQ(hashes[count], 0xDEADu);  // nothing written past `count`
  }
}

TEST(Md5KeyHash, MatchesPinnedValues) {
  // Values computed outside this code base, so that the reference above
  // cannot drift together with the implementation.
  struct Case {
    const char* hex;
    uint32_t hash;
  };
  const Case kCases[] = {{"d41d8cd98f00b204e9800998ecf8427e", 0xF8B8364Cu},
                         {"00000000000000000000000000000001", 0xB38E305Cu}};
  for (const Case& c : kCases) {
    const UQ::Test::Digest d = DigestFromHex(c.hex);
    EXPECT_EQ(Md5KeyHash::Md5KeyHashValue(Md5Key::FromDigest(d.data())), c.hash) << c.hex;
  }
}

TEST(Md5KeyEqual, ComparesAllSixteenBytes) {
  const UQ::Test::Digest base = DigestFromHex("0123456789abcdef0123456789abcdef");
  const Md5Key a = Md5Key::FromDigest(base.data());
  EXPECT_TRUE(Md5KeyEqual()(a, a));
  for (int i = 0; i < 16; ++i) {
    UQ::Test::Digest other = base;
    other[i] ^= 0x80;
    EXPECT_FALSE(Md5KeyEqual()(a, Md5Key::FromDigest(other.data()))) << "byte " << i;
  }
}

TEST(Md5Key, IsZeroOnlyForSixteenZeroBytes) {
  EXPECT_TRUE(Md5Key::Zero().IsZero());
  for (int i = 0; i < 16; ++i) {
    Md5Key key = Md5Key::Zero();
    key.bytes[i] = 1;
    EXPECT_FALSE(key.IsZero()) << "byte " << i;
  }
}

TEST(Md5ToHexText, IsTerminatedAndMatchesString) {
  const UQ::Test::Digest d = DigestFromHex("00ff10ef20de30cd40bc50ab609a7089");
  const Md5HexText hex = Md5ToHexText(d.data());
  EXPECT_EQ(hex.text[32], u'\0');
  EXPECT_EQ(std::u16string(hex.text), u"00ff10ef20de30cd40bc50ab609a7089");
}

// A hit stamps the entry now; only a stamp at most kStampLeadSeconds ahead
// (a racing hit's) stays. Trimming, the file choice and the save read a
// stamp the same way (StampAsOf), so both agree on every case.
TEST(HitStamp, HitStampsNow_UnlessHeldAtMostTheLeadAhead) {
  constexpr uint32_t kNow = 1700000000;
  constexpr uint32_t kDay = 86400;
  const struct {
    uint32_t held, result;
  } kCases[] = {
      {kNow - 100, kNow},
      {0, kNow},
      {kNow, kNow},
      {kNow + 1, kNow + 1},
      {kNow + kStampLeadSeconds, kNow + kStampLeadSeconds},
      {kNow + kStampLeadSeconds + 1, kNow},
      {kNow + 10 * kDay, kNow},
      {0xFFFFFFFFu, kNow},
  };
  for (const auto& c : kCases) {
    CacheEntry entry;
    entry.lastHitTime.Store(c.held);
    StampHit(entry, kNow);
    EXPECT_EQ(entry.lastHitTime.Load(), c.result) << c.held;
    EXPECT_EQ(StampAsOf(c.held, kNow), c.held < kNow ? c.held : c.result) << c.held;
  }
}

// Threads store stamps of a window no wider than the lead, in every order,
// onto a stamp years ahead: whatever the order the stores land in, the
// stamp far ahead goes and the greatest of the window stays.
TEST(AtomicField, StoreUnlessAheadWithin_RacingStoresInTheWindow_LeaveTheGreatest) {
  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kPerThread = 20000;
  constexpr uint32_t kBase = 1700000000;
  AtomicField field(kBase + 400u * 86400u);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&field, t] {
      for (uint32_t i = 0; i < kPerThread; ++i) {
        field.StoreUnlessAheadWithin(kBase + (i + t) % (kStampLeadSeconds + 1), kStampLeadSeconds);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(field.Load(), kBase + kStampLeadSeconds);
}

}  // namespace
}  // namespace UQ
