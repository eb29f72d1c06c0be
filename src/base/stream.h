// The stream interfaces: reference-counted objects asked for their other
// interfaces by integer id. Every method reports a Status and never throws;
// a caller tells these outcomes apart: success, kFailed (an argument
// the method refuses), kNotFound from QueryInterface (no such interface), and
// any other failure (the system's error when it was the system's, which from
// the other methods may be kNotFound too). The declaration order of the
// virtual methods is the slot order and must not change.
#pragma once

#include <cstdint>
#include <string>

#include "base/uqrefcounted.h"
#include "platform/status.h"

namespace UQ {

// Origins of IInStream::Seek.
constexpr uint32_t kStreamSeekBegin = 0;
constexpr uint32_t kStreamSeekCurrent = 1;
constexpr uint32_t kStreamSeekEnd = 2;

class IUnknown {
 public:
  static constexpr uint32_t kIid = 0;
  // On success `*out` receives the interface with `id` and one more
  // reference is counted; kFailed for a null `out`, kNotFound (and
  // `*out` untouched) for an unknown id.
  virtual Status QueryInterface(uint32_t id, void** out) = 0;
  // Both return the count after the change.
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual ~IUnknown() = default;
};

class ISequentialInStream : public IUnknown {
 public:
  // Reads up to `size` bytes into `data`. `*processed` (optional) receives
  // the bytes read, also after a failure. Reaching the end is success;
  // kFailed for a null `data` with a nonzero `size`.
  virtual Status Read(void* data, uint32_t size, uint32_t* processed) = 0;
};

class IInStream : public ISequentialInStream {
 public:
  static constexpr uint32_t kIid = 1026;
  // Moves the position by `offset` from `origin` (kStreamSeek*); larger
  // origins give kFailed. `newPosition` is optional.
  virtual Status Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;
};

class IStreamGetSize : public IUnknown {
 public:
  static constexpr uint32_t kIid = 1028;
  // The current size in bytes into `*size`; a failure (not kFailed)
  // for a null `size`.
  virtual Status GetSize(uint64_t* size) = 0;
};

class ICloneStream : public IUnknown {
 public:
  static constexpr uint32_t kIid = 1030;
  // A second, independent stream on the same data at the same position
  // into `*out`, holding one reference the caller gives back. On failure
  // (the open's or the seek's error, or kOutOfMemory) `*out` is null;
  // kFailed for a null `out`.
  virtual Status Clone(IInStream** out) = 0;
};

class IStreamGetFileName : public IUnknown {
 public:
  static constexpr uint32_t kIid = 1031;
  // Copies the stream's file name into `*out`; kFailed for a null
  // `out`, a failure (not kFailed) when the stream has no name.
  virtual Status GetFileName(std::u16string* out) = 0;
};

// Implements the IUnknown slots once for an object with four interfaces.
// Id 0 and the id of `I1` both give `I1`, which is the object's IUnknown.
template <typename I1, typename I2, typename I3, typename I4>
class IUnknownImpl4 : public UQRefCounted, public I1, public I2, public I3, public I4 {
 public:
  Status QueryInterface(uint32_t id, void** out) override {
    if (out == nullptr) return Status::Error(u"query an interface");
    if (id == IUnknown::kIid || id == I1::kIid) {
      *out = static_cast<I1*>(this);
    } else if (id == I2::kIid) {
      *out = static_cast<I2*>(this);
    } else if (id == I3::kIid) {
      *out = static_cast<I3*>(this);
    } else if (id == I4::kIid) {
      *out = static_cast<I4*>(this);
    } else {
      return Status::NotFound(u"query an interface");
    }
    UQRefCounted::AddRef();
    return Status::Ok();
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(UQRefCounted::AddRef()); }
  uint32_t Release() override { return static_cast<uint32_t>(UQRefCounted::Release()); }
};

}  // namespace UQ
