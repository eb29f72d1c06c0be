/*
 * Collects XML text in one string per section as items are added, and joins the strings only in
 * Text. Items therefore keep their order of addition within a section, while the order of the
 * sections can be changed until Text is called. The finished text is then passed with a header to
 * the data file encoder or writer.
 */
#include "rule_document.h"

namespace UQ {
namespace Test {

namespace {

const char* SectionName(RuleDocument::Section section) {
  switch (section) {
    case RuleDocument::Section::kRule:
      return "Rule";
    case RuleDocument::Section::kBlack:
      return "Black";
    case RuleDocument::Section::kWhite:
      return "White";
  }
  return "";
}

// Leaves the tag open: the caller closes it differently for an item with children and for one
// without. Only attribute values are escaped; names are written as given.
std::string StartItem(const XmlAttributes& attributes) {
  std::string xml = "<Item";
  for (const auto& attribute : attributes) {
    xml += " " + attribute.first + "=\"" + XmlEscape(attribute.second) + "\"";
  }
  return xml;
}

}  // namespace

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input, so the ampersand of an entity just written is not escaped again:
  // a&b becomes a&amp;b. Bytes of multi-byte UTF-8 characters match no case and pass through
  // unchanged.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

RuleDocument::RuleDocument(std::string rootName)
    : rootName_(std::move(rootName)), order_{Section::kRule, Section::kBlack, Section::kWhite} {}

RuleDocument& RuleDocument::AddRule(const XmlAttributes& attributes, const std::vector<std::string>& funcs) {
  // The enumerator's value is the index into sections_, so a new section needs a larger array as
  // well as a name in SectionName.
  std::string& xml = sections_[static_cast<int>(Section::kRule)];
  xml += StartItem(attributes) + ">";
  for (const std::string& func : funcs) xml += "<Func>" + XmlEscape(func) + "</Func>";
  xml += "</Item>\n";
  return *this;
}

RuleDocument& RuleDocument::AddBlack(const XmlAttributes& attributes) {
  sections_[static_cast<int>(Section::kBlack)] += StartItem(attributes) + "/>\n";
  return *this;
}

RuleDocument& RuleDocument::AddWhite(const XmlAttributes& attributes) {
  sections_[static_cast<int>(Section::kWhite)] += StartItem(attributes) + "/>\n";
  return *this;
}

RuleDocument& RuleDocument::AddRaw(Section section, const std::string& xml) {
  sections_[static_cast<int>(section)] += xml;
  return *this;
}

RuleDocument& RuleDocument::SetSectionOrder(std::vector<Section> order) {
  // The list is taken unchecked: a section left out loses its contents in the output, and one
  // listed twice is written twice.
  order_ = std::move(order);
  return *this;
}

// Changes no state, so it can be called again after more items were added.
std::string RuleDocument::Text() const {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + rootName_ + ">\n";
  for (Section section : order_) {
    const char* name = SectionName(section);
    xml += std::string("<") + name + ">\n" + sections_[static_cast<int>(section)] + "</" + name + ">\n";
  }
  xml += "</" + rootName_ + ">\n";
  return xml;
}

std::string EncodeRuleFile(const std::string& xmlText, const DataFileFields& header) {
  return EncodeDataFile(header, xmlText);
}

void WriteRuleFile(const std::string& posixPath, const std::string& xmlText, const DataFileFields& header) {
  WriteDataFile(posixPath, header, xmlText);
}

}  // namespace Test
}  // namespace UQ
