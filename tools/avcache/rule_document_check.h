// The rule loader's decisions, item by item, with each item's place in the
// document: what `avcache rules check` prints and `rules eval` uses to name
// the entry that decided. The verdict rules are the loader's own
// (UQAntiHBRuleImpl::NormaliseVerdict); the iteration follows the loader's.
#pragma once

#include <string>
#include <vector>

namespace avcache {

struct ItemReport {
  enum Status { kKept, kRejected, kSkipped };
  std::string section;  // "Rule", "Black" or "White"
  int index = 0;        // 1-based within its section, every node the loader visits
  int line = 0;         // of the item's element (or text) in the document
  Status status = kSkipped;
  std::string what;                // kept: the record; otherwise the reason
  std::string md5;                 // Black and White items: the "md5" attribute as written
  std::vector<std::string> notes;  // warnings about a kept rule's bindings and expression
};

// A remark on the document as a whole, at a line of it.
struct DocumentNote {
  int line = 0;
  std::string text;
};

struct DocumentReport {
  // Not empty when the text is no XML document: "line N: ...", at the
  // element that did not close when that is the fault.
  std::string xmlError;
  bool hasRoot = false;
  std::vector<DocumentNote> notes;  // closing tags that close another element
  std::vector<ItemReport> items;    // sections in the loader's order: Rule, Black, White
  // Kept items of `section` in order; their positions are the loaded lists' indices.
  std::vector<const ItemReport*> Kept(const std::string& section) const;
};

DocumentReport CheckRuleDocument(const std::string& text);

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
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool temporary_ = false;
};

}  // namespace avcache
