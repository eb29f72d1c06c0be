// What the checks of a cache file found: which check failed, the value the
// file holds there and the value, or the bounds, the check requires. The
// loader's refusal takes its step from it (so its log records name the
// check), and the file tools report the values. Made, copied and returned
// without allocating; never throws.
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace UQ {

// Each check of a cache file, in the order the reader makes them: every
// check before the one that failed passed. The comment of each says what
// `found`, `expected`, `lowest` and `at` hold; a field it does not name is 0.
enum class CacheFileCheckId : uint8_t {
  kPassed = 0,
  // The header. found: the header's bytes there; expected: 28. Fewer than
  // 8 are judged before the magic, the rest after the version.
  kHeaderCutShort,
  kMagic,             // found: the first 4 bytes, read little-endian (byte 0 lowest)
  kFormatVersion,     // found: the version; expected: 0
  kHeaderIncomplete,  // as kHeaderCutShort, for 8 to 27 bytes
  kBodyLength,        // found: the body length; lowest: 1; expected: the largest allowed
  kFileSize,          // found: the bytes after the header; expected: the body length
  kBodyCrc,           // found: the body's CRC-32; expected: the header's
  kKind,  // found, expected: the CacheFileKind of the file (kNoCacheFileKind: none) and of the table
  // The body's table, in the order the table reader judges it.
  kTableMagic,      // found: the table's magic; expected: the one it must be
  kBucketCount,     // found: a bucket count that is not a power of two
  kTableLoad,       // found: the items; expected: the most the bucket count may hold
  kTableLength,     // found: the body length; expected: the length the counts make
  kGroupCount,      // at: the group; found: its count; expected: its bitmap's population
  kBucketPastEnd,   // at: the group; expected: the bucket count
  kItemCount,       // found: the items the groups count; expected: the items
  kZeroKey,         // an all-zero key
  kKeyUnreachable,  // at: the key's bucket; an empty bucket lies on its probe path
  kKeyTwice,        // at: the key's bucket; the same key lies earlier on its path
  kProbeSteps,      // expected: the probe steps all keys may take together
  kTableOther,      // the table's bytes end early or cannot be read
};

// What kKind finds for a magic that names no kind.
constexpr uint64_t kNoCacheFileKind = 2;

struct CacheFileCheck {
  CacheFileCheckId id = CacheFileCheckId::kPassed;
  uint64_t found = 0;
  uint64_t expected = 0;  // the value required, or a range's upper bound
  uint64_t lowest = 0;    // a range's lower bound
  uint64_t at = 0;        // the group or bucket a table check concerns

  static CacheFileCheck Failed(CacheFileCheckId id, uint64_t found = 0, uint64_t expected = 0) {
    CacheFileCheck check;
    check.id = id;
    check.found = found;
    check.expected = expected;
    return check;
  }

  bool passed() const { return id == CacheFileCheckId::kPassed; }
  // The step a refusal for this check names ("no cache file magic", "body
  // fails the table checks"): a static text; null when the check passed.
  const char16_t* step() const { return StepOf(id); }
  // Ok when passed, else kCorruption with step().
  Status ToStatus() const { return passed() ? Status::Ok() : Status::Corruption(step()); }

  static const char16_t* StepOf(CacheFileCheckId id);
};

}  // namespace UQ
