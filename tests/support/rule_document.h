// Builds rule set documents (the XML text inside "BC01.data") with any items
// and attributes, and writes them into a data file container. For tests and
// data tools.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "datafile_producer.h"

namespace UQ {
namespace Test {

// Attributes in the order they are written; values are UTF-8, escaped on output.
using XmlAttributes = std::vector<std::pair<std::string, std::string>>;

// "&", "<", ">", '"' and "'" as entities.
std::string XmlEscape(const std::string& text);

class RuleDocument {
 public:
  enum class Section { kRule, kBlack, kWhite };

  // `rootName`: the document element's name (any name is accepted by the reader).
  explicit RuleDocument(std::string rootName = "HBRules");

  // An "Item" with `attributes`; a rule item gets one "Func" child per text.
  RuleDocument& AddRule(const XmlAttributes& attributes, const std::vector<std::string>& funcs);
  RuleDocument& AddBlack(const XmlAttributes& attributes);
  RuleDocument& AddWhite(const XmlAttributes& attributes);
  // Unescaped XML appended to a section, for children that are not plain items.
  RuleDocument& AddRaw(Section section, const std::string& xml);
  // The sections written and their order; default Rule, Black, White. A listed
  // section is written even when it holds nothing.
  RuleDocument& SetSectionOrder(std::vector<Section> order);

  std::string Text() const;

 private:
  std::string rootName_;
  std::string sections_[3];  // contents of Rule, Black, White
  std::vector<Section> order_;
};

// The bytes of a container file whose content is `xmlText`.
std::string EncodeRuleFile(const std::string& xmlText, const DataFileFields& header = DataFileFields());

// Writes `xmlText` as the content of a container file at `posixPath`, with
// the header values of `header`. Throws std::runtime_error when it cannot write.
void WriteRuleFile(const std::string& posixPath, const std::string& xmlText,
                   const DataFileFields& header = DataFileFields());

}  // namespace Test
}  // namespace UQ
