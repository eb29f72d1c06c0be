/*
 * Hands out item blocks by moving a pointer through 64 KiB chunks of page runs, after first trying
 * the list of freed blocks of the same count. A full chunk gives way to the next one of its run,
 * and a finished run to a new one; the unused tail is filed as a free block. Memory returns to the
 * system only as whole runs.
 */
#include "cache/tablearena.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace UQ {
namespace {

thread_local TableArena* t_current = nullptr;

// Runs grow with the arena, so that a large table takes few of them and a
// small one little memory; none is larger than this unless reserved so.
constexpr size_t kLargestRun = 4 * 1024 * 1024;

size_t RoundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

}  // namespace

static_assert(Platform::kPageRunAlignment % 65536 == 0, "chunks are found by their alignment");

TableArena::TableArena(size_t itemBytes) noexcept : itemBytes_(itemBytes) {}

TableArena::~TableArena() { ReleaseAll(); }

void* TableArena::EmptyBlock() noexcept {
  static char empty;
  return &empty;
}

void* TableArena::Allocate(size_t count) {
  if (count == 0) return EmptyBlock();
  if (count > kMaxBlockItems) throw std::bad_alloc();
  const size_t bytes = count * itemBytes_;
  // Only a block of exactly this count is reused; longer ones are not split.
  if (free_[count] != nullptr) {
    char* block = static_cast<char*>(free_[count]);
    std::memcpy(&free_[count], block, sizeof(void*));  // the link it held
    freeBytes_ -= bytes;
    liveBytes_ += bytes;
    return block;
  }
  while (size_t(chunkEnd_ - next_) < bytes) {
    if (NextChunk()) continue;
    assert(!reserved());  // Reserve took enough for every block
    // Half of what the arena holds, between 64 KiB and 4 MiB: with 192 KiB held, 96 KiB is rounded
    // up to a run of 128 KiB.
    const size_t run = std::min(kLargestRun, std::max(kChunkBytes, systemBytes_ / 2));
    if (!NewRun(RoundUp(run, kChunkBytes)).ok()) throw std::bad_alloc();
  }
  char* block = next_;
  next_ += bytes;
  liveBytes_ += bytes;
  return block;
}

void TableArena::Free(void* block, size_t count) noexcept {
  if (count == 0 || block == nullptr) return;
  // Clearing the low 16 bits gives the chunk's start: 0x12340 becomes 0x10000. `count` must be the
  // one allocated, as it picks the free list and the bytes accounted.
  const uintptr_t chunk = reinterpret_cast<uintptr_t>(block) & ~uintptr_t(kChunkBytes - 1);
  reinterpret_cast<const ChunkHead*>(chunk)->arena->Release(static_cast<char*>(block), count);
}

void TableArena::Release(char* block, size_t count) noexcept {
  const size_t bytes = count * itemBytes_;
  liveBytes_ -= bytes;
  Push(block, count);
}

void TableArena::Push(char* block, size_t count) noexcept {
  // The link lives in the freed block itself, so even a one-item block must have room for a
  // pointer.
  std::memcpy(block, &free_[count], sizeof(void*));
  free_[count] = block;
  freeBytes_ += count * itemBytes_;
}

Status TableArena::TakeRunFor(size_t liveBytes, bool reserve) noexcept {
  // Each chunk loses its head and, at worst, a block's length at its end.
  const size_t usable = kChunkBytes - 2 * sizeof(ChunkHead) - kMaxBlockItems * itemBytes_;
  // With 32-byte items `usable` is 65536 - 32 - 1536 = 63968, so 1,000,000 live bytes take 15 + 1
  // = 16 chunks.
  const size_t chunks = liveBytes / usable + 1;
  const Status taken = NewRun(chunks * kChunkBytes, /*touchNow=*/true);
  if (!taken.ok()) return taken;
  // Set only now, because NewRun clears it.
  if (reserve) reservedEnd_ = runEnd_;
  return Status::Ok();
}

Status TableArena::NewRun(size_t bytes, bool touchNow) noexcept {
  void* p = nullptr;
  if (!Platform::AllocatePageRun(bytes, &p, touchNow).ok())
    return Status::OutOfMemory(u"take a run of pages");
  char* start = static_cast<char*>(p);
  // The first chunk holds the run's record after its head.
  Run* run = reinterpret_cast<Run*>(start + sizeof(ChunkHead));
  run->next = runs_;
  run->bytes = bytes;
  runs_ = run;
  systemBytes_ += bytes;
  // The old chunk's tail is filed before the pointers move. A reservation can leave a long tail
  // here, hence the cut to the largest block.
  if (next_ != nullptr && chunkEnd_ > next_) {
    const size_t left = size_t(chunkEnd_ - next_) / itemBytes_;
    if (left > 0) Push(next_, std::min(left, kMaxBlockItems));
  }
  reinterpret_cast<ChunkHead*>(start)->arena = this;
  next_ = start + 2 * sizeof(ChunkHead);
  chunkEnd_ = start + kChunkBytes;
  runEnd_ = start + bytes;
  reservedEnd_ = nullptr;
  return Status::Ok();
}

bool TableArena::NextChunk() noexcept {
  // Both are null in an arena without runs, so the first allocation goes on to NewRun.
  if (chunkEnd_ == runEnd_) return false;
  const size_t left = size_t(chunkEnd_ - next_) / itemBytes_;
  if (left > 0) Push(next_, std::min(left, kMaxBlockItems));
  // Written before any block of the chunk is handed out, since Free reads it.
  reinterpret_cast<ChunkHead*>(chunkEnd_)->arena = this;
  next_ = chunkEnd_ + sizeof(ChunkHead);
  chunkEnd_ += kChunkBytes;
  return true;
}

void TableArena::ReleaseAll() noexcept {
  assert(liveBytes_ == 0);
  for (Run* run = runs_; run != nullptr;) {
    // The record lies inside the run it describes, so the link is read before the pages go.
    Run* next = run->next;
    Platform::FreePageRun(reinterpret_cast<char*>(run) - sizeof(ChunkHead), run->bytes);
    run = next;
  }
  runs_ = nullptr;
  next_ = chunkEnd_ = runEnd_ = reservedEnd_ = nullptr;
  // The lists point into the pages just freed.
  std::fill(std::begin(free_), std::end(free_), nullptr);
  freeBytes_ = 0;
  systemBytes_ = 0;
}

// The previous arena is kept in the scope itself, so nested scopes must end in reverse order.
TableArena::Scope::Scope(TableArena* arena) noexcept : previous_(t_current) { t_current = arena; }

TableArena::Scope::~Scope() { t_current = previous_; }

TableArena* TableArena::Current() noexcept { return t_current; }

TableArena::Scratch::Scratch(size_t bytes)
    : data_(nullptr), bytes_(RoundUp(bytes == 0 ? 1 : bytes, Platform::kPageRunAlignment)) {
  if (!Platform::AllocatePageRun(bytes_, &data_).ok()) throw std::bad_alloc();
}

TableArena::Scratch::~Scratch() { Platform::FreePageRun(data_, bytes_); }

}  // namespace UQ
