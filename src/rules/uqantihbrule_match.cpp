// Matching a file against a loaded rule set: the MD5 lists through their
// index, and the rules one by one in document order. A rule's identifiers
// mean what its "Func" bindings say, as prepared when the set was loaded
// (PreparedRule), so a match copies no rule text; the bound built-in
// functions question the host's file description lazily, at most once per
// binding and rule.
#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/path.h"
#include "base/uqnoncopyable.h"
#include "platform/platform.h"
#include "rules/preparedrule.h"
#include "rules/uqantiexpressparser.h"
#include "rules/uqantihbruleimpl.h"

namespace UQ {

namespace {

std::u16string Lowered(std::u16string text) {
  for (char16_t& c : text) c = Platform::ToLowerC(c);
  return text;
}

bool EqualsIgnoringCase(std::u16string_view a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Platform::ToUpperC(a[i]) != Platform::ToUpperC(b[i])) return false;
  }
  return true;
}

// A host buffer: the host may fill all kScanFileInfoBufferUnits units, so one
// more zero unit keeps the text terminated; nothing past it is read.
// The host's wide character (UQWideChar) is a UTF-16 unit like char16_t but
// may be another type (wchar_t on Windows), so units are converted one by one.
static_assert(sizeof(UQWideChar) == sizeof(char16_t), "the host's wide character is a UTF-16 unit");
struct HostTextBuffer {
  UQWideChar units[kScanFileInfoBufferUnits + 1] = {};
  // The host's text up to its first zero unit, lower-cased (C locale) when
  // `lower`; valid while this buffer lives and until the next call.
  std::u16string_view Text(bool lower) {
    size_t n = 0;
    for (; n < kScanFileInfoBufferUnits && units[n] != 0; ++n) {
      const char16_t unit = static_cast<char16_t>(units[n]);
      text[n] = lower ? Platform::ToLowerC(unit) : unit;
    }
    return std::u16string_view(text, n);
  }
  char16_t text[kScanFileInfoBufferUnits];
};

// The state of one binding while one rule is evaluated: whether its function
// ran and what it gave, so that it runs at most once per rule.
struct BindingState {
  bool evaluated = false;
  uint32_t value = 0;
};

// One state per binding of the rule being evaluated. Held inline for the few
// bindings rules have, so that matching a file allocates nothing for them.
class BindingStates : private UQNonCopyable {
 public:
  BindingStates() = default;
  // All `count` states unevaluated. Throws std::bad_alloc.
  void Reset(size_t count) {
    if (count <= kInline) {
      std::fill_n(inline_, count, BindingState());
      states_ = inline_;
    } else {
      heap_.assign(count, BindingState());
      states_ = heap_.data();
    }
  }
  BindingState& operator[](size_t index) { return states_[index]; }

 private:
  static constexpr size_t kInline = 16;
  BindingState inline_[kInline];
  std::vector<BindingState> heap_;
  BindingState* states_ = inline_;
};

// One per EvaluateRules call, on the matching thread; the parser's callback
// context.
struct RuleContext {
  IScanFileInfo* file = nullptr;       // the host's; not owned
  const PreparedRule* rule = nullptr;  // the rule being evaluated, or none
  BindingStates states;                // per binding of `rule`
};

bool FileNameMatches(IScanFileInfo* file, const std::vector<std::u16string>& arguments) {
  if (arguments.empty()) return false;
  HostTextBuffer buffer;
  if (!file->GetFileName(buffer.units)) return false;
  const std::u16string_view name = buffer.Text(false);
  for (const std::u16string& argument : arguments) {
    if (EqualsIgnoringCase(name, argument)) return true;
  }
  return false;
}

bool FilePathMatches(IScanFileInfo* file, const PreparedBinding& binding) {
  if (binding.arguments.empty()) return false;
  HostTextBuffer buffer;
  if (!file->GetFilePath(buffer.units)) return false;
  const std::u16string_view path = buffer.Text(true);
  if (path.empty()) return false;
  for (size_t i = 0; i < binding.arguments.size(); ++i) {
    const PathTest& test = binding.pathTests[i];
    if (test.expand) {
      const std::u16string wanted = UQAntiHBRuleImpl::PathTestText(binding.arguments[i]);
      if (!wanted.empty() && path.find(wanted) != std::u16string_view::npos) return true;
    } else if (!test.lowered.empty() && path.find(test.lowered) != std::u16string_view::npos) {
      return true;
    }
  }
  return false;
}

// Sets `*value` to the function's truth for the file; true when it could be
// evaluated (every built-in function can).
bool CallBuiltinFunction(const PreparedBinding& binding, IScanFileInfo* file, uint32_t* value) {
  *value = 0;
  if (file == nullptr) return false;
  switch (binding.function) {
    case BuiltinFunction::kSignatur:
      for (const std::u16string& argument : binding.arguments) {
        // The host reads the units as its own wide characters; nothing here
        // reads them through that type.
        if (file->MatchSigner(reinterpret_cast<const UQWideChar*>(argument.c_str()))) {
          *value = 1;
          break;
        }
      }
      return true;
    case BuiltinFunction::kSignaturMS:
      *value = file->IsMsSigned() ? 1 : 0;
      return true;
    case BuiltinFunction::kFileName:
      *value = FileNameMatches(file, binding.arguments) ? 1 : 0;
      return true;
    case BuiltinFunction::kFilePath:
      *value = FilePathMatches(file, binding) ? 1 : 0;
      return true;
  }
  return false;
}

