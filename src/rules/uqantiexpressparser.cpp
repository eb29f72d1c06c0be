#include "rules/uqantiexpressparser.h"

#include <limits>
#include <new>

#include "log/uqlogger.h"
#include "rules/expressiontrace.h"

namespace UQ {

namespace {

// Each record carries a fixed line number that support staff match against;
// it names no line of this file.
constexpr int kLineNoCallbackOrEmpty = 35;
constexpr int kLineOutcome = 51;

constexpr char16_t kMarkTrue = u'\u221A';    // √
constexpr char16_t kMarkFalse = u'\u00D7';   // ×
constexpr char16_t kMarkFailed = u'\uFF1F';  // ？
const char16_t kOutcomeFailed[] = u"\uFF1F\u00D7";

// Narrow C-locale classification applied to the code unit: nothing above 127
// belongs to any class.
bool IsIdentifierUnit(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
}

bool IsSpaceUnit(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

}  // namespace

Status UQAntiExpressParser::Parse(const std::u16string& expression, bool* holds) {
  *holds = false;
  token_ = TokenError;
  trace_.clear();
  marks_.clear();
  traceBuilt_ = true;
  traceLost_ = false;
  identifier_.clear();
  text_ = nullptr;
  length_ = 0;
  position_ = 0;
  nesting_ = 0;

  if (variableCallback_ == nullptr || expression.empty()) {
    UQLogger::Log(LogLevelWarning, u"uqantiexpressparser.cpp", u"UQ::UQAntiExpressParser::Parse",
                  kLineNoCallbackOrEmpty, u"表达式解析的变量回调函数指针为NULL，或逻辑表达式为空");
    return Status::Error(u"evaluate the expression (no callback or no text)");
  }

  // Evaluation first, on its own: the trace and its record are built after
  // the result is known and cannot change it.
  text_ = expression.data();
  // The text is read in place; a string beyond 32-bit positions is read up
  // to the last reachable unit.
  length_ = expression.size() > std::numeric_limits<uint32_t>::max()
                ? std::numeric_limits<uint32_t>::max()
                : static_cast<uint32_t>(expression.size());
  Outcome outcome{false, false};
  try {
    outcome = ParseOr();
  } catch (const std::bad_alloc&) {
    // No room for an identifier's text: the expression could not be
    // evaluated, and the trace stays empty.
    text_ = nullptr;
    marks_.clear();
    return Status::OutOfMemory(u"evaluate the expression");
  }
  text_ = nullptr;
  *holds = outcome.ok && outcome.value;

  try {
    // The trace starts as a copy of the expression; the marks of the
    // identifiers evaluated are applied when the trace is looked at.
    trace_ = expression;
    traceBuilt_ = false;
    // The record is the only reader of the trace here: no record, no trace.
    if (UQLogger::WouldRecord(LogLevelInfo)) {
      const char16_t markTrue[] = {kMarkTrue, 0};
      const char16_t markFalse[] = {kMarkFalse, 0};
      const char16_t* mark = !outcome.ok ? kOutcomeFailed : (outcome.value ? markTrue : markFalse);
      UQLogger::Log(LogLevelInfo, u"uqantiexpressparser.cpp", u"UQ::UQAntiExpressParser::Parse", kLineOutcome,
                    u"子规则：%s --> %s --> %s", expression, trace(), mark);
    }
  } catch (const std::bad_alloc&) {
    // No room for the trace: the record is not written and a later look at
    // the trace fails as well; the result stands.
    trace_.clear();
    marks_.clear();
    traceBuilt_ = true;
    traceLost_ = true;
  }
  return outcome.ok ? Status::Ok() : Status::Corruption(u"evaluate the expression");
}

const std::u16string& UQAntiExpressParser::trace() const {
  if (traceLost_) throw std::bad_alloc();
  if (!traceBuilt_) {
    trace_ = BuildExpressionTrace(trace_, marks_);
    traceBuilt_ = true;
    marks_.clear();
  }
  return trace_;
}

void UQAntiExpressParser::NoteMark(char16_t mark) noexcept {
  if (traceLost_) return;
  try {
    marks_.push_back(TraceMark{identifierStart_, uint32_t(identifier_.size()), mark});
  } catch (const std::bad_alloc&) {
    // The trace would be wrong without this mark: it is given up, the
    // evaluation goes on.
    marks_.clear();
    traceLost_ = true;
  }
}

void UQAntiExpressParser::NextToken() {
  if (text_ == nullptr) {
    token_ = TokenError;
    return;
  }
  if (position_ >= length_) {
    token_ = TokenEnd;
    return;
  }
  constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  uint32_t start = kNone;
  auto emit = [&] {
    identifier_.assign(text_ + start, position_ - start);
    identifierStart_ = start;
    token_ = TokenIdentifier;
  };
  for (;;) {
    const char16_t c = text_[position_];
    const char16_t n = position_ + 1 < length_ ? text_[position_ + 1] : char16_t(0);
    const bool open = start != kNone;
    if (c == u'!' || c == u'(') {
      if (open) {
        token_ = TokenError;  // the open identifier is lost
      } else {
        ++position_;
        token_ = c == u'!' ? TokenNot : TokenOpen;
      }
      return;
    }
    if (c == u')') {
      if (open) {
        emit();
      } else {
        ++position_;
        token_ = TokenClose;
      }
      return;
    }
    if ((c == u'&' && n == u'&') || (c == u'|' && n == u'|')) {
      if (open) {
        emit();
      } else {
        position_ += 2;
        token_ = c == u'&' ? TokenAnd : TokenOr;
      }
      return;
    }
    if (IsIdentifierUnit(c)) {
      if (!open) start = position_;
      ++position_;
    } else if (IsSpaceUnit(c)) {
      if (open) {
        emit();
        return;
      }
      ++position_;
    } else {
      token_ = TokenError;  // includes a single "&" or "|" and every unit above 127
      return;
    }
    if (position_ >= length_) {
      if (start != kNone) {
        emit();
      } else {
        token_ = TokenEnd;
      }
      return;
    }
  }
}

UQAntiExpressParser::Outcome UQAntiExpressParser::ParseOr() {
  Outcome result = ParseAnd();
  while (token_ == TokenOr) {
    if (result.ok && result.value) break;
    const Outcome next = ParseAnd();
    if (next.ok) result = next;
  }
  return result;
}

UQAntiExpressParser::Outcome UQAntiExpressParser::ParseAnd() {
  Outcome result = ParsePrimary();
  while (token_ == TokenAnd) {
    if (result.ok && !result.value) break;
    const Outcome next = ParsePrimary();
    if (next.ok) result = next;
  }
  return result;
}

UQAntiExpressParser::Outcome UQAntiExpressParser::ParsePrimary() {
  NextToken();
  switch (token_) {
    case TokenNot:
      return ParseNested(true);
    case TokenOpen:
      return ParseNested(false);
    case TokenIdentifier: {
      uint32_t value = 0;
      const bool known =
          variableCallback_ != nullptr && variableCallback_(identifier_, callbackContext_, &value);
      const Outcome outcome{known, known && value != 0};
      const char16_t mark = !outcome.ok ? kMarkFailed : (outcome.value ? kMarkTrue : kMarkFalse);
      NoteMark(mark);
      NextToken();
      return outcome;
    }
    default:
      return Outcome{false, false};
  }
}

// The operand after "!" (negate) or "(" (the current token). Beyond
// kMaxNesting the operand fails with the token left current, so an enclosing
// "(" still skips to its matching ")" in the loop below, without recursion.
UQAntiExpressParser::Outcome UQAntiExpressParser::ParseNested(bool negate) {
  if (nesting_ >= kMaxNesting) return Outcome{false, false};
  ++nesting_;
  Outcome inner{false, false};
  if (negate) {
    inner = ParsePrimary();
    if (inner.ok) inner.value = !inner.value;
    --nesting_;
    return inner;
  }
  inner = ParseOr();
  --nesting_;
  if (token_ == TokenClose) {
    NextToken();
    return inner;
  }
  // Discard the unread rest of a chain that was cut short, up to the
  // matching ")".
  uint32_t depth = 1;
  while (depth >= 1) {
    if (token_ == TokenError || token_ == TokenEnd) return Outcome{false, false};
    if (token_ == TokenOpen) ++depth;
    if (token_ == TokenClose) --depth;
    NextToken();
  }
  return inner;
}

}  // namespace UQ
