// Evaluates one rule expression in a single left-to-right pass: identifiers,
// "!", "&&", "||" and parentheses, with the usual precedence. No tree and no
// token list: each token is read on demand from the caller's text, every
// identifier is resolved the moment evaluation reaches it, and a chain stops
// at the first operand that decides it, so identifiers behind a decided
// operand are never resolved.
//
// An operand that fails (unknown identifier, bad character, missing operand)
// has no truth value and is passed over by its chain; the chain is ok when at
// least one of its operands was. Alongside the result the parser notes each
// identifier it evaluated; from these notes it builds the trace, a copy of
// the expression in which each evaluated identifier is replaced by "√"
// (true), "×" (false) or "？" (failed), but only when the info-level record
// that shows expression, trace and outcome is written, or when asked for.
//
// One object serves one thread; Parse may be called again on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "rules/expressiontrace.h"

namespace UQ {

class UQAntiExpressParser {
 public:
  // Resolves `identifier`; `*value` is 0 on entry. True means the identifier
  // is known and `*value` holds its truth (non-zero is true); false means it
  // failed and `*value` is ignored. Called once per occurrence reached.
  using VariableCallback = bool (*)(const std::u16string& identifier, void* context, uint32_t* value);

  enum Token : int32_t {
    TokenError = 0,       // a character that is not allowed, or no text at all
    TokenEnd = 1,         // end of the text
    TokenIdentifier = 2,  // its text is in identifier_
    TokenOpen = 3,
    TokenClose = 4,
    TokenNot = 5,
    TokenAnd = 6,
    TokenOr = 7,
  };

  // "(" and "!" nest through recursion; an operand nested deeper than this
  // fails, so hostile text cannot exhaust the stack.
  static constexpr uint32_t kMaxNesting = 256;

  UQAntiExpressParser(VariableCallback callback, void* callbackContext)
      : variableCallback_(callback), callbackContext_(callbackContext) {}
  UQAntiExpressParser(const UQAntiExpressParser&) = delete;
  UQAntiExpressParser& operator=(const UQAntiExpressParser&) = delete;

  // Ok when the expression as a whole is ok; `*holds` is then its truth.
  // kFailed when the call is refused (no callback or no text),
  // kCorruption when the expression as a whole is not ok, kOutOfMemory when
  // memory ran out while evaluating; `*holds` is then false. `expression`
  // must stay unchanged during the call (the tokeniser reads it in place).
  // Tokens after the point where evaluation stopped are never read. Only the
  // exceptions the callback throws pass through. The trace and its record
  // are made after the result is known: running out of memory there drops
  // them and leaves the result as it is.
  Status Parse(const std::u16string& expression, bool* holds);

  // Of the last Parse: its trace (empty when Parse refused the call or ran
  // out of memory while evaluating). The trace is built on the first look,
  // in time about linear in the expression's length; that look throws
  // std::bad_alloc when memory runs out now or ran out while Parse noted the
  // identifiers.
  const std::u16string& trace() const;

 private:
  struct Outcome {
    bool ok;
    bool value;  // meaningful only when ok
  };

  void NextToken();
  Outcome ParseOr();
  Outcome ParseAnd();
  Outcome ParsePrimary();
  Outcome ParseNested(bool negate);
  // Notes the identifier just evaluated for the trace; gives the trace up
  // when there is no room for the note.
  void NoteMark(char16_t mark) noexcept;

  VariableCallback variableCallback_;
  void* callbackContext_;
  int32_t token_ = TokenError;
  // The expression until the trace is first looked at, then the trace.
  mutable std::u16string trace_;
  // The identifiers evaluated since Parse began, in order, until applied.
  mutable std::vector<TraceMark> marks_;
  mutable bool traceBuilt_ = true;
  // Memory ran out while the trace was noted or copied: there is none.
  bool traceLost_ = false;
  std::u16string identifier_;
  uint32_t identifierStart_ = 0;    // where identifier_ starts in the text
  const char16_t* text_ = nullptr;  // the caller's expression; not owned
  uint32_t length_ = 0;
  uint32_t position_ = 0;  // next code unit to examine
  uint32_t nesting_ = 0;   // "(" and "!" levels entered and not yet left
};

}  // namespace UQ
