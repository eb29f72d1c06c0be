#include "scan_walk.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/tool/tool_platform.h"

namespace avcache {

bool TaskQueue::Push(std::vector<TaskBatch>* batches, bool wait) {
  if (batches->empty()) return true;
  std::unique_lock<std::mutex> hold(mutex_, std::defer_lock);
  if (wait) {
    hold.lock();
  } else if (!hold.try_lock()) {
    return false;
  }
  size_t count = 0;
  for (TaskBatch& batch : *batches) {
    count += batch.tasks.size();
    batch.number = numbered_++;
    batches_.push_back(std::move(batch));
  }
  queued_.store(batches_.size(), std::memory_order_relaxed);
  hold.unlock();
  batches->clear();
  pushed_.fetch_add(count, std::memory_order_relaxed);
  ready_.notify_all();
  return true;
}

void TaskQueue::WaitForRoom() {
  if (queued_.load(std::memory_order_relaxed) < kMaxQueuedBatches) return;
  std::unique_lock<std::mutex> hold(mutex_);
  walkWaits_ = true;
  room_.wait(hold, [this] { return batches_.size() <= kMaxQueuedBatches / 2 || abandoned(); });
  walkWaits_ = false;
}

void TaskQueue::Abandon() {
  abandoned_.store(true, std::memory_order_relaxed);
  { std::lock_guard<std::mutex> hold(mutex_); }  // a walk about to wait sees the flag
  room_.notify_all();
}

void TaskQueue::Close() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool TaskQueue::Next(TaskBatch* batch) {
  std::unique_lock<std::mutex> hold(mutex_);
  ready_.wait(hold, [this] { return !batches_.empty() || closed_; });
  if (batches_.empty()) return false;
  *batch = std::move(batches_.front());
  batches_.pop_front();
  queued_.store(batches_.size(), std::memory_order_relaxed);
  // The walk goes on once half the queue is taken, not at every batch.
  const bool wakeWalk = walkWaits_ && batches_.size() <= kMaxQueuedBatches / 2;
  hold.unlock();
  if (wakeWalk) room_.notify_one();
  return true;
}

namespace {

// Gathers the tasks of the walk into batches; `shown` and `absolute` name
// a folder, each without a trailing separator unless it is a root folder.
class FolderWalk {
 public:
  FolderWalk(TaskQueue* queue, WalkCounts* counts) : queue_(queue), counts_(counts) { StartBatch(); }

  void Walk(const std::string& shown, const std::string& absolute) {
    if (queue_->abandoned()) return;
    std::vector<os::FolderEntry> entries;
    std::string error;
    if (!os::ListFolder(absolute, &entries, &error)) {
      AddProblem(ScanTask::Kind::kWalkError, shown, "cannot read folder: " + error);
      return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const os::FolderEntry& a, const os::FolderEntry& b) { return a.name < b.name; });
    const std::string shownPrefix = Joinable(shown);
    const std::string absolutePrefix = Joinable(absolute);
    std::string path;  // one buffer for the entries' absolute paths
    for (const os::FolderEntry& entry : entries) {
      path.assign(absolutePrefix).append(entry.name);
      switch (entry.type) {
        case os::FolderEntry::Type::kFolder:
          Walk(shownPrefix + entry.name, path);
          break;
        case os::FolderEntry::Type::kFile:
          Add(shownPrefix, entry.name, path);
          break;
        case os::FolderEntry::Type::kDanglingLink:
          ++counts_->danglingLinks;
          break;
        case os::FolderEntry::Type::kLinkedFolder:
        case os::FolderEntry::Type::kOther:
          break;
      }
    }
  }

  void AddFile(const std::string& shown, const std::string& absolute) { Add(std::string(), shown, absolute); }

  void AddProblem(ScanTask::Kind kind, const std::string& shown, const std::string& error) {
    ScanTask task;
    task.kind = kind;
    task.error = error;
    AddTask(std::move(task), std::string(), shown, std::string());
  }

  // Hands what is gathered to the scanning threads; with `wait` false, only
  // when no scanning thread holds the queue (else later, with more).
  void Flush(bool wait) {
    if (!pending_.tasks.empty()) {
      ready_.push_back(std::move(pending_));
      StartBatch();
    }
    // The last flush (`wait`) is followed by the close: nothing to wait for.
    if (queue_->Push(&ready_, wait) && !wait) queue_->WaitForRoom();
  }

 private:
  // Room for a batch of paths of a typical length, so that a batch's blocks
  // are allocated once.
  static constexpr size_t kBatchTextBytes = TaskQueue::kBatchSize * 128;

  static std::string Joinable(const std::string& folder) {
    return !folder.empty() && os::IsSeparator(folder.back()) ? folder : folder + os::kSeparator;
  }

  void StartBatch() {
    pending_ = TaskBatch();
    pending_.tasks.reserve(TaskQueue::kBatchSize);
    pending_.text.reserve(kBatchTextBytes);
  }

  // A file whose reported path is `shownPrefix` + `name`.
  void Add(const std::string& shownPrefix, const std::string& name, const std::string& absolute) {
    AddTask(ScanTask(), shownPrefix, name, absolute);
  }

  // Appends `task` with the reported path `shownPrefix` + `name` and the
  // absolute path `absolute` (stored once when the two are the same).
  void AddTask(ScanTask task, const std::string& shownPrefix, const std::string& name,
               const std::string& absolute) {
    std::string& text = pending_.text;
    task.pathAt = text.size();
    task.pathSize = shownPrefix.size() + name.size();
    text.append(shownPrefix).append(name).push_back('\0');
    const char* shown = text.data() + task.pathAt;
    if (absolute.size() == task.pathSize && std::memcmp(absolute.data(), shown, task.pathSize) == 0) {
      task.absoluteAt = task.pathAt;
    } else {
      task.absoluteAt = text.size();
      text.append(absolute).push_back('\0');
    }
    task.absoluteSize = absolute.size();
    pending_.tasks.push_back(std::move(task));
    if (pending_.tasks.size() >= TaskQueue::kBatchSize) Flush(false);
  }

  TaskQueue* queue_;
  WalkCounts* counts_;
  TaskBatch pending_;             // the batch being gathered
  std::vector<TaskBatch> ready_;  // full batches not yet handed over
};

}  // namespace

void WalkArguments(const std::vector<std::string>& paths, TaskQueue* queue, WalkCounts* counts) {
  FolderWalk walk(queue, counts);
  for (const std::string& path : paths) {
    if (queue->abandoned()) break;
    std::string why;
    const os::Kind kind = os::KindOf(path, &why);
    switch (kind) {
      case os::Kind::kMissing:
      case os::Kind::kDanglingLink:
        walk.AddProblem(ScanTask::Kind::kMissing, path, why);
        break;
      case os::Kind::kFolder:
        walk.Walk(path, os::AbsolutePath(path));
        break;
      case os::Kind::kFile:
        walk.AddFile(path, os::AbsolutePath(path));
        break;
      default:
        walk.AddProblem(ScanTask::Kind::kNotRegular, path,
                        std::string("not a regular file (") + os::KindText(kind) + ")");
    }
  }
  walk.Flush(true);
  queue->Close();
}

}  // namespace avcache
