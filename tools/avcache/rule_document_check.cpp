/*
 * Judges a rule document as the library's loader would and records for each item whether it is
 * kept, rejected or skipped, and why. RuleDocumentText supplies the text from a container or a
 * plain file, and CheckRuleDocument parses a copy, walks Rule, Black and White in that order, and
 * ends with the checks that need the finished item list. DocumentError tells whether the report's
 * items mean anything, and LoadableRuleFile gives the library a container to load the same text
 * from. Kept items must match the loaded ones in number and order, because Load compares the
 * counts and RunEval pairs rules by position.
 */
#include "rule_document_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <rapidxml.hpp>
#include <set>

#include "base/uqdatafile.h"
#include "container_writer.h"
#include "file_io.h"
#include "rules/uqantihbruleimpl.h"
#include "text.h"
#include "xml_tag_balance.h"

namespace avcache {
namespace {

using Node = rapidxml::xml_node<char>;

// Lines count from 1, by the newlines in front of `where`. A null pointer, or one outside the
// buffer, gives 0, which stands for "no place known". The position just past the last byte is
// still accepted.
int LineOf(const std::vector<char>& buffer, const char* where) {
  if (where == nullptr || where < buffer.data() || where > buffer.data() + buffer.size()) return 0;
  return 1 + static_cast<int>(std::count(buffer.data(), where, '\n'));
}

// The place of a node: its name for an element, its text otherwise.
const char* PlaceOf(const Node* node) { return node->name_size() > 0 ? node->name() : node->value(); }

// A missing attribute and an empty one both come back as an empty string, so exp="" is treated
// like an item without "exp". Only `present`, which may be null, tells the two apart.
std::string Attribute(const Node* node, const char* name, bool* present = nullptr) {
  const rapidxml::xml_attribute<char>* a = node->first_attribute(name);
  if (present != nullptr) *present = a != nullptr;
  return a == nullptr ? std::string() : std::string(a->value(), a->value_size());
}

// The C library's atoi, low 16 bits, as the loader reads "sec", "dan" and "rsk".
uint16_t Number(const Node* node, const char* name) {
  const std::string text = Attribute(node, name);
  // A missing attribute gives 0, "2x" gives 2, "65538" wraps to 2 and "-1" becomes 65535. A
  // wrapped number can therefore pass as a good category or level.
  return static_cast<uint16_t>(static_cast<uint32_t>(std::atoi(text.c_str())));
}

// The level shown depends on the category: `sec 3 dan 1 "X"` carries no rsk, and `sec 2 rsk 3 "X"`
// no dan. With sec 1 neither a level nor the name is shown, even when the item has them.
std::string VerdictText(uint16_t sec, uint16_t dan, uint16_t rsk, const std::string& name) {
  std::string text = "sec " + std::to_string(sec);
  if (sec == 3) text += " dan " + std::to_string(dan);
  if (sec == 2) text += " rsk " + std::to_string(rsk);
  if (sec != 1 && !name.empty()) text += " \"" + name + "\"";
  return text;
}

// Why the loader's verdict check refuses, or empty when it accepts.
std::string VerdictProblem(uint16_t sec, uint16_t dan, uint16_t rsk, const std::string& name) {
  // NormaliseVerdict gets copies, so whatever it does to them, the caller's numbers and name stay
  // as written. The message below converts `name` again for the same reason: its count must be
  // that of the document's name, in UTF-16 units.
  std::u16string wide = ToUtf16(name);
  uint16_t s = sec, d = dan, r = rsk;
  if (UQ::UQAntiHBRuleImpl::NormaliseVerdict(s, d, r, wide)) return std::string();
  if (sec == 2) {
    return "sec 2 needs a name of 1 to 31 characters, this one has " + std::to_string(ToUtf16(name).size());
  }
  return "sec " + std::to_string(sec) + " is not 1, 2 or 3";
}

// The white space a rule document's texts may begin and end with.
constexpr char kXmlBlanks[] = " \r\t\n";

// A <Func> text with the line of its element.
struct Binding {
  std::string text;
  int line = 0;
};

// Notes on a kept rule: bindings the matcher ignores (at their <Func>
// line), identifiers without a binding and characters the expression
// language does not allow (at the item's line).
std::vector<DocumentNote> RuleNotes(const std::string& exp, const std::vector<Binding>& funcs, int itemLine) {
  static const std::set<std::string> kFunctions = {"signatur", "signaturms", "filename", "filepath"};
  std::vector<DocumentNote> notes;
  std::set<std::string> aliases;
  for (const Binding& func : funcs) {
    const std::string& text = func.text;
    const std::vector<std::string> pieces = BindingPieces(text);
    // "a||x" splits into "a", "" and "x", so the function is empty and the binding is dropped.
    // Dropping it before the alias is stored means that an expression using "a" also gets the note
    // on an identifier without a binding.
    if (pieces.size() < 2 || pieces[0].empty() || pieces[1].empty()) {
      notes.push_back({func.line, "binding \"" + text + "\" is ignored: it needs alias|function|arguments"});
      continue;
    }
    if (kFunctions.count(ToLowerAscii(pieces[1])) == 0) {
      notes.push_back({func.line, "binding \"" + text + "\" is ignored: \"" + pieces[1] +
                                      "\" is none of Signatur, SignaturMS, FileName, FilePath"});
      continue;
    }
    const std::string fn = ToLowerAscii(pieces[1]);
    // This binding gets a note but no `continue`: its alias exists for the matcher, so the
    // expression's identifier must not be reported as unbound as well.
    if ((fn == "filename" || fn == "filepath") && pieces.size() < 3) {
      notes.push_back({func.line, "binding \"" + text + "\" has no argument: it is always false"});
    }
    aliases.insert(ToLowerAscii(pieces[0]));
  }
  // Aliases are compared without case, but `reported` keeps the exact spelling: with no binding,
  // "x && X && x" gives two notes, one for "x" and one for "X".
  std::set<std::string> reported;
  for (size_t i = 0; i < exp.size();) {
    // The cast matters for bytes above 127: std::isalnum is undefined for a negative char.
    const unsigned char c = static_cast<unsigned char>(exp[i]);
    // An identifier is the longest run of letters, digits and underscores, and may begin with a
    // digit.
    if (std::isalnum(c) || c == '_') {
      size_t end = i;
      while (end < exp.size() && (std::isalnum(static_cast<unsigned char>(exp[end])) || exp[end] == '_'))
        ++end;
      const std::string identifier = exp.substr(i, end - i);
      if (aliases.count(ToLowerAscii(identifier)) == 0 && reported.insert(identifier).second) {
        notes.push_back({itemLine, "identifier \"" + identifier +
                                       "\" has no binding: it fails when reached, and the other operands "
                                       "decide as if it were not there"});
      }
      i = end;
    } else if (std::strchr(" \t\n\v\f\r!()", c) != nullptr) {
      ++i;
    } else if ((c == '&' || c == '|') && i + 1 < exp.size() && exp[i + 1] == static_cast<char>(c)) {
      // Only doubled operators are stepped over. In "a & b" the "&" at index 2 is followed by a
      // space, so it falls to the branch below and is reported at column 3.
      i += 2;
    } else {
      notes.push_back({itemLine, "character \"" + std::string(1, static_cast<char>(c)) + "\" at column " +
                                     std::to_string(i + 1) +
                                     " is not part of the expression language: the operand there fails"});
      // The scan ends at the first foreign character, so identifiers after it get no note: in "a &
      // b", "b" is not looked at.
      break;
    }
  }
  return notes;
}

// A level the verdict table does not give for the category, which reports
// it as level 0: with sec 2, rsk outside 0 to 3; with sec 3, dan outside 0 to 2.
std::string LevelProblem(uint16_t sec, uint16_t dan, uint16_t rsk) {
  // Level 0 passes without a note, since it is reported just as written. The numbers are unsigned,
  // so a written "-1" arrives as 65535 and is caught here too.
  if (sec == 2 && rsk > 3)
    return "rsk " + std::to_string(rsk) + " is no risk level (1 to 3): reported as level 0";
  if (sec == 3 && dan > 2)
    return "dan " + std::to_string(dan) + " is no danger level (1 or 2): reported as level 0";
  return std::string();
}

// Only the yes or no is used, and the decoded bytes are dropped. A failure leads to a note and not
// to a rejection: the callers ask only about entries already kept for their 32 characters.
bool IsHexMd5(const std::string& md5) {
  uint8_t digest[16];
  return ParseHex(md5, digest, sizeof digest);
}

std::string ElementName(const Node* node) { return std::string(node->name(), node->name_size()); }

// The name is compared with case, so <item> is not an "Item". A text node is never a match,
// because it is no element.
bool NameIs(const Node* node, const char* name) {
  return node->type() == rapidxml::node_element && ElementName(node) == name;
}

// The children of `parent` that the loader passes over because they come
// before the first element named `first` (all of them when there is none),
// each as a note at its line.
void NoteIgnoredChildren(const std::vector<char>& buffer, const Node* parent, const char* first,
                         const std::string& where, std::vector<DocumentNote>* notes) {
  // Decides only the wording of the notes. Without an element named `first` the loop below runs
  // through all children, so each element among them is noted.
  const bool hasFirst = parent->first_node(first) != nullptr;
  for (const Node* child = parent->first_node(); child != nullptr && !NameIs(child, first);
       child = child->next_sibling()) {
    // Text in front of the first matching element is passed over without a note.
    if (child->type() != rapidxml::node_element) continue;
    notes->push_back({LineOf(buffer, child->name()),
                      "<" + ElementName(child) + "> in " + where + " is ignored: " +
                          (hasFirst ? std::string("reading starts at the first <") + first + ">"
                                    : std::string("there is no <") + first + "> to start reading at")});
  }
}

// An element other than `expected` that the loader reads in its place, as
// a note on the item or binding it becomes.
std::string ReadAsNote(const Node* node, const char* expected, const char* as) {
  // Text nodes are left out here because the callers word those themselves. For <Item/><Foo/> the
  // note goes to Foo, which the loader takes as the next item.
  if (node->type() != rapidxml::node_element || ElementName(node) == expected) return std::string();
  return "<" + ElementName(node) + "> is read as " + as + ": every sibling after the first <" + expected +
         "> is, whatever its name";
}

// The name picks only the starting point. The step to the next sibling has no name filter, so
// <Item/>text<Foo/> gives three visits, and the visitor must cope with text and with other
// elements. Without an element named `first` there are no visits.
template <typename Visit>
void ForEachFrom(const Node* parent, const char* first, Visit visit) {
  for (const Node* node = parent->first_node(first); node != nullptr; node = node->next_sibling())
    visit(node);
}

const char* const kNotHex = "is not 32 hexadecimal digits: no file's MD5 equals it";

// The sections the loader reads; the first of each name.
const char* const kSections[] = {"Rule", "Black", "White"};

// Children of the document element that the loader does not read: an
// unknown or misspelled section name (names are compared with case), or a
// second section of a name, of which only the first is read.
void NoteSections(const std::vector<char>& buffer, const Node* root, std::vector<DocumentNote>* notes) {
  // Holds recognised section names only, since the insert is reached just for those. An unknown
  // name that occurs twice is therefore reported as unknown both times.
  std::set<std::string> seen;
  for (const Node* child = root->first_node(); child != nullptr; child = child->next_sibling()) {
    if (child->type() != rapidxml::node_element) continue;
    const std::string name = ElementName(child);
    const int line = LineOf(buffer, child->name());
    bool known = false;
    std::string like;
    for (const char* section : kSections) {
      known = known || name == section;
      const std::string lower = ToLowerAscii(name), wanted = ToLowerAscii(section);
      // A prefix test without case: "white" and "Rules" lead to a suggestion of <White> and
      // <Rule>, while "Rul" is shorter than "rule" and gets none.
      if (lower.compare(0, wanted.size(), wanted) == 0) like = section;
    }
    if (!known) {
      notes->push_back({line, "<" + name +
                                  "> is no section the loader reads (it reads <Rule>, <Black> and "
                                  "<White>, names compared with case)" +
                                  (like.empty() ? std::string() : ": <" + like + "> was meant?")});
    } else if (!seen.insert(name).second) {
      notes->push_back({line, "a second <" + name + "> section is ignored: only the first is read"});
    }
  }
}

// Kept list entries that repeat an earlier one's MD5, ignoring case, within
// or across the lists (the black list is searched first): only the first
// answers.
void NoteRepeatedMd5s(DocumentReport* report) {
  // The pointers refer into report->items, so no item may be added or moved while this runs. It
  // has to follow the section walks, when the black entries already stand before the white ones.
  std::map<std::string, const ItemReport*> seen;
  for (ItemReport& item : report->items) {
    if (item.status != ItemReport::kKept || item.section == "Rule") continue;
    // emplace leaves an existing entry alone, so a third copy is also reported against the first
    // one and not against the second.
    const auto found = seen.emplace(ToLowerAscii(item.md5), &item);
    if (found.second) continue;
    const ItemReport& first = *found.first->second;
    item.notes.push_back({item.line, "md5 " + item.md5 + " repeats " + first.section + " item " +
                                         std::to_string(first.index) + " at line " +
                                         std::to_string(first.line) + ": only the first entry answers"});
  }
}

// An enumerator added without a case here would be printed as "skipped".
const char* StatusName(ItemReport::Status status) {
  switch (status) {
    case ItemReport::kKept:
      return "kept";
    case ItemReport::kRejected:
      return "rejected";
    case ItemReport::kSkipped:
      break;
  }
  return "skipped";
}

}  // namespace

// "a|Signatur|" gives "a" and "Signatur", because `from` then equals the length and nothing is
// added. "a| " gives "a" and an empty piece, as the blank is still there to be trimmed. An empty
// binding gives no pieces.
std::vector<std::string> BindingPieces(const std::string& binding) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t bar = binding.find('|'); bar != std::string::npos; bar = binding.find('|', from)) {
    pieces.push_back(Trim(binding.substr(from, bar - from), kXmlBlanks));
    from = bar + 1;
  }
  if (from < binding.size()) pieces.push_back(Trim(binding.substr(from), kXmlBlanks));
  return pieces;
}

