// How the elements of an XML text open and close, by name and line, for
// messages that point at the element that did not close. The library's
// parser does not compare a closing tag's name with the element it closes,
// so a document can parse and still close the wrong element; this scan
// tells both cases apart from the parser's own errors.
#pragma once

#include <string>
#include <vector>

namespace avcache {

struct TagMismatch {
  std::string openName;   // the element that was open
  int openLine = 0;       // where it was opened
  std::string closeName;  // the closing tag that closed it
  int closeLine = 0;
};

struct TagBalance {
  // Closing tags whose name is not that of the element they close, in
  // document order (the parser closes the open element all the same).
  std::vector<TagMismatch> mismatches;
  // The innermost element still open at the end of the text, if any.
  std::string unclosedName;
  int unclosedLine = 0;
};

// Scans `text` for start, end and empty-element tags, passing over
// comments, CDATA sections, processing instructions, declarations and
// quoted attribute values. Never throws on any bytes but std::bad_alloc.
TagBalance ScanTagBalance(const std::string& text);

// The message for a text the parser refused, when the scan can place the
// fault at an element that did not close ("line 3: <Item> is not closed
// ..."); empty when it cannot.
std::string UnclosedElementMessage(const TagBalance& balance);

}  // namespace avcache
