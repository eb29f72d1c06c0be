#include "rule_document_check.h"

#include <algorithm>
#include <cstring>
#include <rapidxml.hpp>
#include <set>

#include "base/uqdatafile.h"
#include "container_writer.h"
#include "hbmd/uqantihbruleimpl.h"
#include "platform/tool/tool_platform.h"
#include "text.h"
#include "xml_tag_balance.h"

namespace avcache {
namespace {

using Node = rapidxml::xml_node<char>;

int LineOf(const std::vector<char>& buffer, const char* where) {
  if (where == nullptr || where < buffer.data() || where > buffer.data() + buffer.size()) return 0;
  return 1 + static_cast<int>(std::count(buffer.data(), where, '\n'));
}

// The place of a node: its name for an element, its text otherwise.
const char* PlaceOf(const Node* node) { return node->name_size() > 0 ? node->name() : node->value(); }

std::string Attribute(const Node* node, const char* name, bool* present = nullptr) {
  const rapidxml::xml_attribute<char>* a = node->first_attribute(name);
  if (present != nullptr) *present = a != nullptr;
  return a == nullptr ? std::string() : std::string(a->value(), a->value_size());
}

// The C library's atoi, low 16 bits, as the loader reads "sec", "dan" and "rsk".
uint16_t Number(const Node* node, const char* name) {
  const std::string text = Attribute(node, name);
  return static_cast<uint16_t>(static_cast<uint32_t>(std::atoi(text.c_str())));
}

std::string VerdictText(uint16_t sec, uint16_t dan, uint16_t rsk, const std::string& name) {
  std::string text = "sec " + std::to_string(sec);
  if (sec == 3) text += " dan " + std::to_string(dan);
  if (sec == 2) text += " rsk " + std::to_string(rsk);
  if (sec != 1 && !name.empty()) text += " \"" + name + "\"";
  return text;
}

// Why the loader's verdict check refuses, or empty when it accepts.
std::string VerdictProblem(uint16_t sec, uint16_t dan, uint16_t rsk, const std::string& name) {
  std::u16string wide = ToUtf16(name);
  uint16_t s = sec, d = dan, r = rsk;
  if (UQ::UQAntiHBRuleImpl::NormaliseVerdict(s, d, r, wide)) return std::string();
  if (sec == 2) {
    return "sec 2 needs a name of 1 to 31 characters, this one has " + std::to_string(ToUtf16(name).size());
  }
  return "sec " + std::to_string(sec) + " is not 1, 2 or 3";
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \r\t\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \r\t\n") - first + 1);
}

// Notes on a kept rule: bindings the matcher ignores, identifiers without
// a binding, characters the expression language does not allow.
std::vector<std::string> RuleNotes(const std::string& exp, const std::vector<std::string>& funcs) {
  static const std::set<std::string> kFunctions = {"signatur", "signaturms", "filename", "filepath"};
  std::vector<std::string> notes;
  std::set<std::string> aliases;
  for (const std::string& text : funcs) {
    const std::vector<std::string> pieces = BindingPieces(text);
    if (pieces.size() < 2 || pieces[0].empty() || pieces[1].empty()) {
      notes.push_back("binding \"" + text + "\" is ignored: it needs alias|function|arguments");
      continue;
    }
    if (kFunctions.count(ToLowerAscii(pieces[1])) == 0) {
      notes.push_back("binding \"" + text + "\" is ignored: \"" + pieces[1] +
                      "\" is none of Signatur, SignaturMS, FileName, FilePath");
      continue;
    }
    const std::string fn = ToLowerAscii(pieces[1]);
    if ((fn == "filename" || fn == "filepath") && pieces.size() < 3) {
      notes.push_back("binding \"" + text + "\" has no argument: it is always false");
    }
    aliases.insert(ToLowerAscii(pieces[0]));
  }
  std::set<std::string> reported;
  for (size_t i = 0; i < exp.size();) {
    const unsigned char c = static_cast<unsigned char>(exp[i]);
    if (std::isalnum(c) || c == '_') {
      size_t end = i;
      while (end < exp.size() && (std::isalnum(static_cast<unsigned char>(exp[end])) || exp[end] == '_'))
        ++end;
      const std::string identifier = exp.substr(i, end - i);
      if (aliases.count(ToLowerAscii(identifier)) == 0 && reported.insert(identifier).second) {
        notes.push_back("identifier \"" + identifier +
                        "\" has no binding: it fails when reached, and the other operands decide "
                        "as if it were not there");
      }
      i = end;
    } else if (std::strchr(" \t\n\v\f\r!()", c) != nullptr) {
      ++i;
    } else if ((c == '&' || c == '|') && i + 1 < exp.size() && exp[i + 1] == static_cast<char>(c)) {
      i += 2;
    } else {
      notes.push_back("character \"" + std::string(1, static_cast<char>(c)) + "\" at column " +
                      std::to_string(i + 1) +
                      " is not part of the expression language: the operand there fails");
      break;
    }
  }
  return notes;
}

template <typename Visit>
void ForEachFrom(const Node* parent, const char* first, Visit visit) {
  for (const Node* node = parent->first_node(first); node != nullptr; node = node->next_sibling())
    visit(node);
}

}  // namespace

std::vector<std::string> BindingPieces(const std::string& binding) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t bar = binding.find('|'); bar != std::string::npos; bar = binding.find('|', from)) {
    pieces.push_back(Trim(binding.substr(from, bar - from)));
    from = bar + 1;
  }
  if (from < binding.size()) pieces.push_back(Trim(binding.substr(from)));
  return pieces;
}

