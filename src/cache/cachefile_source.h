// Where a cache file body's bytes come from while a table is built from
// them: memory, or the file itself as it is read. Internal to the cache file
// code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cache/uqavcacheimpl.h"
#include "platform/status.h"

namespace UQ {
namespace CacheBody {

// The body's bytes in order, a window at a time.
class Source {
 public:
  // The next `n` bytes side by side (n at most kMaxPeek), not yet consumed;
  // valid until the next call. Null when the body ends first or a read
  // failed.
  virtual const uint8_t* Peek(size_t n) = 0;
  // Passes over `n` bytes that Peek has made available.
  virtual void Consume(size_t n) = 0;

  static constexpr size_t kMaxPeek = 64 * 1024;

 protected:
  ~Source() = default;
};

// Builds `table`, which is fresh and empty, from the `length` bytes of a body
// in one pass: each bucket group is checked as ValidateCacheBody checks it,
// one key hash per item, and decoded straight into the table's groups. A
// key whose probe path runs past its own bucket (it wraps around the end of
// the table) is checked once every group is in place. Refused: "body fails
// the table checks" (also when the source fails: it knows why), or out of
// memory; `table` may then only be destroyed. Never throws.
Status BuildTable(Source* source, size_t length, UQAvCacheImpl::WhiteTable* table);
Status BuildTable(Source* source, size_t length, UQAvCacheImpl::BlackTable* table);

}  // namespace CacheBody
}  // namespace UQ
