// The trimming passes over both tables, apart from reading the configuration,
// so that they can run under any configuration and clock.
#pragma once

#include <cstdint>

#include "cache/cacheconfig.h"
#include "cache/uqavcacheimpl.h"

namespace UQ {

// Drops the entries expired at `now` (seconds since 1970-01-01 UTC), then,
// when the survivors account more than config.maxSize MiB, keeps the best
// scored ones up to the budget and drops the rest. A stamp further ahead
// of `now` than kStampLeadSeconds is first set to `now` (StampAsOf), so that
// the entry ages from then on. Expired entries are erased in place (their
// buckets marked deleted, for the save to squash); a table with nothing to
// drop keeps its buckets as they are. The caller holds the cache lock
// exclusively. kOutOfMemory ("trim the caches") when the ranking list could
// not be allocated: both tables are then exactly as they were. Never throws.
Status TrimTables(UQAvCacheImpl::WhiteTable& white, UQAvCacheImpl::BlackTable& black,
                  const CacheConfig& config, int64_t now);

}  // namespace UQ
