// Where a cache file body's bytes come from while a table is built from
// them: memory, or the file itself as it is read. Internal to the cache file
// code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/uqstatus.h"
#include "cache/uqavcacheimpl.h"
#include "platform/uqplatform.h"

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

  // The hashes (Md5KeyHash) of the keys of items first ... first + count -
  // 1, counted among all the body's items, whose bytes the last Peek made
  // available, when the source computed them as it read; false when it did
  // not, and the caller computes them.
  virtual bool KeyHashes(uint32_t first, uint32_t count, uint32_t* out) {
    static_cast<void>(first);
    static_cast<void>(count);
    static_cast<void>(out);
    return false;
  }

  static constexpr size_t kMaxPeek = 64 * 1024;

 protected:
  ~Source() = default;
};

// A source that reads the body from its file. Whatever the table made of
// the body, what is left of it is still read, for its CRC.
class BodyReader : public Source {
 public:
  // Reads what is left of the body. The failure of a read, if one failed.
  virtual Status Drain() = 0;
  // The CRC-32 of the whole body, once Drain succeeded.
  virtual uint32_t crc() = 0;

 protected:
  ~BodyReader() = default;
};

// Reads the next `n` bytes of a body from `file`, all of them: a file that
// ends first fails as an unreadable one does ("body cannot be read", with
// the platform's error when a read failed).
Status ReadBodyBytes(Platform::File* file, uint8_t* out, uint32_t n);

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
