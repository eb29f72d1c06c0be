// Owns the rule sets of a component: the installed one, which matches read
// without a lock, and the replaced ones that a match may still be reading.
// A replaced set is freed as soon as no match that started on it can still
// run (see ReaderSlots); destroying the holder frees every set.
//
// Threading: Reading on any thread; Install, retiredCount and destruction on
// one thread at a time (Init, Reload, Uninit), destruction only when no match
// runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "base/uqnoncopyable.h"
#include "component/readerslots.h"
#include "platform/status.h"

namespace UQ {

class UQAntiHBRuleImpl;

class RuleSetHolder : private UQNonCopyable {
 public:
  // The installed set, held for one match: it stays intact until the
  // Reading ends, whatever Install does meanwhile.
  class Reading : private UQNonCopyable {
   public:
    explicit Reading(RuleSetHolder& holder) : hold_(holder.readers_, holder.activeRules_) {}
    const UQAntiHBRuleImpl* rules() const { return static_cast<const UQAntiHBRuleImpl*>(hold_.get()); }

   private:
    ReaderSlots::Hold hold_;
  };

  RuleSetHolder();
  ~RuleSetHolder();

  bool HasActive() const;
  // Makes `fresh` (not null) the installed set, and frees the replaced sets
  // that no match can hold any more; a set still being read stays for a later
  // Install or the destructor. Waits a moment for matches in flight to end,
  // never longer. Fails only with kOutOfMemory, before anything changed
  // (`fresh` is then freed and the installed set stays). Never throws.
  Status Install(std::unique_ptr<UQAntiHBRuleImpl> fresh);
  // Replaced sets not freed yet.
  size_t retiredCount() const { return retiredRules_.size(); }

 private:
  // Frees a rule set: clears it, then deletes it.
  struct ReleaseRuleSet {
    void operator()(UQAntiHBRuleImpl* rules) const;
  };
  using OwnedRuleSet = std::unique_ptr<UQAntiHBRuleImpl, ReleaseRuleSet>;

  // Frees the retired sets that no match holds; true when none is left.
  bool FreeUnread();

  // Owned, though a raw pointer: matches read it without a lock, so it is
  // replaced by an atomic exchange only; the destructor frees it.
  std::atomic<UQAntiHBRuleImpl*> activeRules_{nullptr};
  std::vector<OwnedRuleSet> retiredRules_;  // replaced, and maybe still read
  ReaderSlots readers_;
};

}  // namespace UQ
