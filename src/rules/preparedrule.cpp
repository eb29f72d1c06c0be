/*
 * Turns a rule's raw texts into sorted, lower-cased bindings at construction, then answers
 * identifier lookups by binary search. The constructor splits each binding text, folds its alias
 * and function name, gathers the results in a map and moves them out in key order. Find depends on
 * that order and folds the identifier unit by unit while comparing, so a lookup makes no copy.
 */
#include "rules/preparedrule.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

#include "platform/platform.h"
#include "rules/uqantihbruleimpl.h"

namespace UQ {

namespace {

bool IsTrimUnit(char16_t c) { return c == u' ' || c == u'\r' || c == u'\t' || c == u'\n'; }

// The text between `begin` and `end` without the trim units at both ends.
std::u16string TrimmedRange(const std::u16string& text, size_t begin, size_t end) {
  while (begin < end && IsTrimUnit(text[begin])) ++begin;
  while (end > begin && IsTrimUnit(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::u16string Lowered(std::u16string text) {
  // Folding maps one unit to one unit, so the length never changes; Find relies on this when it
  // compares sizes.
  for (char16_t& c : text) c = Platform::ToLowerC(c);
  return text;
}

struct BuiltinName {
  const char16_t* folded;
  BuiltinFunction function;
};
const BuiltinName kBuiltins[] = {
    {u"signatur", BuiltinFunction::kSignatur},
    {u"signaturms", BuiltinFunction::kSignaturMS},
    {u"filename", BuiltinFunction::kFileName},
    {u"filepath", BuiltinFunction::kFilePath},
};

// Expects text already folded and compares it whole; `*function` is left untouched when nothing
// matches.
bool FindBuiltin(const std::u16string& folded, BuiltinFunction* function) {
  for (const BuiltinName& builtin : kBuiltins) {
    if (folded == builtin.folded) {
      *function = builtin.function;
      return true;
    }
  }
  return false;
}

std::vector<std::u16string> SplitPieces(const std::u16string& text) {
  std::vector<std::u16string> pieces;
  size_t from = 0;
  for (size_t bar = text.find(u'|'); bar != std::u16string::npos; bar = text.find(u'|', from)) {
    pieces.push_back(TrimmedRange(text, from, bar));
    from = bar + 1;
  }
  // "a|filename|" gives two pieces, while "a|filename||" gives a third, empty one.
  if (from < text.size()) pieces.push_back(TrimmedRange(text, from, text.size()));
  return pieces;
}

// Orders `alias` before `identifier` folded to lower case, as std::u16string's
// operator< orders the two texts, without making the folded copy.
bool AliasBefore(const std::u16string& alias, const std::u16string& identifier) {
  const size_t common = alias.size() < identifier.size() ? alias.size() : identifier.size();
  for (size_t i = 0; i < common; ++i) {
    const char16_t folded = Platform::ToLowerC(identifier[i]);
    if (alias[i] != folded) return alias[i] < folded;
  }
  // With one text a prefix of the other, the shorter sorts first: "sig" is before "SIGN" because 3
  // < 4.
  return alias.size() < identifier.size();
}

}  // namespace

PreparedRule::PreparedRule(const std::u16string& expression, const std::vector<std::u16string>& funcs)
    : expression_(TrimmedRange(expression, 0, expression.size())) {
  // Ordered by alias (the order Find relies on); a later text replaces the
  // binding of an earlier one with the same alias.
  std::map<std::u16string, PreparedBinding> byAlias;
  for (const std::u16string& text : funcs) {
    std::vector<std::u16string> pieces = SplitPieces(text);
    if (pieces.size() < 2) continue;
    std::u16string alias = Lowered(std::move(pieces[0]));
    const std::u16string key = Lowered(std::move(pieces[1]));
    BuiltinFunction function;
    if (alias.empty() || key.empty() || !FindBuiltin(key, &function)) continue;

    PreparedBinding binding;
    binding.function = function;
    // At least two pieces exist here, so the range is valid, and empty when there are exactly two.
    binding.arguments.assign(std::make_move_iterator(pieces.begin() + 2),
                             std::make_move_iterator(pieces.end()));
    if (function == BuiltinFunction::kFilePath) {
      for (const std::u16string& argument : binding.arguments) {
        PathTest test;
        test.expand = argument.find(u'%') != std::u16string::npos;
        if (!test.expand) test.lowered = UQAntiHBRuleImpl::PathTestText(argument);
        // Pushed for empty arguments too, because FilePathMatches reads pathTests with the
        // argument's index.
        binding.pathTests.push_back(std::move(test));
      }
    }
    // Copied first, since the next statement moves `alias` into the map key.
    binding.alias = alias;
    byAlias[std::move(alias)] = std::move(binding);
  }
  bindings_.reserve(byAlias.size());
  for (auto& entry : byAlias) bindings_.push_back(std::move(entry.second));
}

size_t PreparedRule::Find(const std::u16string& identifier) const {
  // The first alias not before the identifier is the only one that can equal it.
  const auto found = std::lower_bound(bindings_.begin(), bindings_.end(), identifier,
                                      [](const PreparedBinding& binding, const std::u16string& text) {
                                        return AliasBefore(binding.alias, text);
                                      });
  // The size check also keeps the loop below inside the alias: a search for "AB" may land on
  // "abc". An empty identifier ends here, as no alias is empty.
  if (found == bindings_.end() || found->alias.size() != identifier.size()) return kNotBound;
  for (size_t i = 0; i < identifier.size(); ++i) {
    if (found->alias[i] != Platform::ToLowerC(identifier[i])) return kNotBound;
  }
  // EvaluateRules sizes its per-rule states by bindings(), so this index selects both the binding
  // and its state.
  return static_cast<size_t>(found - bindings_.begin());
}

}  // namespace UQ
