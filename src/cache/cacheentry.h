// Keys and entries of the scan-result cache. Entry layouts are part of the
// cache file format: every field is a fixed-width integer and the files store
// them little-endian whatever the build.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace UQ {

// The 16 raw bytes of an MD5 digest. All zero is the tables' deleted key and
// is never stored.
struct Md5Key {
  uint8_t bytes[16];

  static Md5Key FromDigest(const uint8_t* digest) {
    Md5Key key;
    std::memcpy(key.bytes, digest, sizeof(key.bytes));
    return key;
  }
  static Md5Key Zero() { return Md5Key{}; }
  // Inline, as the comparison below: every probe of a lookup makes one.
  bool IsZero() const {
    uint64_t words[2];
    std::memcpy(words, bytes, sizeof(words));
    return (words[0] | words[1]) == 0;
  }
};

// The 16 bytes compared as two 64-bit words.
struct Md5KeyEqual {
  bool operator()(const Md5Key& a, const Md5Key& b) const {
    uint64_t x[2];
    uint64_t y[2];
    std::memcpy(x, a.bytes, sizeof(x));
    std::memcpy(y, b.bytes, sizeof(y));
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
  }
};

// 32-bit FNV-1a over the UTF-16LE bytes of the digest's lower-case hex text,
// computed from the digest without building the text.
struct Md5KeyHash {
  size_t operator()(const Md5Key& key) const { return Md5KeyHashValue(key); }
  static uint32_t Md5KeyHashValue(const Md5Key& key);
  // Md5KeyHashValue of `count` keys at once, the i-th key being the 16 bytes
  // at keys + i * stride. The hashes are computed side by side, so that
  // their multiplications overlap instead of waiting on each other.
  static void Md5KeyHashValues(const uint8_t* keys, size_t stride, size_t count, uint32_t* out);
};

// The digest as 32 lower-case hex characters, high nibble first.
std::u16string Md5ToHex(const uint8_t* digest);

// The same text in a fixed, zero-terminated buffer: no allocation, so an
// error path can hand it to the logger without paying for a string when the
// record is then filtered out.
struct Md5HexText {
  char16_t text[33];
};
Md5HexText Md5ToHexText(const uint8_t* digest);

// A 32-bit entry field that one operation writes while others read the same
// entry under a shared hold of the cache lock (scan lookups count and stamp
// hits, a store widens an entry's types in place): every access is a
// relaxed atomic one, so a concurrent change is never lost and a read is
// never torn. Copies read the value once (the tables copy entries only under
// the exclusive hold, when nobody changes them). There is no conversion to
// or from uint32_t: each access is spelt Load(), Store(), Add() or Or(), so
// it shows where it is made.
class AtomicField {
 public:
  AtomicField() noexcept : value_(0) {}
  explicit AtomicField(uint32_t value) noexcept : value_(value) {}
  AtomicField(const AtomicField& other) noexcept : value_(other.Load()) {}
  AtomicField& operator=(const AtomicField& other) noexcept {
    Store(other.Load());
    return *this;
  }

  // Relaxed unless the caller needs an order (see EntryVersions).
  uint32_t Load(std::memory_order order = std::memory_order_relaxed) const noexcept {
    return value_.load(order);
  }
  void Store(uint32_t value) noexcept { value_.store(value, std::memory_order_relaxed); }
  // One indivisible read-modify-write, wrapping at 2^32 as the plain field did.
  void Add(uint32_t n) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  // One indivisible read-modify-write that sets the bits of `bits`.
  void Or(uint32_t bits, std::memory_order order = std::memory_order_relaxed) noexcept {
    value_.fetch_or(bits, order);
  }
  // Stores `value` unless the value held lies ahead of it by 1 to `lead`
  // (unsigned), as one indivisible compare-and-write: a store that races
  // with another of a value up to `lead` greater leaves the greater one,
  // whichever order they land in. A value already held is not written, so
  // the line stays shared among the cores that read it.
  void StoreUnlessAheadWithin(uint32_t value, uint32_t lead) noexcept {
    uint32_t held = value_.load(std::memory_order_relaxed);
    while (held != value && !(held > value && held - value <= lead) &&
           !value_.compare_exchange_weak(held, value, std::memory_order_relaxed)) {
    }
  }

 private:
  std::atomic<uint32_t> value_;
};
static_assert(sizeof(AtomicField) == 4, "an atomic field keeps the entry's layout");

// Head shared by both entry kinds. All three fields may change under a
// shared hold: the hit fields by scan lookups, `types` by a store that
// widens it in place (which may also rewrite a black entry's verdicts, see
// EntryVersions). Every other change needs the exclusive hold.
struct CacheEntry {
  AtomicField types;     // ScanType bits the entry holds a result for
  AtomicField hitCount;  // 1 at creation, raised by scan hits
  // Low 32 bits of seconds since 1970-01-01 UTC, set to the clock by each
  // scan hit (StampHit).
  AtomicField lastHitTime;
};

// Seconds a last-hit stamp may lie ahead of the clock and still count as it
// is. Two hits that race read the clock a moment apart and may store in
// either order: the later stamp must not give way to the earlier. A stamp
// further ahead came from a clock that has since been set back.
constexpr uint32_t kStampLeadSeconds = 2;

// Stamps a scan hit at `now`: the stamp becomes `now`, unless it lies ahead
// of it by at most kStampLeadSeconds (a racing hit's), which stays. Lock-free:
// hits on the same entry may stamp it at once under a shared hold.
inline void StampHit(CacheEntry& entry, uint32_t now) noexcept {
  entry.lastHitTime.StoreUnlessAheadWithin(now, kStampLeadSeconds);
}

// A stamp as trimming, the choice of what fits in one file and the save take
// it at `now`: itself, unless it lies more than kStampLeadSeconds ahead of
// `now`, then `now`. So an entry stamped under a clock since set back ages
// from the time the clock was corrected, instead of staying young for good.
inline uint32_t StampAsOf(uint32_t stamp, uint32_t now) noexcept {
  return stamp > now && stamp - now > kStampLeadSeconds ? now : stamp;
}

struct WhiteCacheEntry : CacheEntry {};

struct BlackCacheEntry : CacheEntry {
  uint16_t type2Category;
  uint16_t type2Level;
  char type2Name[32];
  uint16_t type1Category;
  uint16_t type1Level;
  char type1Name[32];
};

static_assert(sizeof(WhiteCacheEntry) == 12, "white entry is 12 bytes");
static_assert(sizeof(BlackCacheEntry) == 84, "black entry is 84 bytes");

// The 28-byte header of a cache file, also kept in memory by the cache.
struct CacheFileHeader {
  uint8_t magic[4];        // "wcva" or "bcva"
  uint32_t version;        // must be 0
  uint32_t bodyLength;     // bytes after the header, 1 to 52,428,800
  uint32_t bodyCrc;        // CRC-32 of the body
  uint32_t hotVersion;     // "BE01.data" version last merged
  uint32_t changeVersion;  // "BD01.data" version last merged
  uint32_t reserved;       // carried over, not interpreted
};
static_assert(sizeof(CacheFileHeader) == 28, "cache file header is 28 bytes");

}  // namespace UQ
