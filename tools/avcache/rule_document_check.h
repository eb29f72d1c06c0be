// The rule loader's decisions, item by item, with each item's place in the
// document: what `avcache rules check` prints and `rules eval` uses to name
// the entry that decided. The verdict rules are the loader's own
// (UQAntiHBRuleImpl::NormaliseVerdict); the iteration follows the loader's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file_io.h"

namespace avcache {

// What `rules check`, `data info` and `where` say of a rule set that loads
// without any rule or list entry.
inline constexpr char kEmptyRuleSet[] = "an empty rule set: no rule and no list entry";

// A remark at a line of the document: on the document as a whole, or on
// one item (a binding's remark stands at its <Func> line).
struct DocumentNote {
  int line = 0;
  std::string text;
};

struct ItemReport {
  enum Status { kKept, kRejected, kSkipped };
  std::string section;  // "Rule", "Black" or "White"
  int index = 0;        // 1-based within its section, every node the loader visits
  int line = 0;         // of the item's element (or text) in the document
  Status status = kSkipped;
  std::string what;                 // kept: the record; otherwise the reason
  std::string md5;                  // Black and White items: the "md5" attribute as written
  std::vector<DocumentNote> notes;  // what loads but does not do what it seems to
};

struct DocumentReport {
  // Not empty when the text is no XML document: "line N: ...", at the
  // element that did not close when that is the fault.
  std::string xmlError;
  bool hasRoot = false;
  // Remarks on the document, not on one item: closing tags that close
  // another element, sections the loader does not read, children a section
  // ignores, entries and rules that repeat earlier ones, an empty set.
  std::vector<DocumentNote> notes;
  std::vector<ItemReport> items;  // sections in the loader's order: Rule, Black, White
  // Kept items of `section` in order; their positions are the loaded lists' indices.
  std::vector<const ItemReport*> Kept(const std::string& section) const;
};

DocumentReport CheckRuleDocument(const std::string& text);

// How `rules check` prints an item ("PATH:LINE: Rule item 2: rejected: WHY"),
// which `data pack` repeats for the items that stop it.
std::string ItemLine(const std::string& path, const ItemReport& item);
// Why the loader would take nothing from the document, in the words of
// `rules check` ("PATH:LINE: <Item> is not closed ...", "PATH: the document
// has no element"), or empty when it reads the document.
std::string DocumentError(const std::string& path, const DocumentReport& report);

// The pieces of a binding "alias|function|argument|...", each trimmed of
// space, carriage return, tab and line feed, split as the matcher splits
// them: an empty piece between two "|" stays, a final "|" adds none.
std::vector<std::string> BindingPieces(const std::string& binding);

// The rule document's text from a container ("Vexo"/"HLKB" magic) or a plain
// XML file; `isContainer` tells which. Throws ToolError when a container does
// not load.
std::string RuleDocumentText(const std::string& path, bool* isContainer);

// The path of a container the library can load for `path`: `path` itself
// for a container, else a temporary container holding the text, removed by
// the destructor.
class LoadableRuleFile {
 public:
  LoadableRuleFile(const std::string& path, bool isContainer, const std::string& text);
  ~LoadableRuleFile();
  LoadableRuleFile(const LoadableRuleFile&) = delete;
  LoadableRuleFile& operator=(const LoadableRuleFile&) = delete;
  const std::string& path() const;

 private:
  std::string path_;
  std::unique_ptr<TemporaryFile> temporary_;
};

}  // namespace avcache
