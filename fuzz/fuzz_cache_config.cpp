// The cache configuration document ("BB01.data" content) and the trimming
// arithmetic over the values it yields.
//
// Input: a flags byte, 16 bytes of starting values (four 32-bit settings),
// 8 bytes of clock, then the document. Flag bit 0 reads the document through
// a data file instead of from memory.
#include <cmath>
#include <cstring>
#include <string>

#include "cache/cacheconfig.h"
#include "fuzz_support.h"
#include "support/datafile_producer.h"

namespace {

using namespace UQ;

uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Same(const CacheConfig& a, const CacheConfig& b) {
  return a.validDuration == b.validDuration && a.maxSize == b.maxSize && a.reserveRate == b.reserveRate &&
         a.baseValue == b.baseValue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kFixed = 1 + 16 + 8;
  if (size < kFixed) return 0;
  const uint8_t flags = data[0];
  CacheConfig start;
  start.validDuration = GetU32(data + 1);
  start.maxSize = GetU32(data + 5);
  start.reserveRate = GetU32(data + 9);
  start.baseValue = GetU32(data + 13);
  // A clock reading: seconds since 1970, up to a few centuries ahead.
  const int64_t now = int64_t(uint64_t(GetU32(data + 17)) | uint64_t(GetU32(data + 21) & 0x3F) << 32);
  const std::string document(reinterpret_cast<const char*>(data + kFixed), size - kFixed);

  CacheConfig config = start;
  bool read;
  if (flags & 1) {
    static const std::string path = Fuzz::ScratchPath("BB01.data");
    Fuzz::WriteWholeFile(path, Test::EncodeDataFile(Test::DataFileFields(), document));
    read = ReadCacheConfig(Fuzz::LibraryPath(path), &config).ok();
    CacheConfig fromText = start;
    const bool parsed = ParseCacheConfig(document, &fromText).ok();
    UQ_FUZZ_CHECK(read == parsed && Same(config, fromText), "the file and its text read alike");
  } else {
    read = ParseCacheConfig(document, &config).ok();
  }
  if (!read) UQ_FUZZ_CHECK(Same(config, start), "a refused document leaves the configuration alone");

  (void)IsExpired(config.validDuration, config.baseValue, now);
  const double score =
      WorthScore(config.maxSize, uint32_t(now >> 7), config.validDuration, config.baseValue, uint32_t(now));
  UQ_FUZZ_CHECK(!std::isnan(score) && score >= 0, "a worth score is a number, never negative");
  if (config.validDuration == 0) UQ_FUZZ_CHECK(score == 0, "no valid duration, no worth");
  (void)TrimBudget(config.maxSize, config.reserveRate);
  return 0;
}
