// A black/white rule set: MD5 black and white lists and expression rules,
// loaded once from "BC01.data" and read-only afterwards, so any number of
// threads may match on it at once without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/uqnoncopyable.h"
#include "platform/status.h"
#include "rules/md5index.h"
#include "rules/preparedrule.h"
#include "uqavcache.h"

namespace rapidxml {
template <class Ch>
class xml_node;
}

namespace UQ {

// One black-list entry as read, normalised (see NormaliseVerdict); the set
// keeps only its digest and verdict.
struct BlackListRecord {
  std::u16string md5;  // 32 code units, any letter case
  uint16_t sec = 0;    // verdict category 1, 2 or 3
  uint16_t dan = 0;    // level with category 3
  uint16_t rsk = 0;    // level with category 2
  std::u16string name;
};

// One rule, stored with the values as read; the verdict is normalised when
// it is reported.
struct RuleRecord {
  std::u16string exp;  // the expression, untrimmed
  uint16_t sec = 0;
  uint16_t dan = 0;
  uint16_t rsk = 0;
  std::u16string name;
  std::vector<std::u16string> funcs;  // bindings "alias|function|argument|..."
};

class UQAntiHBRuleImpl : private UQNonCopyable {
 public:
  UQAntiHBRuleImpl();
  ~UQAntiHBRuleImpl();

  // Replaces the three lists with the file's contents. On any failure they
  // stay as they were and the Status tells why: kNotFound when the file is
  // not there, kCorruption for a container that fails its checks, empty
  // content, text that is not XML or no document element, kOutOfMemory,
  // kFailed when the file cannot be read or the path is empty. A document element without items is a success
  // that empties the set. Never throws.
  Status LoadRules(const std::u16string& path);
  void Clear();

  // True on a hit, with `result` filled; false (no hit, a null argument,
  // out of memory) leaves `result` alone. An exception thrown by the host's
  // `file` passes through untouched, for the component's boundary to report;
  // nothing else is thrown. The component, not this layer, zeroes `result`
  // after a false answer of a running component.
  bool MatchMd5(IScanFileInfo* file, MatchResult* result) const;
  bool MatchRules(IScanFileInfo* file, MatchResult* result) const;

  // What one rule gave when it was evaluated, for tools that explain a match.
  struct RuleOutcome {
    bool holds = false;    // the rule's expression held (MatchRules would report it)
    bool ok = false;       // the expression as a whole could be evaluated
    std::u16string trace;  // the evaluator's trace; empty when nothing was evaluated
  };
  // Evaluates every rule against `file` in document order exactly as
  // MatchRules does, but without stopping at the first that holds:
  // `outcomes` receives one entry per rule (rules()[i] gave outcomes[i]).
  // MatchRules reports the first rule that holds. kFailed for a
  // null `file` or `outcomes`, kOutOfMemory when memory ran out (`outcomes`
  // then holds what was done). Throws only what the host's `file` throws, as
  // the two above.
  Status ExplainRules(IScanFileInfo* file, std::vector<RuleOutcome>* outcomes) const;

  // The MD5 lists, compact (digest and verdict per entry), and the rules in
  // document order.
  const Md5Index& md5Lists() const { return lists_.md5; }
  const std::vector<RuleRecord>& rules() const { return lists_.rules; }

  // What a FilePath test with `argument` looks for in the lower-cased path:
  // the argument with its %NAME% references expanded (only when it holds a
  // "%"), each value in the library's path form, lower-cased. Empty when
  // the test passes the argument over (empty, or expanded to nothing).
  // Throws std::bad_alloc.
  static std::u16string PathTestText(const std::u16string& argument);

  // Applies the verdict table to the fields by `sec` and tells whether the
  // verdict is acceptable: 1 always (levels and name dropped); 2 when the
  // name has 1 to 31 units (rsk kept only as 1-3); 3 always (dan kept only as
  // 1-2); any other `sec` never (everything emptied).
  static bool NormaliseVerdict(uint16_t& sec, uint16_t& dan, uint16_t& rsk, std::u16string& name);
  // Zeroes `result`, then fills category, level and the name in the ANSI
  // code page, cut to 31 bytes (not characters) and always NUL-terminated.
  static void ConvertVerdict(uint16_t sec, uint16_t dan, uint16_t rsk, std::u16string_view name,
                             MatchResult* result);

 private:
  using XmlNode = rapidxml::xml_node<char>;

  struct Lists {
    std::vector<RuleRecord> rules;
    // prepared[i] is rules[i] in the form matching reads; always as many.
    std::vector<PreparedRule> prepared;
    Md5Index md5;  // the black and white lists
  };
  // What the section readers fill while a document is read.
  struct Loading {
    std::vector<RuleRecord> rules;
    Md5IndexBuilder md5;
  };

  static void ReadRule(const XmlNode* section, Loading& loading);
  static void ReadBlackList(const XmlNode* section, Loading& loading);
  static void ReadWhiteList(const XmlNode* section, Loading& loading);

  // Evaluates the rules in order; stops at the first that holds unless
  // `outcomes` is given, which then receives every rule's outcome. Returns
  // the index of the first rule that held, or rules().size().
  size_t EvaluateRules(IScanFileInfo* file, std::vector<RuleOutcome>* outcomes) const;

  Lists lists_;
};

}  // namespace UQ
