// A rule's expression and "Func" bindings in the form matching reads them:
// made once when the rule set is loaded, so that matching a file splits,
// trims, folds and copies nothing of the rule's text.
//
// A binding text is split at every "|" (each "|" ends a piece; a piece after
// the last "|" only when the text does not end there) and every piece is
// trimmed of space, carriage return, tab and line feed. Piece 0 folded to
// lower case is the alias, piece 1 folded names one of the four built-in
// functions, the pieces after it are the arguments, case kept, empty ones
// included. A text with fewer than two pieces, an empty alias or function
// piece, or a function that is not built in binds nothing. Of several texts
// that bind one alias the last one counts.
//
// Immutable once made: any number of threads may read one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace UQ {

// The functions a binding can name, by their folded names "signatur",
// "signaturms", "filename" and "filepath".
enum class BuiltinFunction : uint8_t { kSignatur, kSignaturMS, kFileName, kFilePath };

// What a FilePath argument looks for in the lower-cased path.
struct PathTest {
  // The argument holds a "%": its %NAME% references are expanded when a file
  // is matched (the environment may change after the load), see
  // UQAntiHBRuleImpl::PathTestText.
  bool expand = false;
  std::u16string lowered;  // without expansion: the argument lower-cased
};

struct PreparedBinding {
  std::u16string alias;  // lower-cased (C locale), never empty
  BuiltinFunction function = BuiltinFunction::kSignatur;
  std::vector<std::u16string> arguments;  // pieces 2 and following
  std::vector<PathTest> pathTests;        // FilePath only: one per argument
};

class PreparedRule {
 public:
  static constexpr size_t kNotBound = static_cast<size_t>(-1);

  PreparedRule() = default;
  // `expression` and `funcs` as the rule record holds them. Throws
  // std::bad_alloc.
  PreparedRule(const std::u16string& expression, const std::vector<std::u16string>& funcs);

  // The expression trimmed of space, carriage return, tab and line feed.
  const std::u16string& expression() const { return expression_; }
  // One per distinct alias, ordered by alias.
  const std::vector<PreparedBinding>& bindings() const { return bindings_; }
  // The index in bindings() of the alias equal to `identifier` folded to
  // lower case (C locale, not trimmed), or kNotBound. Logarithmic in the
  // number of bindings; allocates nothing.
  size_t Find(const std::u16string& identifier) const;

 private:
  std::u16string expression_;
  std::vector<PreparedBinding> bindings_;
};

}  // namespace UQ
