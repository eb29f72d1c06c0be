// Matching a file against a loaded rule set: the MD5 lists through their
// index, and the rules one by one in document order. A rule's identifiers
// mean what its "Func" bindings say; the bound built-in functions question
// the host's file description lazily, at most once per binding and rule.
#include <climits>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "base/uqencoding.h"
#include "base/uqpath.h"
#include "hbmd/uqantiexpressparser.h"
#include "hbmd/uqantihbruleimpl.h"
#include "platform/uqplatform.h"

namespace UQ {

struct RuleFunction {
  std::u16string name;  // as registered, case kept
  RuleHandler handler = nullptr;
  void* handlerContext = nullptr;
};

struct AliasBinding {
  bool evaluated = false;
  uint32_t value = 0;
  const RuleFunction* function = nullptr;  // points into RuleContext::functions
  std::vector<std::u16string> arguments;
};

// One per MatchRules call, on the matching thread.
struct RuleContext {
  std::map<std::u16string, RuleFunction> functions;  // by lower-cased, trimmed name
  std::map<std::u16string, AliasBinding> aliases;    // by lower-cased alias; per rule
};

namespace {

// The handler context of the built-in functions.
struct MatchContext {
  const UQAntiHBRuleImpl* ruleSet;
  IScanFileInfo* file;
};

bool IsTrimUnit(char16_t c) { return c == u' ' || c == u'\r' || c == u'\t' || c == u'\n'; }

// The text between `begin` and `end` without the trim units at both ends.
std::u16string TrimmedRange(const std::u16string& text, size_t begin, size_t end) {
  while (begin < end && IsTrimUnit(text[begin])) ++begin;
  while (end > begin && IsTrimUnit(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::u16string Trimmed(const std::u16string& text) { return TrimmedRange(text, 0, text.size()); }

std::u16string Lowered(std::u16string text) {
  for (char16_t& c : text) c = Platform::ToLowerC(c);
  return text;
}

bool EqualsIgnoringCase(const char16_t* a, size_t aLength, const std::u16string& b) {
  if (aLength != b.size()) return false;
  for (size_t i = 0; i < aLength; ++i) {
    if (Platform::ToUpperC(a[i]) != Platform::ToUpperC(b[i])) return false;
  }
  return true;
}

bool EqualsIgnoringCase(const std::u16string& a, const char16_t* b) {
  return EqualsIgnoringCase(b, std::char_traits<char16_t>::length(b), a);
}

// A host buffer: the host may fill all kScanFileInfoBufferUnits units, so one
// more zero unit keeps the text terminated; nothing past it is read.
// The host's wide character (UQWideChar) is a UTF-16 unit like char16_t but
// may be another type (wchar_t on Windows), so units are converted one by one.
static_assert(sizeof(UQWideChar) == sizeof(char16_t), "the host's wide character is a UTF-16 unit");
struct HostTextBuffer {
  UQWideChar units[kScanFileInfoBufferUnits + 1] = {};
  std::u16string Text() const {
    size_t n = 0;
    while (n < kScanFileInfoBufferUnits && units[n] != 0) ++n;
    std::u16string text(n, u'\0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char16_t>(units[i]);
    return text;
  }
};

bool FileNameMatches(IScanFileInfo* file, const std::vector<std::u16string>& arguments) {
  if (arguments.empty()) return false;
  HostTextBuffer buffer;
  if (!file->GetFileName(buffer.units)) return false;
  const std::u16string name = buffer.Text();
  for (const std::u16string& argument : arguments) {
    if (EqualsIgnoringCase(name.data(), name.size(), argument)) return true;
  }
  return false;
}

bool FilePathMatches(IScanFileInfo* file, const std::vector<std::u16string>& arguments) {
  if (arguments.empty()) return false;
  HostTextBuffer buffer;
  if (!file->GetFilePath(buffer.units)) return false;
  const std::u16string path = Lowered(buffer.Text());
  if (path.empty()) return false;
  for (const std::u16string& argument : arguments) {
    const std::u16string wanted = UQAntiHBRuleImpl::PathTestText(argument);
    if (!wanted.empty() && path.find(wanted) != std::u16string::npos) return true;
  }
  return false;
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
    UQMd5Index::Hit hit;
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

bool UQAntiHBRuleImpl::ExplainRules(IScanFileInfo* file, std::vector<RuleOutcome>* outcomes) const {
  if (file == nullptr || outcomes == nullptr) return false;
  try {
    EvaluateRules(file, outcomes);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

size_t UQAntiHBRuleImpl::EvaluateRules(IScanFileInfo* file, std::vector<RuleOutcome>* outcomes) const {
  RuleContext context;
  MatchContext match{this, file};
  RegisterFunction(context, u"Signatur", &CallBuiltinFunction, &match);
  RegisterFunction(context, u"SignaturMS", &CallBuiltinFunction, &match);
  RegisterFunction(context, u"FileName", &CallBuiltinFunction, &match);
  RegisterFunction(context, u"FilePath", &CallBuiltinFunction, &match);
  size_t first = lists_.rules.size();
  for (size_t i = 0; i < lists_.rules.size(); ++i) {
    const RuleRecord& rule = lists_.rules[i];
    RuleOutcome* outcome = nullptr;
    if (outcomes != nullptr) {
      outcomes->emplace_back();
      outcome = &outcomes->back();
    }
    if (EvaluateRule(context, rule.exp, rule.funcs, outcome) && first == lists_.rules.size()) {
      first = i;
      if (outcomes == nullptr) break;
    }
  }
  return first;
}

void UQAntiHBRuleImpl::RegisterFunction(RuleContext& context, const std::u16string& name, RuleHandler handler,
                                        void* handlerContext) {
  RuleFunction& entry = context.functions[Trimmed(Lowered(name))];
  entry.name = name;
  entry.handler = handler;
  entry.handlerContext = handlerContext;
}

bool UQAntiHBRuleImpl::EvaluateRule(RuleContext& context, const std::u16string& expression,
                                    const std::vector<std::u16string>& funcs, RuleOutcome* outcome) {
  context.aliases.clear();
  if (context.functions.empty() || expression.empty() || funcs.empty()) return false;
  BuildAliasTable(context, funcs);
  const std::u16string trimmed = Trimmed(expression);
  UQAntiExpressParser parser(&ResolveVariable, &context);
  const bool holds = parser.Parse(trimmed);
  context.aliases.clear();
  if (outcome != nullptr) {
    outcome->holds = holds;
    outcome->ok = parser.lastOk();
    outcome->trace = parser.trace();
  }
  return holds;
}

void UQAntiHBRuleImpl::BuildAliasTable(RuleContext& context, const std::vector<std::u16string>& funcs) {
  std::vector<std::u16string> pieces;
  for (const std::u16string& text : funcs) {
    // Every "|" ends a piece; a piece after the last "|" only when the text
    // does not end there.
    pieces.clear();
    size_t from = 0;
    for (size_t bar = text.find(u'|'); bar != std::u16string::npos; bar = text.find(u'|', from)) {
      pieces.push_back(TrimmedRange(text, from, bar));
      from = bar + 1;
    }
    if (from < text.size()) pieces.push_back(TrimmedRange(text, from, text.size()));
    if (pieces.size() < 2) continue;

    const std::u16string alias = Lowered(pieces[0]);
    const std::u16string key = Lowered(pieces[1]);
    if (alias.empty() || key.empty()) continue;
    const auto function = context.functions.find(key);
    if (function == context.functions.end()) continue;

    AliasBinding& binding = context.aliases[alias];
    binding.evaluated = false;
    binding.value = 0;
    binding.function = &function->second;
    binding.arguments.assign(pieces.begin() + 2, pieces.end());
  }
}

bool UQAntiHBRuleImpl::ResolveVariable(const std::u16string& identifier, void* context, uint32_t* value) {
  *value = 0;
  if (context == nullptr || identifier.empty()) return false;
  RuleContext& rules = *static_cast<RuleContext*>(context);
  const auto found = rules.aliases.find(Lowered(identifier));
  if (found == rules.aliases.end()) return false;
  AliasBinding& binding = found->second;
  if (binding.evaluated) {
    *value = binding.value;
    return true;
  }
  if (binding.function == nullptr || binding.function->handler == nullptr) return false;
  const RuleFunction& function = *binding.function;
  if (!function.handler(function, function.handlerContext, binding.arguments, &binding.value)) {
    binding.value = 0;  // asked again at the next occurrence
    return false;
  }
  binding.evaluated = true;
  *value = binding.value;
  return true;
}

bool UQAntiHBRuleImpl::CallBuiltinFunction(const RuleFunction& function, void* handlerContext,
                                           const std::vector<std::u16string>& arguments, uint32_t* value) {
  *value = 0;
  const MatchContext* match = static_cast<const MatchContext*>(handlerContext);
  if (function.name.empty() || match == nullptr || match->ruleSet == nullptr || match->file == nullptr) {
    return false;
  }
  IScanFileInfo* file = match->file;
  if (EqualsIgnoringCase(function.name, u"Signatur")) {
    for (const std::u16string& argument : arguments) {
      // The host reads the units as its own wide characters; nothing here
      // reads them through that type.
      if (file->MatchSigner(reinterpret_cast<const UQWideChar*>(argument.c_str()))) {
        *value = 1;
        break;
      }
    }
    return true;
  }
  if (EqualsIgnoringCase(function.name, u"SignaturMS")) {
    *value = file->IsMsSigned() ? 1 : 0;
    return true;
  }
  if (EqualsIgnoringCase(function.name, u"FileName")) {
    *value = FileNameMatches(file, arguments) ? 1 : 0;
    return true;
  }
  if (EqualsIgnoringCase(function.name, u"FilePath")) {
    *value = FilePathMatches(file, arguments) ? 1 : 0;
    return true;
  }
  return false;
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
