#include "component/uqrulesetholder.h"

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

void ReleaseRuleSet(UQAntiHBRuleImpl* rules) {
  if (rules == nullptr) return;
  rules->Clear();
  delete rules;
}

}  // namespace

RuleSetHolder::RuleSetHolder() = default;

RuleSetHolder::~RuleSetHolder() {
  ReleaseRuleSet(activeRules.exchange(nullptr));
  for (UQAntiHBRuleImpl* rules : retiredRules) ReleaseRuleSet(rules);
}

bool RuleSetHolder::HasActive() const { return activeRules.load(std::memory_order_relaxed) != nullptr; }

Status RuleSetHolder::Install(std::unique_ptr<UQAntiHBRuleImpl> fresh) {
  // Room for the replaced set first, so that nothing can fail between the
  // exchange and keeping the old set.
  try {
    retiredRules.reserve(retiredRules.size() + 1);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"keep room for the replaced rule set");
  }
  UQAntiHBRuleImpl* previous = activeRules.exchange(fresh.release(), std::memory_order_seq_cst);
  if (previous != nullptr) retiredRules.push_back(previous);

  const auto deadline = std::chrono::steady_clock::now() + kWaitForReaders;
  while (!FreeUnread() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  return Status::Ok();
}

bool RuleSetHolder::FreeUnread() {
  size_t kept = 0;
  for (UQAntiHBRuleImpl* rules : retiredRules) {
    if (readers.IsHeld(rules)) {
      retiredRules[kept++] = rules;
    } else {
      ReleaseRuleSet(rules);
    }
  }
  retiredRules.resize(kept);
  return kept == 0;
}

}  // namespace UQ
