// The memory of one cache table's bucket groups: blocks of 1 to 48 items,
// carved from runs of pages the arena takes from the system and gives back
// whole when it is destroyed or emptied.
//
// Why not the C heap: a table grows by replacing a group's block with one an
// item longer, and rehashes by building a second table before it frees the
// first. The heap keeps what was freed for later use, so after many stores a
// process holds far more memory than its tables (the freed copies of every
// table size it passed through). Here a rehash builds its table in a fresh
// arena and drops the old arena whole; a freed block waits on a list of its
// own size for the next group that grows to that size; and the table
// compacts (copies its groups into a fresh arena) when those lists hold more
// than a small share of its live bytes (CacheTable).
//
// Runs are divided into chunks of Platform::kPageRunAlignment bytes, each
// starting with the address of its arena, so that a block finds the arena it
// came from by its own address: freeing needs no context. Allocating takes
// the arena of the calling thread's innermost Scope: sparsehash's
// allocator interface carries no state without making every group larger.
//
// Not thread-safe: an arena belongs to one table, changed under the cache
// lock's exclusive hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

namespace UQ {

class TableArena {
 public:
  static constexpr size_t kMaxBlockItems = 48;  // a group's buckets

  // Blocks of `itemBytes` x 1 ... kMaxBlockItems bytes. Takes no memory yet.
  explicit TableArena(size_t itemBytes) noexcept;
  // Gives every run back. Blocks still handed out become invalid.
  ~TableArena();
  TableArena(const TableArena&) = delete;
  TableArena& operator=(const TableArena&) = delete;

  // A block for `count` items (1 ... kMaxBlockItems), aligned for them: a
  // freed block of that count where there is one, else the next bytes of the
  // current run. Throws std::bad_alloc when a new run is needed and the
  // system has no memory for it, or for a count out of range.
  void* Allocate(size_t count);
  // Returns a block of `count` items to the arena it came from. A count of
  // 0 does nothing (see EmptyBlock).
  static void Free(void* block, size_t count) noexcept;
  // The block handed out for no items: never dereferenced, never freed.
  static void* EmptyBlock() noexcept;

  // Takes from the system, in one run, at least the memory that blocks of
  // `liveBytes` in all need (with each chunk's head and its unusable end),
  // so that allocations totalling that much cannot fail. kOutOfMemory when
  // the system has no such run; nothing changes then.
  Status Reserve(size_t liveBytes) noexcept { return TakeRunFor(liveBytes, true); }
  // Takes, in one run mapped in at once, the memory that blocks of
  // `liveBytes` in all need, for a caller about to fill it (a table read
  // from a file); allocations still fail as usual once it is used up.
  // kOutOfMemory when the system has no such run; nothing changes then.
  Status Prepare(size_t liveBytes) noexcept { return TakeRunFor(liveBytes, false); }
  // Ends what Reserve began: allocations may take new runs (and fail) again.
  void EndReservation() noexcept { reservedEnd_ = nullptr; }
  // Gives every run back, when no block is handed out.
  void ReleaseAll() noexcept;

  size_t itemBytes() const { return itemBytes_; }
  // Bytes in blocks handed out and not freed.
  size_t liveBytes() const { return liveBytes_; }
  // Bytes in freed blocks waiting for reuse.
  size_t freeBytes() const { return freeBytes_; }
  // Bytes taken from the system (pages are resident only once touched).
  size_t systemBytes() const { return systemBytes_; }
  // Whether allocations come from memory Reserve took (they cannot fail),
  // between Reserve and EndReservation.
  bool reserved() const { return reservedEnd_ != nullptr; }

  // The arena that table allocations on the calling thread use while the
  // scope lives; scopes nest. Null outside every scope.
  class Scope {
   public:
    explicit Scope(TableArena* arena) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TableArena* previous_;
  };
  static TableArena* Current() noexcept;

  // Zeroed pages for a rehash's temporary arrays, outside the C heap so that
  // they leave nothing behind there; given back by the destructor.
  class Scratch {
   public:
    // Throws std::bad_alloc when the system has no such run.
    explicit Scratch(size_t bytes);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    void* data() const { return data_; }

   private:
    void* data_;
    size_t bytes_;
  };

 private:
  struct Run {
    Run* next;
    size_t bytes;
  };
  // The first bytes of every chunk: its arena. Items start after it.
  struct alignas(16) ChunkHead {
    TableArena* arena;
  };
  static constexpr size_t kChunkBytes = 64 * 1024;

  void Push(char* block, size_t count) noexcept;
  // Takes a run of at least `bytes` and makes its first chunk current;
  // kOutOfMemory when the system has none.
  Status NewRun(size_t bytes, bool touchNow = false) noexcept;
  Status TakeRunFor(size_t liveBytes, bool reserve) noexcept;
  // Makes the next chunk of the current run current, filing what is left of
  // the one before as a free block. False at the end of the run.
  bool NextChunk() noexcept;
  void Release(char* block, size_t count) noexcept;

  size_t itemBytes_;
  char* next_ = nullptr;                 // the next free byte of the current chunk
  char* chunkEnd_ = nullptr;             // the end of the current chunk
  char* runEnd_ = nullptr;               // the end of the current run
  char* reservedEnd_ = nullptr;          // the end of the run Reserve took, while it lasts
  Run* runs_ = nullptr;                  // every run taken, newest first
  void* free_[kMaxBlockItems + 1] = {};  // freed blocks by their item count
  size_t liveBytes_ = 0;
  size_t freeBytes_ = 0;
  size_t systemBytes_ = 0;
};

}  // namespace UQ
