// What `avcache scan` was asked to scan, in the order it reports: the
// named paths in their order, each folder expanded recursively with its
// entries sorted by name. In folders only regular files are taken (links
// to regular files included); folders reached through a link are not
// entered (a link can make a loop), other kinds are passed over and
// dangling links are counted. A named path is taken only when it is a
// regular file or a folder; anything else becomes a task that reports why.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace avcache {

struct ScanTask {
  enum class Kind {
    kFile,        // a regular file to scan
    kMissing,     // a named path that is not there
    kNotRegular,  // a named path that is neither a regular file nor a folder
    kWalkError,   // a folder that could not be read
  };
  Kind kind = Kind::kFile;
  // Where the task's paths lie in its batch's text (TaskBatch::Path and
  // TaskBatch::Absolute read them).
  size_t pathAt = 0, pathSize = 0;
  size_t absoluteAt = 0, absoluteSize = 0;
  std::string error;  // why, for every kind but kFile
};

// Consecutive tasks of the walk order, handed to one scanning thread at a
// time: enough of them that the hand-over and the printing in order cost
// little per file, few enough that the threads share out a tree evenly.
//
// The paths of all its tasks lie in one text, so that a batch is three
// heap blocks of the walking thread however many files it names: the
// scanning thread that frees it takes the lock of the walker's heap once
// per batch, not twice per file (eight scanning threads freeing the
// walker's blocks one by one queue up on that lock).
struct TaskBatch {
  size_t number = 0;  // the batch's place in the walk order
  std::vector<ScanTask> tasks;
  std::string text;  // every task's paths, each followed by a NUL

  // As reported: relative when the argument was. NUL-terminated.
  const char* Path(const ScanTask& task) const { return text.data() + task.pathAt; }
  size_t PathSize(const ScanTask& task) const { return task.pathSize; }
  // Absolute and lexically normal (files only). NUL-terminated.
  const char* Absolute(const ScanTask& task) const { return text.data() + task.absoluteAt; }
  size_t AbsoluteSize(const ScanTask& task) const { return task.absoluteSize; }
};

// Batches pass from the walking thread to the scanning threads while the
// walk goes on, so that hashing starts with the first folder rather than
// after the last. Safe for one producer and any number of consumers.
class TaskQueue {
 public:
  // Tasks per batch.
  static constexpr size_t kBatchSize = 64;
  // Batches the walk may have queued before it waits for the scanning
  // threads (WaitForRoom): a walk runs many times faster than the hashing,
  // and a walk queued whole would keep every path of the tree in memory,
  // its heap growing a few pages at a time (each growth a change of the
  // process's memory map, which holds up the page faults of every thread).
  // Half of it is still tens of milliseconds of hashing on many cores.
  static constexpr size_t kMaxQueuedBatches = 256;

  // Moves each of `batches` in, in order, and clears `batches`. With `wait`
  // false it returns false at once (moving nothing) when a scanning thread
  // holds the lock: a busy machine may preempt that thread while it holds
  // it, and the walk must not stall behind it, since every scanning thread
  // waits for the walk.
  bool Push(std::vector<TaskBatch>* batches, bool wait);
  // For the walk after a Push: when kMaxQueuedBatches or more are queued,
  // waits until the scanning threads have taken half of them or the queue
  // is abandoned.
  void WaitForRoom();
  // No batch follows; waiting consumers return.
  void Close();
  // Nobody will take the batches (the scan failed to start): the walk
  // stops at its next folder, or as it waits for room.
  void Abandon();
  bool abandoned() const { return abandoned_.load(std::memory_order_relaxed); }
  // The next batch in walk order; waits while the queue is empty and open.
  // False once it is closed and drained.
  bool Next(TaskBatch* batch);
  // Files (and problems) pushed so far.
  size_t pushed() const { return pushed_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;   // the walk waits here in WaitForRoom
  std::deque<TaskBatch> batches_;  // guarded by mutex_
  size_t numbered_ = 0;            // batches pushed; guarded by mutex_
  bool closed_ = false;            // guarded by mutex_
  bool walkWaits_ = false;         // the walk waits in WaitForRoom; guarded by mutex_
  // batches_.size() as last changed, for the walk to look at without the lock.
  std::atomic<size_t> queued_{0};
  std::atomic<size_t> pushed_{0};
  std::atomic<bool> abandoned_{false};
};

struct WalkCounts {
  uint64_t danglingLinks = 0;  // links inside folders whose target is missing
};

// Pushes the tasks of `paths` into `queue` and closes it. Never throws but
// for lack of memory.
void WalkArguments(const std::vector<std::string>& paths, TaskQueue* queue, WalkCounts* counts);

}  // namespace avcache
