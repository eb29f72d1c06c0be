// Loading of a rule set from the rule data file: an XML document inside the
// data file container. The document element (any name) holds the sections
// "Rule", "Black" and "White", in any order; only the first of each name is
// read.
#include "rules/uqantihbruleimpl.h"

#include <climits>
#include <new>
#include <rapidxml.hpp>
#include <utility>

#include "base/encoding.h"
#include "base/uqdatafile.h"
#include "base/xmldocument.h"
#include "log/uqlogger.h"

namespace UQ {

namespace {

// Each record carries a fixed line number that support staff match against;
// it names no line of this file.
constexpr int kLineBadRule = 224;
constexpr int kLineBadWhiteListItem = 252;
constexpr int kLineBadBlackListItem = 288;
constexpr int kLineRuleFileNotLoaded = 160;

// One record per rule file that is there but cannot be read as a rule
// document; a missing file is no fault (no rules delivered yet), and neither
// is a call without a path.
void LogNotLoaded(const std::u16string& path, const Status& failure, const char16_t* reason) {
  if (failure.notFound() || path.empty()) return;
  UQLogger::Log(LogLevelError, u"uqantihbruleimpl.cpp", u"UQ::UQAntiHBRuleImpl::LoadRules",
                kLineRuleFileNotLoaded, u"rule file not loaded - %s: %s", path, reason);
}

using XmlNode = rapidxml::xml_node<char>;

// The decoded text of an attribute, or empty when it is missing.
std::u16string AttributeText(const XmlNode* node, const char* name) {
  const rapidxml::xml_attribute<char>* attribute = node->first_attribute(name);
  if (attribute == nullptr || attribute->value_size() > static_cast<size_t>(INT_MAX)) {
    return std::u16string();
  }
  return Utf8ToWide(attribute->value(), static_cast<int>(attribute->value_size()));
}

// The C runtime's atoi over the undecoded attribute text, then its low 16
// bits: leading white space, an optional sign, the leading digits; 0 when
// there are none or the attribute is missing. Out-of-range values saturate to
// the 32-bit int range, as the target's runtime does.
uint16_t AttributeNumber(const XmlNode* node, const char* name) {
  const rapidxml::xml_attribute<char>* attribute = node->first_attribute(name);
  if (attribute == nullptr) return 0;
  const char* p = attribute->value();
  const char* end = p + attribute->value_size();
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t magnitude = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > int64_t(INT_MAX) + 1) magnitude = int64_t(INT_MAX) + 1;  // saturated
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(value)));
}

// Items of a section, bindings of a rule item: from the first child named
// `first`, then every following sibling node whatever its name. The document
// is parsed with default flags, so besides elements the siblings include the
// data nodes of text that stands between them (white space alone makes no
// node); such a node has no name and no attributes, and its value is its text.
template <typename Visit>
void ForEachFrom(const XmlNode* parent, const char* first, Visit visit) {
  for (const XmlNode* node = parent->first_node(first); node != nullptr; node = node->next_sibling()) {
    visit(node);
  }
}

}  // namespace

UQAntiHBRuleImpl::UQAntiHBRuleImpl() = default;
UQAntiHBRuleImpl::~UQAntiHBRuleImpl() = default;

void UQAntiHBRuleImpl::Clear() {
  std::vector<RuleRecord>().swap(lists_.rules);
  std::vector<PreparedRule>().swap(lists_.prepared);
  lists_.md5.Clear();
}

bool UQAntiHBRuleImpl::NormaliseVerdict(uint16_t& sec, uint16_t& dan, uint16_t& rsk, std::u16string& name) {
  switch (sec) {
    case 1:
      dan = 0;
      rsk = 0;
      name.clear();
      return true;
    case 2:
      dan = 0;
      if (rsk < 1 || rsk > 3) rsk = 0;
      return !name.empty() && name.size() <= 31;
    case 3:
      rsk = 0;
      if (dan < 1 || dan > 2) dan = 0;
      return true;
    default:
      sec = 0;
      dan = 0;
      rsk = 0;
      name.clear();
      return false;
  }
}

