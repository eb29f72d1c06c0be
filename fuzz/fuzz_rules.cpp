// The rule document: loading "BC01.data" content into the three lists, then
// matching one scripted host file against the MD5 lists and the rules.
//
// Input: the host script's length (2 bytes, little-endian; bit 15 set: the
// file's digest is the one written in the document's n-th md5 attribute, n
// from the script's last byte, so that list hits are common), the host
// script (digest, name, path, answers; see ScriptedFileInfo), then the
// document.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "rules/uqantihbruleimpl.h"
#include "support/rule_document.h"

namespace {

using namespace UQ;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digest spelled by the n-th (counting from 0, wrapping) md5="..."
// attribute of `document`; false when there is none or it is no digest.
bool DigestFromDocument(const std::string& document, size_t n, uint8_t digest[16]) {
  std::vector<size_t> starts;
  for (size_t at = document.find("md5=\""); at != std::string::npos; at = document.find("md5=\"", at + 1)) {
    starts.push_back(at + 5);
  }
  if (starts.empty()) return false;
  const size_t start = starts[n % starts.size()];
  if (document.size() - start < 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    const int high = HexValue(document[start + 2 * i]);
    const int low = HexValue(document[start + 2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = uint8_t(high << 4 | low);
  }
  return true;
}

void CheckVerdict(const MatchResult& result) {
  UQ_FUZZ_CHECK(result.category >= kCategoryWhite && result.category <= kCategoryDanger,
                "a hit reports category 1, 2 or 3");
  UQ_FUZZ_CHECK(std::memchr(result.name, 0, sizeof(result.name)) != nullptr, "a verdict name is terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool digestFromDocument = (data[1] & 0x80) != 0;
  size_t hostLength = size_t(data[0]) | size_t(data[1] & 0x7F) << 8;
  if (hostLength > size - 2) hostLength = size - 2;
  FuzzedDataProvider script(data + 2, hostLength);
  Fuzz::ScriptedFileInfo host(script);
  const std::string document(reinterpret_cast<const char*>(data + 2 + hostLength), size - 2 - hostLength);
  uint8_t digest[16];
  if (digestFromDocument && DigestFromDocument(document, hostLength > 0 ? data[1 + hostLength] : 0, digest)) {
    host.SetDigest(digest);
  }

  static const std::string path = Fuzz::ScratchPath("BC01.data");
  Fuzz::WriteWholeFile(path, Test::EncodeRuleFile(document));
  UQAntiHBRuleImpl rules;
  // Loaded or refused, the set must answer safely.
  rules.LoadRules(Fuzz::LibraryPath(path)).IgnoreError();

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
  if (rules.ExplainRules(&host, &outcomes).ok()) {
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
