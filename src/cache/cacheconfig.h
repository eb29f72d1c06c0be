// The cache limits the updater delivers in "BB01.data", and the arithmetic
// trimming applies to them: expiry by age and the worth score that orders
// entries for size trimming. Every value is unsigned 32-bit as stored; the
// score and the budget keep the exact wrap-arounds of that arithmetic, so
// configurations that rely on them trim the same entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/status.h"

namespace UQ {

struct CacheConfig {
  uint32_t validDuration = 1;  // days an entry stays valid; also the score's time scale
  uint32_t maxSize = 0;        // MiB the caches may account before size trimming
  uint32_t reserveRate = 0;    // percent of maxSize that size trimming keeps
  uint32_t baseValue = 0;      // hits added to every entry's count in the score
};

// Reads the document in the data file at `path` into `config`. On failure
// `config` is unchanged and the Status tells why: kNotFound when the file
// does not exist or a folder stands at its name (no fault: no configuration
// was delivered), as the one open of the file tells; the data
// file's failure under the step "not a readable data file"; kCorruption
// when the content is empty, the XML does not parse, or "Root" or its
// "CacheExpired" child is missing, the step naming which; kOutOfMemory.
// With "CacheExpired" present, a missing setting keeps the value `config`
// holds. Never throws.
Status ReadCacheConfig(const std::u16string& path, CacheConfig* config);
// The same from the document's text (kCorruption or kOutOfMemory).
Status ParseCacheConfig(const std::string& document, CacheConfig* config);
Status ParseCacheConfig(const char* document, size_t size, CacheConfig* config);

// A setting's text as a decimal number: the leading ASCII digits accumulated
// in 64 bits, of which the low 32 are kept; 0 when the text does not begin
// with a digit (no sign, no blanks). Digits are the same bytes in every ANSI
// code page and none of them is a trail byte, so the raw text is read as is.
// A null text reads as 0.
uint32_t ReadDecimalSetting(const char* text, size_t length);

// True when more than `validDays` whole days lie between `timeStamp` and
// `now` (seconds since 1970-01-01 UTC). A time stamp ahead of `now` has not
// expired; trimming restamps one further ahead than kStampLeadSeconds to
// `now` first (StampAsOf), so that it ages from then on.
bool IsExpired(uint32_t validDays, uint32_t timeStamp, int64_t now);
bool IsExpired(uint32_t validDays, uint32_t timeStamp);

// The worth of a surviving entry: hitCount + baseValue for a time stamp not in
// the future; a little more for one at most kStampLeadSeconds ahead of the
// clock, in proportion (a stamp further ahead counts as `now32`, StampAsOf);
// 0 when validDuration is 0. `now32` is the low 32 bits of the current time.
double WorthScore(uint32_t hitCount, uint32_t timeStamp, uint32_t validDuration, uint32_t baseValue,
                  uint32_t now32);

// Bytes size trimming keeps: maxSize MiB (wrapping in 32 bits, as stored
// configurations expect) times reserveRate percent, truncated.
uint64_t TrimBudget(uint32_t maxSize, uint32_t reserveRate);

}  // namespace UQ