// The pointers refer into `items` and hold only while this report lives and its items are not
// changed. The order is that of the document, which RunEval relies on when it pairs the n-th kept
// rule with the n-th loaded one.
std::vector<const ItemReport*> DocumentReport::Kept(const std::string& section) const {
  std::vector<const ItemReport*> kept;
  for (const ItemReport& item : items) {
    if (item.section == section && item.status == ItemReport::kKept) kept.push_back(&item);
  }
  return kept;
}

DocumentReport CheckRuleDocument(const std::string& text) {
  DocumentReport report;
  // rapidxml parses in place: it writes into the buffer, and its nodes point there. The copy must
  // therefore outlive the nodes and must not grow after the parse, while `text` stays untouched
  // for the tag scan.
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
    // The message may be empty when the scan finds no open element. The parser's own words are
    // then used, as they are for an error before the end.
    if (atEnd) report.xmlError = UnclosedElementMessage(ScanTagBalance(text));
    if (report.xmlError.empty())
      report.xmlError = "line " + std::to_string(LineOf(buffer, where)) + ": " + e.what();
    return report;
  }
  // With parse flags 0 rapidxml does not compare a closing tag's name with the opening one, so
  // <a></b> parses without error. The scan of the untouched text is what reveals it.
  for (const TagMismatch& m : ScanTagBalance(text).mismatches) {
    report.notes.push_back({m.closeLine, "</" + m.closeName + "> closes <" + m.openName + "> from line " +
                                             std::to_string(m.openLine) +
                                             ": the loader reads it so, whatever the name says"});
  }
  const Node* root = document.first_node();
  if (root == nullptr) return report;
  report.hasRoot = true;
  NoteSections(buffer, root, &report.notes);

  if (const Node* section = root->first_node("Rule")) {
    NoteIgnoredChildren(buffer, section, "Item", "<Rule>", &report.notes);
    // Kept rules by their trimmed expression and bindings: a later one that
    // repeats both answers only where the first already did.
    std::map<std::pair<std::string, std::vector<std::string>>, std::pair<int, int>> rules;
    int index = 0;
    ForEachFrom(section, "Item", [&](const Node* item) {
      // The status starts as kSkipped, so the branches below that set only `what` leave the item
      // skipped.
      ItemReport r{"Rule", ++index, LineOf(buffer, PlaceOf(item))};
      const std::string exp = Attribute(item, "exp");
      std::vector<Binding> funcs;
      std::vector<DocumentNote> childNotes;
      if (item->name_size() > 0) NoteIgnoredChildren(buffer, item, "Func", "a rule item", &childNotes);
      ForEachFrom(item, "Func", [&](const Node* func) {
        const int line = LineOf(buffer, PlaceOf(func));
        // A <Func> without text adds no binding. An item whose <Func> elements are all empty ends
        // with `funcs` empty and is skipped.
        if (func->value_size() > 0) {
          funcs.push_back({std::string(func->value(), func->value_size()), line});
          if (func->name_size() == 0) {
            childNotes.push_back({line, "text between <Func> elements is read as a binding"});
          } else if (const std::string note = ReadAsNote(func, "Func", "a binding"); !note.empty()) {
            childNotes.push_back({line, note});
          }
        }
      });
      const uint16_t sec = Number(item, "sec"), dan = Number(item, "dan"), rsk = Number(item, "rsk");
      const std::string name = Attribute(item, "name");
      // The order of these tests decides the status: an item without "exp" is skipped even if its
      // "sec" is wrong as well. That matters to RunCheck, where a rejected item fails the check
      // and a skipped one does not.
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
        if (const std::string note = ReadAsNote(item, "Item", "a rule"); !note.empty())
          r.notes.push_back({r.line, note});
        if (const std::string level = LevelProblem(sec, dan, rsk); !level.empty())
          r.notes.push_back({r.line, level});
        for (DocumentNote& note : RuleNotes(exp, funcs, r.line)) r.notes.push_back(std::move(note));
        std::vector<std::string> texts;
        for (const Binding& func : funcs) texts.push_back(func.text);
        // Only kept rules enter the map, and the first stays in it, so each later copy refers to
        // that one. Blanks around the expression do not count, but those inside it do: " a && b "
        // equals "a && b", while "a&&b" is another rule. Bindings must agree in text, case and
        // order.
        const auto first =
            rules.emplace(std::make_pair(Trim(exp, kXmlBlanks), texts), std::make_pair(r.index, r.line));
        if (!first.second) {
          r.notes.push_back({r.line, "the same expression and bindings as Rule item " +
                                         std::to_string(first.first->second.first) + " at line " +
                                         std::to_string(first.first->second.second) +
                                         ": only the first rule answers"});
        }
      }
      // Children passed over or read in another's place matter whatever
      // became of the item: a misspelled <func> is why an item is skipped.
      for (DocumentNote& note : childNotes) r.notes.push_back(std::move(note));
      report.items.push_back(r);
    });
  }
  if (const Node* section = root->first_node("Black")) {
    NoteIgnoredChildren(buffer, section, "Item", "<Black>", &report.notes);
    int index = 0;
    ForEachFrom(section, "Item", [&](const Node* item) {
      ItemReport r{"Black", ++index, LineOf(buffer, PlaceOf(item))};
      const std::string md5 = Attribute(item, "md5");
      r.md5 = md5;
      const uint16_t sec = Number(item, "sec"), dan = Number(item, "dan"), rsk = Number(item, "rsk");
      const std::string name = Attribute(item, "name");
      // The length is counted in UTF-16 units and not in bytes, so text beyond ASCII can have more
      // than 32 bytes and still pass. Whether the characters are hexadecimal is asked only later,
      // for a note.
      const size_t units = ToUtf16(md5).size();
      // An entry without an MD5 is merely skipped here, whereas the white list below rejects it.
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
        if (const std::string note = ReadAsNote(item, "Item", "an entry"); !note.empty())
          r.notes.push_back({r.line, note});
        if (!IsHexMd5(md5)) r.notes.push_back({r.line, "md5 \"" + md5 + "\" " + kNotHex});
        if (const std::string level = LevelProblem(sec, dan, rsk); !level.empty())
          r.notes.push_back({r.line, level});
      }
      // Both causes of rejection end here, so the loader's log line is added once for either.
      if (r.status == ItemReport::kRejected)
        r.what += " (the loader logs \"读取到一条错误的名单数据,将被忽略，MD5为：" + md5 + "\")";
      report.items.push_back(r);
    });
  }
  if (const Node* section = root->first_node("White")) {
    NoteIgnoredChildren(buffer, section, "Item", "<White>", &report.notes);
    int index = 0;
    ForEachFrom(section, "Item", [&](const Node* item) {
      ItemReport r{"White", ++index, LineOf(buffer, PlaceOf(item))};
      const std::string md5 = Attribute(item, "md5");
      r.md5 = md5;
      const size_t units = ToUtf16(md5).size();
      // The length is the only condition for a white entry, and no verdict attributes are read.
      // Stray text or a missing MD5 has length 0 and is rejected, which makes `rules check` fail.
      if (units == 32) {
        r.status = ItemReport::kKept;
        r.what = md5;
        if (const std::string note = ReadAsNote(item, "Item", "an entry"); !note.empty())
          r.notes.push_back({r.line, note});
        if (!IsHexMd5(md5)) r.notes.push_back({r.line, "md5 \"" + md5 + "\" " + kNotHex});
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
  NoteRepeatedMd5s(&report);
  if (report.Kept("Rule").empty() && report.Kept("Black").empty() && report.Kept("White").empty()) {
    report.notes.push_back({LineOf(buffer, PlaceOf(root)), kEmptyRuleSet});
  }
  // The notes were gathered by kind: closing tags, sections, then each section's children. Sorting
  // puts them in document order, and a stable sort keeps that sequence for notes on the same line.
  // Notes held by the items are not touched.
  std::stable_sort(report.notes.begin(), report.notes.end(),
                   [](const DocumentNote& a, const DocumentNote& b) { return a.line < b.line; });
  return report;
}

std::string ItemLine(const std::string& path, const ItemReport& item) {
  return path + ":" + std::to_string(item.line) + ": " + item.section + " item " +
         std::to_string(item.index) + ": " + StatusName(item.status) + ": " + item.what;
}

// The parse error is tested first, because a failed parse also leaves hasRoot false. Each xmlError
// has to begin with "line ", as exactly those five characters are cut off to join the number to
// the path.
std::string DocumentError(const std::string& path, const DocumentReport& report) {
  if (!report.xmlError.empty()) return path + ":" + report.xmlError.substr(5);  // "line N: ..." -> "N: ..."
  if (!report.hasRoot) return path + ": the document has no element";
  return std::string();
}

// The first four bytes decide, so a file shorter than that counts as plain text and is returned
// unchanged. A container is opened a second time by path, through the library's own reader, and
// the bytes read here then serve only to explain a failure.
std::string RuleDocumentText(const std::string& path, bool* isContainer) {
  const std::string bytes = ReadWholeFile(path);
  *isContainer = bytes.size() >= 4 && (bytes.compare(0, 4, "Vexo") == 0 || bytes.compare(0, 4, "HLKB") == 0);
  if (!*isContainer) return bytes;
  UQ::UQDataFile data;
  if (!data.Load(LibraryPathForm(path)).ok()) {
    std::string why = ContainerProblem(bytes);
    throw ToolError(
        path + ": the container does not load: " + (why.empty() ? "its content cannot be decoded" : why), 1);
  }
  return data.GetContent();
}

// For a container `temporary_` stays null and path() answers with the original path. For plain XML
// the text is wrapped in a new container, so the object must be kept alive until the library has
// loaded from path().
LoadableRuleFile::LoadableRuleFile(const std::string& path, bool isContainer, const std::string& text)
    : path_(path) {
  if (!isContainer)
    temporary_ = std::make_unique<TemporaryFile>("avcache-rules", EncodeContainer(ContainerFields{}, text));
}

LoadableRuleFile::~LoadableRuleFile() = default;

// The reference must not be used after this object is gone.
const std::string& LoadableRuleFile::path() const { return temporary_ ? temporary_->path() : path_; }

}  // namespace avcache
