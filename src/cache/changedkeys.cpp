#include "cache/changedkeys.h"

#include <new>
#include <utility>

namespace UQ {

ChangedKeys::ChangedKeys(size_t limit) : limit_(limit) {}

void ChangedKeys::NoteStored(const Md5Key& key) noexcept {
  ScopedHold<Platform::CriticalSection> hold(mutex_);
  Note(key, 0);
}

void ChangedKeys::NoteDeleted(const Md5Key& key, uint32_t when) noexcept {
  ScopedHold<Platform::CriticalSection> hold(mutex_);
  // A delete in the first second of 1970 still reads as a delete.
  Note(key, when == 0 ? 1 : when);
}

void ChangedKeys::Note(const Md5Key& key, uint32_t deletedAt) noexcept {
  if (everything_) return;
  try {
    if (watching_) watched_.push_back(key);
    if (changes_.size() >= limit_ && changes_.find(key) == changes_.end()) {
      GiveUp();
      return;
    }
    changes_[key].deletedAt = deletedAt;
  } catch (const std::bad_alloc&) {
    GiveUp();
  }
}

void ChangedKeys::GiveUp() noexcept {
  everything_ = true;
  google::sparse_hash_map<Md5Key, Change, Md5KeyHash, Md5KeyEqual>().swap(changes_);
}

void ChangedKeys::NoteEverything() noexcept {
  ScopedHold<Platform::CriticalSection> hold(mutex_);
  GiveUp();
}

void ChangedKeys::Clear() noexcept {
  ScopedHold<Platform::CriticalSection> hold(mutex_);
  google::sparse_hash_map<Md5Key, Change, Md5KeyHash, Md5KeyEqual>().swap(changes_);
  everything_ = false;
}

bool ChangedKeys::everything() const {
  ScopedHold<Platform::CriticalSection> hold(mutex_);
  return everything_;
}

void ChangedKeys::BeginWatch() noexcept {
  ScopedHold<Platform::CriticalSection> hold(mutex_);
  watching_ = true;
  watched_.clear();
}

std::vector<Md5Key> ChangedKeys::TakeWatched() noexcept {
  ScopedHold<Platform::CriticalSection> hold(mutex_);
  watching_ = false;
  std::vector<Md5Key> taken;
  taken.swap(watched_);
  return taken;
}

}  // namespace UQ
