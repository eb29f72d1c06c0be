/*
 * Checks that XML closing tags match the elements they close, and words the result as a message.
 * ScanTagBalance makes one forward pass with a Scanner, whose helpers share a position and a line
 * count. Run keeps a stack of open elements: a start tag pushes, a closing tag pops and is
 * compared by name. UnclosedElementMessage then turns the resulting TagBalance into text.
 */
#include "xml_tag_balance.h"

#include <cstring>

namespace avcache {
namespace {

bool IsNameEnd(char c) { return std::strchr(" \t\r\n/>", c) != nullptr; }

// Walks the text once, keeping the line of the current position.
class Scanner {
 public:
  explicit Scanner(const std::string& text) : text_(text) {}

  TagBalance Run() {
    TagBalance balance;
    struct Open {
      std::string name;
      int line;
    };
    std::vector<Open> open;
    while (SkipTo('<')) {
      // Taken before anything is consumed, so a tag spread over several lines is reported at its
      // "<".
      const int line = line_;
      // The longer prefixes must be tested before "<!", which would match comments and CDATA too.
      if (Starts("<!--")) {
        SkipPast("-->");
      } else if (Starts("<![CDATA[")) {
        SkipPast("]]>");
      } else if (Starts("<?")) {
        SkipPast("?>");
      } else if (Starts("<!")) {
        SkipDeclaration();
      } else if (Starts("</")) {
        Advance(2);
        const std::string name = Name();
        SkipTagRest();
        if (open.empty()) continue;  // the parser reports a stray closing tag itself
        if (name != open.back().name)
          balance.mismatches.push_back({open.back().name, open.back().line, name, line});
        // Pops even on a mismatch, so one slip can cascade: "<a><b></a></b>" records b closed by
        // a, then a closed by b.
        open.pop_back();
      } else {
        Advance(1);
        const std::string name = Name();
        // SkipTagRest must run first, so that the position leaves the tag even when the name is
        // empty.
        if (SkipTagRest() || name.empty()) continue;  // "<x/>" opens nothing
        open.push_back({name, line});
      }
    }
    if (!open.empty()) {
      balance.unclosedName = open.back().name;
      balance.unclosedLine = open.back().line;
    }
    return balance;
  }

 private:
  bool AtEnd() const { return at_ >= text_.size(); }
  bool Starts(const char* prefix) const { return text_.compare(at_, std::strlen(prefix), prefix) == 0; }
  // The only place that moves at_, which keeps line_ right and at_ within the text, as compare in
  // Starts requires.
  void Advance(size_t n) {
    for (; n > 0 && !AtEnd(); --n) {
      if (text_[at_] == '\n') ++line_;
      ++at_;
    }
  }
  bool SkipTo(char c) {
    while (!AtEnd() && text_[at_] != c) Advance(1);
    return !AtEnd();
  }
  void SkipPast(const char* end) {
    while (!AtEnd() && !Starts(end)) Advance(1);
    Advance(std::strlen(end));
  }
  // "<!DOCTYPE ... [ ... ]>": the internal subset may hold ">".
  void SkipDeclaration() {
    int brackets = 0;
    while (!AtEnd()) {
      const char c = text_[at_];
      Advance(1);
      if (c == '[') ++brackets;
      if (c == ']') --brackets;
      if (c == '>' && brackets <= 0) return;
    }
  }
  std::string Name() {
    const size_t from = at_;
    while (!AtEnd() && !IsNameEnd(text_[at_])) Advance(1);
    return text_.substr(from, at_ - from);
  }
  // Past the tag's ">", over quoted values; true when it ended with "/>".
  bool SkipTagRest() {
    char previous = 0;
    while (!AtEnd()) {
      const char c = text_[at_];
      Advance(1);
      if (c == '"' || c == '\'') {
        SkipTo(c);
        Advance(1);
        // Records the quote, not the value's last character, so <a b="x/"> does not count as
        // self-closing.
        previous = c;
        continue;
      }
      if (c == '>') return previous == '/';
      previous = c;
    }
    return false;
  }

  const std::string& text_;
  size_t at_ = 0;
  int line_ = 1;
};

}  // namespace

TagBalance ScanTagBalance(const std::string& text) { return Scanner(text).Run(); }

std::string UnclosedElementMessage(const TagBalance& balance) {
  // Mismatches go first: in "<a><b></a>" the element left open is a, but the first mismatch names
  // b.
  if (!balance.mismatches.empty()) {
    const TagMismatch& m = balance.mismatches.front();
    return "line " + std::to_string(m.openLine) + ": <" + m.openName + "> is not closed: </" + m.closeName +
           "> on line " + std::to_string(m.closeLine) + " stands where </" + m.openName + "> belongs";
  }
  if (!balance.unclosedName.empty()) {
    return "line " + std::to_string(balance.unclosedLine) + ": <" + balance.unclosedName +
           "> is not closed before the end of the document";
  }
  return std::string();
}

}  // namespace avcache
