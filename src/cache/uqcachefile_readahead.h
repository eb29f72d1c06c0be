// A cache file body read by a thread of its own, ahead of the loading thread
// that checks it and builds the table from it: the reader reads the body a
// chunk at a time, computes the CRC of each chunk and the hashes of the keys
// the chunk completes, and hands the chunk over; the loading thread works on
// the chunks already read meanwhile. Internal to the cache file code.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "base/uqhashcalc.h"
#include "base/uqstatus.h"
#include "cache/uqcachefile_codec.h"
#include "cache/uqcachefile_source.h"
#include "platform/uqplatform.h"

namespace UQ {
namespace CacheBody {

// The source of one body, used by one loading thread (Peek, Consume,
// KeyHashes, Drain are the loading thread's); the reader thread touches only
// the file, the chunk buffers it has not handed over, the hash ring ahead of
// what the loading thread may still ask for, and the CRC. The file must not
// be used by anyone else from Start until Drain returns or the source is
// destroyed.
class ReadAheadSource final : public BodyReader {
 public:
  // The body of `length` bytes at the position of `file` (not owned), of
  // items `stride` bytes long. The reader hashes the keys of each chunk
  // unless the loading thread already waits for that chunk (it then hashes
  // them itself), or of every chunk with `hashAlways`. Takes nothing yet.
  // Throws std::bad_alloc when there is no memory for the CRC's state.
  ReadAheadSource(Platform::File* file, uint32_t length, size_t stride, bool hashAlways = false);
  // Stops the reader where it is and waits for it: no thread outlives the
  // source, on any path.
  ~ReadAheadSource();
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  // Takes the buffers and starts the reader. False when there is no memory
  // for them or no thread can be started: nothing of the file was read then,
  // and the caller reads the body itself. Never throws.
  bool Start() noexcept;

  const uint8_t* Peek(size_t n) override;
  void Consume(size_t n) override;
  bool KeyHashes(uint32_t first, uint32_t count, uint32_t* out) override;

  // Lets the reader read what is left of the body (without hashing it: only
  // the CRC is wanted now) and waits for it. The failure of a read, if one
  // failed. Peek must not be called afterwards.
  Status Drain() override;
  // The CRC-32 of the whole body, once Drain succeeded.
  uint32_t crc() override;

 private:
  static constexpr size_t kChunkBytes = 256 * 1024;
  // Chunks the reader may be ahead by, the one being read included; the
  // loading thread holds one more at a time, two while it moves on. A reader
  // that ran out of slots waits until half of them are free again, so that
  // it wakes once per few chunks rather than once per chunk: a wake-up can
  // take as long as reading a chunk.
  static constexpr size_t kSlots = 8;
  static constexpr size_t kResumeSlots = kSlots / 2;
  // Each slot keeps room before its chunk for the tail of the one before,
  // so that a Peek across the two is one copy of at most kMaxPeek bytes.
  static constexpr size_t kSlotBytes = kMaxPeek + kChunkBytes;
  // Key hashes by item index modulo kHashRing. It outruns by far what the
  // loading thread may ask for at once: the keys of the chunk it holds and
  // of the one before (carried over by a Peek) beside those of the chunks
  // the reader may fill meanwhile, at the shortest item there is.
  static constexpr size_t kHashRing = 128 * 1024;
  static constexpr size_t kShortestItem = 28;
  static_assert(kHashRing * kShortestItem > (kSlots + 2) * kChunkBytes, "the hash ring is too short");
  static_assert(kMaxPeek <= kChunkBytes, "a Peek spans at most two chunks");

  uint8_t* ChunkData(uint64_t chunk) const {
    return buffers_.get() + (chunk % kSlots) * kSlotBytes + kMaxPeek;
  }
  uint32_t ChunkLength(uint64_t chunk) const;
  void Run() noexcept;
  void ReadAll();
  // From the body's counts at the start of chunk 0: where its items lie.
  // Hashes nothing when they do not add up to the body's length (the body is
  // then refused before any hash is asked for).
  void LearnLayout(const uint8_t* counts, uint32_t length);
  // Hashes the keys that end in chunk `chunk` (bytes `data`, `length` of
  // them), or passes over them unless `compute`; `carry_` holds the last key
  // bytes of the chunk before.
  void HashKeys(uint64_t chunk, const uint8_t* data, uint32_t length, bool compute);
  void StopReader() noexcept;

  Platform::File* file_;  // not owned; the reader's while it runs
  const uint32_t length_;
  const size_t stride_;
  const uint64_t chunks_;
  const bool hashAlways_;
  std::unique_ptr<uint8_t[]> buffers_;  // kSlots slots of kSlotBytes
  std::unique_ptr<uint32_t[]> hashes_;  // kHashRing
  std::thread reader_;

  // Shared, guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable chunkRead_;  // the loading thread waits for a chunk
  std::condition_variable slotFree_;   // the reader waits for a slot
  uint64_t published_ = 0;             // chunks handed over
  uint64_t released_ = 0;              // chunks the loading thread is done with
  uint64_t resumeAt_ = 0;              // released_ that lets a waiting reader go on
  bool readerWaits_ = false;           // the reader waits for slots
  bool loaderWaits_ = false;           // the loading thread waits for a chunk
  uint32_t hashFromPublished_ = 0;     // the items from this one ...
  uint32_t hashedPublished_ = 0;       // ... to before this one have hashes handed over
  bool draining_ = false;              // every slot is free and nothing more is hashed
  bool stop_ = false;                  // the reader stops at the next chunk
  bool finished_ = false;              // the reader stopped
  Status status_;                      // the reader's read failure

  // The reader's own while it runs; the loading thread's after the join.
  UQHashCalcCrc32 crc_;
  uint64_t itemsStart_ = 0;  // body offset of the first item
  uint32_t items_ = 0;       // items to hash; 0 when the layout does not add up
  uint32_t hashFrom_ = 0;    // the items from this one ...
  uint32_t hashed_ = 0;      // ... to before this one are hashed, side by side
  uint8_t carry_[kKeyBytes] = {};

  // The loading thread's own.
  bool holding_ = false;  // it holds chunk `current_`
  uint64_t current_ = 0;
  const uint8_t* window_ = nullptr;  // the first byte not consumed
  size_t available_ = 0;             // bytes from window_ that are read and not consumed
  uint32_t hashFromKnown_ = 0;       // hashFromPublished_ when it last took a chunk
  uint32_t hashedKnown_ = 0;         // hashedPublished_ when it last took a chunk
};

}  // namespace CacheBody
}  // namespace UQ