// The parser's variable callback: an identifier means what the rule's binding
// of it gives. A binding's function runs at the first occurrence that is
// reached; later occurrences in the same rule reuse its value. One that could
// not be evaluated stays unevaluated and is asked again at the next one.
bool ResolveVariable(const std::u16string& identifier, void* context, uint32_t* value) {
  *value = 0;
  if (context == nullptr || identifier.empty()) return false;
  RuleContext& rules = *static_cast<RuleContext*>(context);
  if (rules.rule == nullptr) return false;
  const size_t index = rules.rule->Find(identifier);
  if (index == PreparedRule::kNotBound) return false;
  BindingState& state = rules.states[index];
  if (!state.evaluated) {
    if (!CallBuiltinFunction(rules.rule->bindings()[index], rules.file, &state.value)) {
      state.value = 0;
      return false;
    }
    state.evaluated = true;
  }
  *value = state.value;
  return true;
}

}  // namespace

// The path a host hands in is in the library's form ("\" separators, also
// on POSIX), so a variable's value is expanded in that form too: on POSIX
// %HOME% is "\home\u", never "/home/u", which no path could contain.
// The expansion keeps the text when it fails; an argument that expands to
// nothing (a variable set to "") is passed over.
std::u16string UQAntiHBRuleImpl::PathTestText(const std::u16string& argument) {
  if (argument.empty()) return std::u16string();
  return Lowered(argument.find(u'%') != std::u16string::npos ? ExpandEnvironmentInPath(argument) : argument);
}

bool UQAntiHBRuleImpl::MatchMd5(IScanFileInfo* file, MatchResult* result) const {
  if (file == nullptr || result == nullptr) return false;
  try {
    // The index holds, per digest, the verdict of the first black entry and
    // whether a white entry holds it: the answer of a scan of both lists in
    // document order, black first.
    const uint8_t* digest = file->GetMd5();
    if (digest == nullptr) return false;
    Md5Index::Hit hit;
    if (!lists_.md5.Find(digest, &hit)) return false;
    if (hit.black) {
      ConvertVerdict(hit.verdict.sec, hit.verdict.dan, hit.verdict.rsk, hit.verdict.name, result);
      return true;
    }
    if (hit.white) {
      std::memset(result, 0, sizeof(*result));
      result->category = kCategoryWhite;
      return true;
    }
  } catch (const std::bad_alloc&) {
    // Out of memory converting the name: reported as no hit. Anything else
    // (a host callback that threw) is the component's to report.
  }
  return false;
}

bool UQAntiHBRuleImpl::MatchRules(IScanFileInfo* file, MatchResult* result) const {
  if (file == nullptr || result == nullptr) return false;
  try {
    const size_t hit = EvaluateRules(file, nullptr);
    if (hit == lists_.rules.size()) return false;
    const RuleRecord& rule = lists_.rules[hit];
    ConvertVerdict(rule.sec, rule.dan, rule.rsk, rule.name, result);
    return true;
  } catch (const std::bad_alloc&) {
    return false;  // out of memory: no rule is taken to hold
  }
}

Status UQAntiHBRuleImpl::ExplainRules(IScanFileInfo* file, std::vector<RuleOutcome>* outcomes) const {
  if (file == nullptr || outcomes == nullptr) return Status::Error(u"explain the rules");
  try {
    EvaluateRules(file, outcomes);
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"explain the rules");
  }
}

size_t UQAntiHBRuleImpl::EvaluateRules(IScanFileInfo* file, std::vector<RuleOutcome>* outcomes) const {
  assert(lists_.prepared.size() == lists_.rules.size());
  RuleContext context;
  context.file = file;
  // One parser for all rules: Parse starts afresh each time, and its buffers
  // are kept from one rule to the next.
  UQAntiExpressParser parser(&ResolveVariable, &context);
  size_t first = lists_.rules.size();
  for (size_t i = 0; i < lists_.rules.size(); ++i) {
    const RuleRecord& record = lists_.rules[i];
    RuleOutcome* outcome = nullptr;
    if (outcomes != nullptr) {
      outcomes->emplace_back();
      outcome = &outcomes->back();
    }
    // The loader keeps no rule without an expression or bindings; such a
    // rule would not be evaluated.
    if (record.exp.empty() || record.funcs.empty()) continue;
    const PreparedRule& rule = lists_.prepared[i];
    context.rule = &rule;
    context.states.Reset(rule.bindings().size());
    bool holds = false;
    // A rule that cannot be evaluated does not hold; ExplainRules reports
    // the failure beside the rule.
    const Status evaluated = parser.Parse(rule.expression(), &holds);
    context.rule = nullptr;
    if (outcome != nullptr) {
      outcome->holds = holds;
      outcome->ok = evaluated.ok();
      outcome->trace = parser.trace();
    }
    if (holds && first == lists_.rules.size()) {
      first = i;
      if (outcomes == nullptr) break;
    }
  }
  return first;
}

void UQAntiHBRuleImpl::ConvertVerdict(uint16_t sec, uint16_t dan, uint16_t rsk, std::u16string_view name,
                                      MatchResult* result) {
  // Converted before anything is written, so a failure leaves `result` alone.
  const bool named = (sec == 2 || sec == 3) && name.size() <= static_cast<size_t>(INT_MAX);
  const std::string ansi = named ? WideToAnsi(name.data(), static_cast<int>(name.size())) : std::string();
  std::memset(result, 0, sizeof(*result));
  switch (sec) {
    case 1:
      result->category = kCategoryWhite;
      return;
    case 2:
      result->category = kCategoryRisk;
      result->level = (rsk >= 1 && rsk <= 3) ? rsk : 0;
      break;
    case 3:
      result->category = kCategoryDanger;
      result->level = (dan >= 1 && dan <= 2) ? dan : 0;
      break;
    default:
      return;
  }
  // Cut at 31 bytes, not characters: a multi-byte character may be split;
  // the last byte stays zero.
  std::memcpy(result->name, ansi.data(), ansi.size() < 31 ? ansi.size() : 31);
}

}  // namespace UQ
