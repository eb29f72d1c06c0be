#include "component/rulesetholder.h"

#include <chrono>
#include <new>
#include <thread>

#include "rules/uqantihbruleimpl.h"

namespace UQ {
namespace {

// How long Install waits for the matches that read the set it replaced:
// long enough for any match that only reads memory, short enough for a
// reload. A match that waits on the host keeps its set until a later Install.
constexpr auto kWaitForReaders = std::chrono::milliseconds(2);

}  // namespace

void RuleSetHolder::ReleaseRuleSet::operator()(UQAntiHBRuleImpl* rules) const {
  rules->Clear();
  delete rules;
}

RuleSetHolder::RuleSetHolder() = default;

RuleSetHolder::~RuleSetHolder() {
  const OwnedRuleSet active(activeRules_.exchange(nullptr));  // freed first, then the retired ones
}

bool RuleSetHolder::HasActive() const { return activeRules_.load(std::memory_order_relaxed) != nullptr; }

Status RuleSetHolder::Install(std::unique_ptr<UQAntiHBRuleImpl> fresh) {
  // Room for the replaced set first, so that nothing can fail between the
  // exchange and keeping the old set.
  try {
    retiredRules_.reserve(retiredRules_.size() + 1);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"keep room for the replaced rule set");
  }
  OwnedRuleSet previous(activeRules_.exchange(fresh.release(), std::memory_order_seq_cst));
  if (previous != nullptr) retiredRules_.push_back(std::move(previous));  // within the room reserved

  const auto deadline = std::chrono::steady_clock::now() + kWaitForReaders;
  while (!FreeUnread() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  return Status::Ok();
}

bool RuleSetHolder::FreeUnread() {
  size_t kept = 0;
  for (size_t i = 0; i < retiredRules_.size(); ++i) {
    if (!readers_.IsHeld(retiredRules_[i].get())) {
      retiredRules_[i].reset();
    } else if (kept++ != i) {
      retiredRules_[kept - 1] = std::move(retiredRules_[i]);
    }
  }
  retiredRules_.resize(kept);
  return kept == 0;
}

}  // namespace UQ
