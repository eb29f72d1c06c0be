// A black/white rule set: MD5 black and white lists and expression rules,
// loaded once from "BC01.data" and read-only afterwards, so any number of
// threads may match on it at once without a lock.
#pragma once

#include <string>

#include "base/uqnoncopyable.h"
#include "uqavcache.h"

namespace UQ {

class UQAntiHBRuleImpl : private UQNonCopyable {
 public:
  UQAntiHBRuleImpl();
  ~UQAntiHBRuleImpl();

  // Replaces the three lists with the file's contents; on any failure they
  // stay as they were. Never throws.
  void LoadRules(const std::u16string& path);
  void Clear();

  // True on a hit, with `result` filled; false leaves `result` alone.
  bool MatchMd5(IScanFileInfo* file, MatchResult* result) const;
  bool MatchRules(IScanFileInfo* file, MatchResult* result) const;

  // (The rule-engine developer owns this header: lists, records and the
  // private steps are declared here.)
};

}  // namespace UQ
