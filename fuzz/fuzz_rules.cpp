// The rule document: loading "BC01.data" content into the three lists, then
// matching one scripted host file against the MD5 lists and the rules.
//
// Input: the host script's length (2 bytes, little-endian), the host script
// (digest, name, path, answers; see ScriptedFileInfo), then the document.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hbmd/uqantihbruleimpl.h"
#include "support/rule_document.h"

namespace {

using namespace UQ;

void CheckVerdict(const MatchResult& result) {
  UQ_FUZZ_CHECK(result.category >= kCategoryWhite && result.category <= kCategoryDanger,
                "a hit reports category 1, 2 or 3");
  UQ_FUZZ_CHECK(std::memchr(result.name, 0, sizeof(result.name)) != nullptr, "a verdict name is terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t hostLength = size_t(data[0]) | size_t(data[1]) << 8;
  if (hostLength > size - 2) hostLength = size - 2;
  FuzzedDataProvider script(data + 2, hostLength);
  Fuzz::ScriptedFileInfo host(script);
  const std::string document(reinterpret_cast<const char*>(data + 2 + hostLength), size - 2 - hostLength);

  static const std::string path = Fuzz::ScratchPath("BC01.data");
  Fuzz::WriteWholeFile(path, Test::EncodeRuleFile(document));
  UQAntiHBRuleImpl rules;
  rules.LoadRules(Fuzz::LibraryPath(path));

  MatchResult result;
  std::memset(&result, 0, sizeof(result));
  if (rules.MatchMd5(&host, &result)) CheckVerdict(result);

  host.Rewind();
  std::memset(&result, 0, sizeof(result));
  const bool matched = rules.MatchRules(&host, &result);
  if (matched) CheckVerdict(result);

  // Explaining evaluates every rule with the same answers; the first rule
  // that holds is the one matching reported.
  host.Rewind();
  std::vector<UQAntiHBRuleImpl::RuleOutcome> outcomes;
  if (rules.ExplainRules(&host, &outcomes)) {
    UQ_FUZZ_CHECK(outcomes.size() == rules.rules().size(), "one outcome per rule");
    bool anyHolds = false;
    for (const auto& outcome : outcomes) {
      UQ_FUZZ_CHECK(!outcome.holds || outcome.ok, "a rule that holds was evaluated");
      anyHolds = anyHolds || outcome.holds;
    }
    UQ_FUZZ_CHECK(anyHolds == matched, "explaining and matching agree");
  }

  MatchResult untouched;
  std::memset(&untouched, 0x5A, sizeof(untouched));
  UQ_FUZZ_CHECK(!rules.MatchMd5(nullptr, &untouched) && !rules.MatchRules(nullptr, &untouched),
                "no file matches nothing");
  return 0;
}