std::vector<const ItemReport*> DocumentReport::Kept(const std::string& section) const {
  std::vector<const ItemReport*> kept;
  for (const ItemReport& item : items) {
    if (item.section == section && item.status == ItemReport::kKept) kept.push_back(&item);
  }
  return kept;
}

DocumentReport CheckRuleDocument(const std::string& text) {
  DocumentReport report;
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  rapidxml::xml_document<char> document;
  try {
    document.parse<0>(buffer.data());
  } catch (const rapidxml::parse_error& e) {
    // The parser notices an element left open only where the text ends;
    // the tag scan finds the element itself.
    const char* where = e.where<char>();
    const bool atEnd = where != nullptr && where >= buffer.data() + text.size();
    if (atEnd) report.xmlError = UnclosedElementMessage(ScanTagBalance(text));
    if (report.xmlError.empty())
      report.xmlError = "line " + std::to_string(LineOf(buffer, where)) + ": " + e.what();
    return report;
  }
  for (const TagMismatch& m : ScanTagBalance(text).mismatches) {
    report.notes.push_back({m.closeLine, "</" + m.closeName + "> closes <" + m.openName + "> from line " +
                                             std::to_string(m.openLine) +
                                             ": the loader reads it so, whatever the name says"});
  }
  const Node* root = document.first_node();
  if (root == nullptr) return report;
  report.hasRoot = true;

  if (const Node* section = root->first_node("Rule")) {
    int index = 0;
    ForEachFrom(section, "Item", [&](const Node* item) {
      ItemReport r{"Rule", ++index, LineOf(buffer, PlaceOf(item))};
      const std::string exp = Attribute(item, "exp");
      std::vector<std::string> funcs;
      ForEachFrom(item, "Func", [&](const Node* func) {
        if (func->value_size() > 0) funcs.emplace_back(func->value(), func->value_size());
      });
      const uint16_t sec = Number(item, "sec"), dan = Number(item, "dan"), rsk = Number(item, "rsk");
      const std::string name = Attribute(item, "name");
      if (exp.empty()) {
        r.what = item->name_size() > 0 ? "no \"exp\" attribute (silently, the loader logs nothing)"
                                       : "text between items (silently)";
      } else if (funcs.empty()) {
        r.what = "no \"Func\" element with text (silently, the loader logs nothing)";
      } else if (const std::string problem = VerdictProblem(sec, dan, rsk, name); !problem.empty()) {
        r.status = ItemReport::kRejected;
        r.what = problem + " (the loader logs \"读取到一条错误的规则数据,将被忽略\")";
      } else {
        r.status = ItemReport::kKept;
        r.what = VerdictText(sec, dan, rsk, name) + ", exp \"" + exp + "\", " + std::to_string(funcs.size()) +
                 (funcs.size() == 1 ? " binding" : " bindings");
        r.notes = RuleNotes(exp, funcs);
      }
      report.items.push_back(r);
    });
  }
  if (const Node* section = root->first_node("Black")) {
    int index = 0;
    ForEachFrom(section, "Item", [&](const Node* item) {
      ItemReport r{"Black", ++index, LineOf(buffer, PlaceOf(item))};
      const std::string md5 = Attribute(item, "md5");
      r.md5 = md5;
      const uint16_t sec = Number(item, "sec"), dan = Number(item, "dan"), rsk = Number(item, "rsk");
      const std::string name = Attribute(item, "name");
      const size_t units = ToUtf16(md5).size();
      if (md5.empty()) {
        r.what = item->name_size() > 0 ? "no \"md5\" attribute (silently)" : "text between items (silently)";
      } else if (units != 32) {
        r.status = ItemReport::kRejected;
        r.what = "md5 \"" + md5 + "\" has " + std::to_string(units) + " characters, not 32";
      } else if (const std::string problem = VerdictProblem(sec, dan, rsk, name); !problem.empty()) {
        r.status = ItemReport::kRejected;
        r.what = problem;
      } else {
        r.status = ItemReport::kKept;
        r.what = md5 + " " + VerdictText(sec, dan, rsk, name);
      }
      if (r.status == ItemReport::kRejected)
        r.what += " (the loader logs \"读取到一条错误的名单数据,将被忽略，MD5为：" + md5 + "\")";
      report.items.push_back(r);
    });
  }
  if (const Node* section = root->first_node("White")) {
    int index = 0;
    ForEachFrom(section, "Item", [&](const Node* item) {
      ItemReport r{"White", ++index, LineOf(buffer, PlaceOf(item))};
      const std::string md5 = Attribute(item, "md5");
      r.md5 = md5;
      const size_t units = ToUtf16(md5).size();
      if (units == 32) {
        r.status = ItemReport::kKept;
        r.what = md5;
      } else {
        r.status = ItemReport::kRejected;
        r.what = (item->name_size() > 0
                      ? "md5 \"" + md5 + "\" has " + std::to_string(units) + " characters, not 32"
                      : std::string("text between items counts as an item without md5")) +
                 " (the loader logs \"读取到一条错误的名单数据,将被忽略，MD5为：" + md5 + "\")";
      }
      report.items.push_back(r);
    });
  }
  return report;
}

std::string RuleDocumentText(const std::string& path, bool* isContainer) {
  const std::string bytes = ReadWholeFile(path);
  *isContainer = bytes.size() >= 4 && (bytes.compare(0, 4, "Vexo") == 0 || bytes.compare(0, 4, "HLKB") == 0);
  if (!*isContainer) return bytes;
  UQ::UQDataFile data;
  if (!data.Load(LibraryPathForm(path))) {
    std::string why = ContainerProblem(bytes);
    throw ToolError(
        path + ": the container does not load: " + (why.empty() ? "its content cannot be decoded" : why), 1);
  }
  return data.GetContent();
}

LoadableRuleFile::LoadableRuleFile(const std::string& path, bool isContainer, const std::string& text) {
  if (isContainer) {
    path_ = path;
    return;
  }
  path_ = WriteTemporaryFile("avcache-rules", EncodeContainer(ContainerFields{}, text));
  temporary_ = true;
}

LoadableRuleFile::~LoadableRuleFile() {
  if (temporary_) os::RemoveFile(path_);
}

}  // namespace avcache
