// TableArena: blocks come back to the arena they came from and are reused by
// size, reserved memory serves allocations without new runs, and every run
// goes back to the system.
#include "cache/tablearena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <utility>
#include <vector>

namespace UQ {
namespace {

constexpr size_t kItem = 28;  // a white table's key and entry

TEST(TableArenaTest, FreedBlock_ReusedByTheSameCountOnly) {
  TableArena arena(kItem);
  void* three = arena.Allocate(3);
  TableArena::Free(three, 3);
  EXPECT_EQ(arena.freeBytes(), 3 * kItem);
  void* four = arena.Allocate(4);
  EXPECT_NE(four, three);
  EXPECT_EQ(arena.Allocate(3), three);
  EXPECT_EQ(arena.freeBytes(), 0u);
  EXPECT_EQ(arena.liveBytes(), 7 * kItem);
  TableArena::Free(four, 4);
  TableArena::Free(three, 3);
  EXPECT_EQ(arena.liveBytes(), 0u);
}

TEST(TableArenaTest, Free_GoesToTheBlocksOwnArenaWhateverScopeIsCurrent) {
  TableArena a(kItem), b(kItem);
  void* block = a.Allocate(5);
  {
    TableArena::Scope scope(&b);
    EXPECT_EQ(TableArena::Current(), &b);
    {
      TableArena::Scope inner(&a);
      EXPECT_EQ(TableArena::Current(), &a);
    }
    EXPECT_EQ(TableArena::Current(), &b);
    TableArena::Free(block, 5);
  }
  EXPECT_EQ(TableArena::Current(), nullptr);
  EXPECT_EQ(a.freeBytes(), 5 * kItem);
  EXPECT_EQ(b.freeBytes(), 0u);
}

TEST(TableArenaTest, Counts_ZeroIsTheEmptyBlockAndAboveAGroupIsRefused) {
  TableArena arena(kItem);
  EXPECT_EQ(arena.Allocate(0), TableArena::EmptyBlock());
  TableArena::Free(TableArena::EmptyBlock(), 0);
  EXPECT_THROW(arena.Allocate(TableArena::kMaxBlockItems + 1), std::bad_alloc);
  EXPECT_EQ(arena.liveBytes(), 0u);
  EXPECT_EQ(arena.systemBytes(), 0u);
}

// Blocks of every count across many runs, each filled with its own bytes:
// none overlaps another or a chunk's head (which Free reads), freeing all
// leaves nothing live, and ReleaseAll gives every run back.
TEST(TableArenaTest, ManyBlocksAcrossRuns_DisjointAndAllGivenBack) {
  for (size_t item : {size_t(28), size_t(100)}) {
    SCOPED_TRACE(testing::Message() << "item bytes " << item);
    TableArena arena(item);
    std::mt19937 random(7);
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    size_t live = 0;
    for (int i = 0; i < 40000; ++i) {
      const size_t count = 1 + random() % TableArena::kMaxBlockItems;
      auto* block = static_cast<unsigned char*>(arena.Allocate(count));
      std::memset(block, i & 0xFF, count * item);
      blocks.emplace_back(block, count);
      live += count * item;
      if (random() % 4 == 0) {  // some go back at once and are taken again
        const size_t at = random() % blocks.size();
        TableArena::Free(blocks[at].first, blocks[at].second);
        live -= blocks[at].second * item;
        blocks[at] = blocks.back();
        blocks.pop_back();
      }
    }
    EXPECT_EQ(arena.liveBytes(), live);
    EXPECT_GT(arena.systemBytes(), 4u * 1024 * 1024);  // several runs
    std::vector<std::pair<unsigned char*, size_t>> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i) {
      ASSERT_LE(sorted[i - 1].first + sorted[i - 1].second * item, sorted[i].first);
    }
    for (const auto& block : blocks) TableArena::Free(block.first, block.second);
    EXPECT_EQ(arena.liveBytes(), 0u);
    arena.ReleaseAll();
    EXPECT_EQ(arena.systemBytes(), 0u);
    EXPECT_EQ(arena.freeBytes(), 0u);
  }
}

TEST(TableArenaTest, Reserve_ServesThatManyBytesWithoutAnotherRun) {
  TableArena arena(kItem);
  constexpr size_t kLive = 3 * 1024 * 1024;
  ASSERT_TRUE(arena.Reserve(kLive).ok());
  const size_t reserved = arena.systemBytes();
  std::mt19937 random(8);
  std::vector<std::pair<void*, size_t>> blocks;
  for (size_t taken = 0;;) {
    const size_t count = 1 + random() % TableArena::kMaxBlockItems;
    if (taken + count * kItem > kLive) break;
    EXPECT_TRUE(arena.reserved());
    blocks.emplace_back(arena.Allocate(count), count);
    taken += count * kItem;
  }
  EXPECT_EQ(arena.systemBytes(), reserved);
  arena.EndReservation();
  EXPECT_FALSE(arena.reserved());
  for (const auto& block : blocks) TableArena::Free(block.first, block.second);
}

}  // namespace
}  // namespace UQ
