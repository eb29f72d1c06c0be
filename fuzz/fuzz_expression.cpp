// The rule expression evaluator, with the host's answers scripted by the
// input: each identifier the evaluator resolves takes the next two bits
// (known or failed, true or false).
//
// Input: the script's length (1 byte), the script, a flags byte, then the
// expression: UTF-8 text, or raw UTF-16LE units when flag bit 0 is set.
// Flag bit 1 also evaluates the UTF-8 text as the expression of a rule whose
// bindings name every built-in function, against a host file description
// scripted by the same bytes, so that the host's answers reach the
// evaluator through IScanFileInfo.
#include <cstring>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "fuzz_support.h"
#include "rules/uqantiexpressparser.h"
#include "rules/uqantihbruleimpl.h"
#include "support/rule_document.h"

namespace {

using namespace UQ;

struct Host {
  const uint8_t* script = nullptr;
  size_t bits = 0;
  size_t next = 0;
  std::vector<std::u16string> asked;

  bool Take() {
    if (next >= bits) return false;
    const bool bit = (script[next / 8] >> (next % 8)) & 1;
    ++next;
    return bit;
  }
};

bool Resolve(const std::u16string& identifier, void* context, uint32_t* value) {
  Host& host = *static_cast<Host*>(context);
  UQ_FUZZ_CHECK(!identifier.empty(), "only identifiers are resolved");
  UQ_FUZZ_CHECK(*value == 0, "the value starts at 0");
  host.asked.push_back(identifier);
  const bool known = host.Take();
  *value = host.Take() ? 1 + uint32_t(host.asked.size()) : 0;
  return known;
}

void EvaluateAsRule(const uint8_t* script, size_t scriptLength, const std::string& expression) {
  static const std::string path = Fuzz::ScratchPath("BC01.data");
  const std::string document =
      Test::RuleDocument()
          .AddRule({{"exp", expression}, {"sec", "3"}, {"dan", "1"}, {"name", "Rule"}},
                   {"a|Signatur|Vendor", "b|SignaturMS", "c|FileName|a.exe", "d|FilePath|c:\\a.exe",
                    "e|Signatur", "f|Unknown|x", "g|FileName|a.exe|b.exe"})
          .Text();
  Fuzz::WriteWholeFile(path, Test::EncodeRuleFile(document));
  UQAntiHBRuleImpl rules;
  // An expression the document cannot carry leaves the set empty, which
  // must match safely too.
  rules.LoadRules(Fuzz::LibraryPath(path)).IgnoreError();
  FuzzedDataProvider hostInput(script, scriptLength);
  Fuzz::ScriptedFileInfo host(hostInput);
  MatchResult result;
  std::memset(&result, 0, sizeof(result));
  const bool matched = rules.MatchRules(&host, &result);
  host.Rewind();
  std::vector<UQAntiHBRuleImpl::RuleOutcome> outcomes;
  if (rules.ExplainRules(&host, &outcomes).ok() && outcomes.size() == 1) {
    UQ_FUZZ_CHECK(outcomes[0].holds == matched, "explaining and matching agree");
    UQ_FUZZ_CHECK(!outcomes[0].holds || outcomes[0].ok, "a rule that holds was evaluated");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t scriptLength = data[0];
  if (scriptLength > size - 2) scriptLength = size - 2;
  const uint8_t flags = data[1 + scriptLength];
  const uint8_t* text = data + 2 + scriptLength;
  const size_t textLength = size - 2 - scriptLength;

  std::u16string expression;
  if (flags & 1) {
    for (size_t i = 0; i + 1 < textLength; i += 2) expression += char16_t(text[i] | text[i + 1] << 8);
  } else {
    expression = Utf8ToWide(reinterpret_cast<const char*>(text), int(textLength));
  }

  Host host;
  host.script = data + 1;
  host.bits = scriptLength * 8;
  UQAntiExpressParser parser(Resolve, &host);
  bool result = false;
  const bool ok = parser.Parse(expression, &result).ok();
  const std::u16string trace = parser.trace();
  const std::vector<std::u16string> asked = host.asked;
  UQ_FUZZ_CHECK(!result || ok, "a true expression is ok");
  UQ_FUZZ_CHECK(asked.empty() || !trace.empty(), "an evaluated identifier leaves a trace");

  // The same object, the same answers: the same outcome.
  host.next = 0;
  host.asked.clear();
  bool again = false;
  const bool againOk = parser.Parse(expression, &again).ok();
  UQ_FUZZ_CHECK(again == result && againOk == ok && parser.trace() == trace && host.asked == asked,
                "a second parse repeats the first");

  if ((flags & 3) == 2) {
    EvaluateAsRule(data + 1, scriptLength, std::string(reinterpret_cast<const char*>(text), textLength));
  }
  return 0;
}
