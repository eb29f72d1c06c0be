#include "cache/uqcachefile_readahead.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/uqbytecodec.h"
#include "cache/uqcacheentry.h"
#include "cache/uqhelperthread.h"

namespace UQ {
namespace CacheBody {

ReadAheadSource::ReadAheadSource(Platform::File* file, uint32_t length, size_t stride)
    : file_(file),
      length_(length),
      stride_(stride),
      chunks_((uint64_t(length) + kChunkBytes - 1) / kChunkBytes) {}

ReadAheadSource::~ReadAheadSource() { StopReader(); }

bool ReadAheadSource::Start() noexcept {
  // A body of few chunks, or of few items, uses only the first slots and
  // the first places of the ring: no more are taken.
  const size_t slots = size_t(std::min<uint64_t>(kSlots, chunks_));
  const size_t ring = std::min<size_t>(kHashRing, length_ / kShortestItem + 1);
  buffers_.reset(new (std::nothrow) uint8_t[slots * kSlotBytes]);
  hashes_.reset(new (std::nothrow) uint32_t[ring]);
  if (!buffers_ || !hashes_) return false;
  // Without a thread the caller reads the body itself.
  return StartHelperThread(
      &reader_, [](void* self) { static_cast<ReadAheadSource*>(self)->Run(); }, this);
}

void ReadAheadSource::StopReader() noexcept {
  if (!reader_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  slotFree_.notify_one();
  JoinHelperThread(&reader_);
}

uint32_t ReadAheadSource::ChunkLength(uint64_t chunk) const {
  return uint32_t(std::min<uint64_t>(kChunkBytes, length_ - chunk * kChunkBytes));
}

void ReadAheadSource::Run() noexcept {
  try {
    ReadAll();
  } catch (...) {
    // No exception may end the thread: a read that threw is a failed read.
    std::lock_guard<std::mutex> hold(mutex_);
    if (status_) status_ = Status::Error(u"body cannot be read");
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    finished_ = true;
  }
  chunkRead_.notify_one();
}

void ReadAheadSource::ReadAll() {
  for (uint64_t chunk = 0; chunk < chunks_; ++chunk) {
    bool hash = false;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      // The slot of this chunk held the chunk kSlots before it.
      if (!stop_ && !draining_ && chunk >= released_ + kSlots) {
        resumeAt_ = chunk + kResumeSlots - kSlots + 1;
        readerWaits_ = true;
        slotFree_.wait(hold, [&] { return stop_ || draining_ || released_ >= resumeAt_; });
        readerWaits_ = false;
      }
      if (stop_) return;
      hash = !draining_;
    }
    uint8_t* data = ChunkData(chunk);
    const uint32_t length = ChunkLength(chunk);
    Status read = ReadBodyBytes(file_, data, length);
    if (!read) {
      std::lock_guard<std::mutex> hold(mutex_);
      status_ = std::move(read);
      return;
    }
    crc_.Update(data, length);
    if (chunk == 0) LearnLayout(data, length);
    if (hash) HashKeys(chunk, data, length);
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      published_ = chunk + 1;
      hashedPublished_ = hashed_;
      wake = loaderWaits_;
    }
    if (wake) chunkRead_.notify_one();
  }
}

void ReadAheadSource::LearnLayout(const uint8_t* counts, uint32_t length) {
  if (length < kTableCountsBytes || stride_ < kShortestItem) return;
  const uint64_t buckets = GetU32BigEndian(counts + 4);
  const uint64_t items = GetU32BigEndian(counts + 8);
  const uint64_t groups = buckets == 0 ? 0 : (buckets - 1) / kGroupBuckets + 1;
  const uint64_t start = kTableCountsBytes + groups * kGroupMetaBytes;
  if (start + items * stride_ != length_) return;
  itemsStart_ = start;
  items_ = uint32_t(items);
}

void ReadAheadSource::HashKeys(uint64_t chunk, const uint8_t* data, uint32_t length) {
  const uint64_t begin = chunk * kChunkBytes;  // body offsets of the chunk
  const uint64_t end = begin + length;
  const uint64_t firstKeyEnd = itemsStart_ + kKeyBytes;
  // The items whose keys end within the chunk: hashed_ up to `last`.
  const uint64_t last = end < firstKeyEnd ? 0 : std::min<uint64_t>(items_, (end - firstKeyEnd) / stride_ + 1);
  while (hashed_ < last) {
    const uint64_t keyAt = itemsStart_ + uint64_t(hashed_) * stride_;
    uint32_t* out = hashes_.get() + hashed_ % kHashRing;
    if (keyAt < begin) {
      // A key begun in the chunk before: its first bytes were carried over.
      uint8_t key[kKeyBytes];
      const size_t before = size_t(begin - keyAt);
      std::memcpy(key, carry_ + kKeyBytes - before, before);
      std::memcpy(key + before, data, kKeyBytes - before);
      Md5KeyHash::Md5KeyHashValues(key, kKeyBytes, 1, out);
      ++hashed_;
      continue;
    }
    // The rest lie in the chunk side by side; a batch stops at the ring's end.
    const uint32_t count = uint32_t(std::min<uint64_t>(last - hashed_, kHashRing - hashed_ % kHashRing));
    Md5KeyHash::Md5KeyHashValues(data + (keyAt - begin), stride_, count, out);
    hashed_ += count;
  }
  if (length >= kKeyBytes) std::memcpy(carry_, data + length - kKeyBytes, kKeyBytes);
}

const uint8_t* ReadAheadSource::Peek(size_t n) {
  if (n <= available_) return window_;
  if (n > kMaxPeek) return nullptr;
  while (available_ < n) {
    const uint64_t next = holding_ ? current_ + 1 : 0;
    if (next >= chunks_) return nullptr;  // the body ends first
    {
      std::unique_lock<std::mutex> hold(mutex_);
      if (!finished_ && published_ <= next) {
        loaderWaits_ = true;
        chunkRead_.wait(hold, [&] { return finished_ || published_ > next; });
        loaderWaits_ = false;
      }
      if (published_ <= next) return nullptr;  // a read failed
      hashedKnown_ = hashedPublished_;
    }
    // The bytes not consumed go into the room before the next chunk, and
    // only then is the slot they came from given back.
    uint8_t* data = ChunkData(next);
    if (available_ > 0) std::memcpy(data - available_, window_, available_);
    window_ = data - available_;
    available_ += ChunkLength(next);
    if (holding_) {
      bool wake = false;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        released_ = current_ + 1;
        wake = readerWaits_ && released_ >= resumeAt_;
      }
      if (wake) slotFree_.notify_one();
    }
    current_ = next;
    holding_ = true;
  }
  return window_;
}

void ReadAheadSource::Consume(size_t n) {
  window_ += n;
  available_ -= n;
}

bool ReadAheadSource::KeyHashes(uint32_t first, uint32_t count, uint32_t* out) {
  if (uint64_t(first) + count > hashedKnown_) return false;
  const size_t at = first % kHashRing;
  const size_t head = std::min<size_t>(count, kHashRing - at);
  std::memcpy(out, hashes_.get() + at, head * sizeof(uint32_t));
  std::memcpy(out + head, hashes_.get(), (count - head) * sizeof(uint32_t));
  return true;
}

Status ReadAheadSource::Drain() {
  if (!reader_.joinable()) return Status::Error(u"body cannot be read");
  {
    std::lock_guard<std::mutex> hold(mutex_);
    draining_ = true;
  }
  slotFree_.notify_one();
  JoinHelperThread(&reader_);
  holding_ = false;
  available_ = 0;
  return status_;
}

uint32_t ReadAheadSource::crc() {
  crc_.Final();
  return crc_.Value();
}

}  // namespace CacheBody
}  // namespace UQ