// The new lists are built aside and swapped in whole, so that a failure at
// any point (including running out of memory) leaves the held ones intact.
Status UQAntiHBRuleImpl::LoadRules(const std::u16string& path) {
  if (path.empty()) return Status::Error(u"name the rule file");
  try {
    // Each stage's buffers go as soon as the next stage has its copy, so
    // that a reload beside the installed set needs as little room as it can:
    // the file's block goes once the parser has copied the content out of it.
    XmlDocument document;
    {
      UQDataFile file;
      const Status loaded = file.Load(path);
      if (!loaded.ok()) {
        LogNotLoaded(path, loaded, u"not a readable data file");
        return loaded;
      }
      if (file.GetContentLength() == 0) {
        const Status empty = Status::Corruption(u"rule file without content");
        LogNotLoaded(path, empty, u"empty content");
        return empty;
      }
      const Status parsed = document.LoadText(file.GetContentData(), file.GetContentLength());
      if (!parsed.ok()) {
        LogNotLoaded(path, parsed,
                     parsed.outOfMemory() ? u"out of memory" : u"content is not a well-formed XML document");
        return parsed;
      }
    }
    const XmlNode* root = document.Root();
    if (root == nullptr) {
      const Status noRoot = Status::Corruption(u"rule document without an element");
      LogNotLoaded(path, noRoot, u"no document element");
      return noRoot;
    }

    Loading loading;
    if (const XmlNode* section = root->first_node("Rule")) ReadRule(section, loading);
    if (const XmlNode* section = root->first_node("Black")) ReadBlackList(section, loading);
    if (const XmlNode* section = root->first_node("White")) ReadWhiteList(section, loading);
    Lists loaded;
    loaded.rules = std::move(loading.rules);
    loaded.rules.shrink_to_fit();
    loaded.prepared.reserve(loaded.rules.size());
    for (const RuleRecord& rule : loaded.rules) loaded.prepared.emplace_back(rule.exp, rule.funcs);
    loaded.md5 = loading.md5.Finish();
    std::swap(lists_, loaded);
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    // Out of memory while reading: the held lists stay as they were.
    const Status failure = Status::OutOfMemory(u"read the rule document");
    LogNotLoaded(path, failure, u"out of memory");
    return failure;
  }
}

void UQAntiHBRuleImpl::ReadRule(const XmlNode* section, Loading& loading) {
  ForEachFrom(section, "Item", [&loading](const XmlNode* item) {
    RuleRecord record;
    record.exp = AttributeText(item, "exp");
    if (record.exp.empty()) return;
    ForEachFrom(item, "Func", [&record](const XmlNode* func) {
      if (func->value_size() == 0 || func->value_size() > static_cast<size_t>(INT_MAX)) return;
      std::u16string text = Utf8ToWide(func->value(), static_cast<int>(func->value_size()));
      if (!text.empty()) record.funcs.push_back(std::move(text));
    });
    if (record.funcs.empty()) return;
    record.sec = AttributeNumber(item, "sec");
    record.dan = AttributeNumber(item, "dan");
    record.rsk = AttributeNumber(item, "rsk");
    record.name = AttributeText(item, "name");

    uint16_t sec = record.sec, dan = record.dan, rsk = record.rsk;
    std::u16string name = record.name;
    if (NormaliseVerdict(sec, dan, rsk, name)) {
      loading.rules.push_back(std::move(record));
    } else {
      UQLogger::Log(LogLevelError, u"uqantihbruleimpl.cpp", u"UQ::UQAntiHBRuleImpl::ReadRule", kLineBadRule,
                    u"读取到一条错误的规则数据,将被忽略");
    }
  });
}

void UQAntiHBRuleImpl::ReadBlackList(const XmlNode* section, Loading& loading) {
  ForEachFrom(section, "Item", [&loading](const XmlNode* item) {
    BlackListRecord record;
    record.md5 = AttributeText(item, "md5");
    if (record.md5.empty()) return;
    const std::u16string md5AsRead = record.md5;
    record.sec = AttributeNumber(item, "sec");
    record.dan = AttributeNumber(item, "dan");
    record.rsk = AttributeNumber(item, "rsk");
    record.name = AttributeText(item, "name");
    const bool accepted = NormaliseVerdict(record.sec, record.dan, record.rsk, record.name);
    if (accepted && md5AsRead.size() == 32) {
      loading.md5.AddBlack(record.md5, record.sec, record.dan, record.rsk, record.name);
    } else {
      UQLogger::Log(LogLevelError, u"uqantihbruleimpl.cpp", u"UQ::UQAntiHBRuleImpl::ReadBlackList",
                    kLineBadBlackListItem, u"读取到一条错误的名单数据,将被忽略，MD5为：%s", md5AsRead);
    }
  });
}

void UQAntiHBRuleImpl::ReadWhiteList(const XmlNode* section, Loading& loading) {
  ForEachFrom(section, "Item", [&loading](const XmlNode* item) {
    std::u16string md5 = AttributeText(item, "md5");
    if (md5.size() == 32) {
      loading.md5.AddWhite(md5);
    } else {
      UQLogger::Log(LogLevelError, u"uqantihbruleimpl.cpp", u"UQ::UQAntiHBRuleImpl::ReadWhiteList",
                    kLineBadWhiteListItem, u"读取到一条错误的名单数据,将被忽略，MD5为：%s", md5);
    }
  });
}

}  // namespace UQ
