// The scan host's hand-over from the walk to the scanning threads: a walk
// far ahead of the hashing waits for room instead of queueing the whole
// tree, and is never left waiting when nobody will take its batches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "scan_walk.h"

namespace avcache {
namespace {

// One batch naming the task number `n` in its text.
std::vector<TaskBatch> BatchOf(size_t n) {
  TaskBatch batch;
  batch.text = std::to_string(n);
  batch.text.push_back('\0');
  batch.tasks.push_back(ScanTask{});
  batch.tasks.back().pathSize = batch.text.size() - 1;
  std::vector<TaskBatch> batches;
  batches.push_back(std::move(batch));
  return batches;
}

TEST(TaskQueueTest, WalkAheadOfTheScanningWaitsForRoom_EveryBatchArrivesInOrder) {
  constexpr size_t kBatches = 3 * TaskQueue::kMaxQueuedBatches + 5;
  TaskQueue queue;
  std::atomic<size_t> pushed{0};
  std::thread walk([&] {
    for (size_t n = 0; n < kBatches; ++n) {
      std::vector<TaskBatch> batches = BatchOf(n);
      pushed.store(n + 1);  // before the consumer can see it
      ASSERT_TRUE(queue.Push(&batches, true));
      queue.WaitForRoom();
    }
    queue.Close();
  });
  // A slow consumer: the walk never gets more than the bound ahead of it.
  TaskBatch batch;
  size_t taken = 0;
  while (queue.Next(&batch)) {
    EXPECT_EQ(batch.number, taken);
    EXPECT_EQ(std::string(batch.Path(batch.tasks.at(0)), batch.PathSize(batch.tasks[0])),
              std::to_string(taken));
    ++taken;
    EXPECT_LE(pushed.load() - taken, TaskQueue::kMaxQueuedBatches) << taken;
    if (taken % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  walk.join();
  EXPECT_EQ(taken, kBatches);
}

TEST(TaskQueueTest, AbandonReleasesAWalkWaitingForRoom) {
  TaskQueue queue;
  std::atomic<bool> waited{false};
  std::thread walk([&] {
    for (size_t n = 0; n < TaskQueue::kMaxQueuedBatches; ++n) {
      std::vector<TaskBatch> batches = BatchOf(n);
      queue.Push(&batches, true);
    }
    queue.WaitForRoom();  // nobody takes anything: only the abandon ends this
    waited.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(waited.load());
  queue.Abandon();
  walk.join();
  EXPECT_TRUE(waited.load());
}

}  // namespace
}  // namespace avcache
