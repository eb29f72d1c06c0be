#include "base/xmldocument.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/path.h"

namespace UQ {
namespace {

// A cursor over the text the parser will read: it ends at `size` bytes or at
// the first zero byte, whichever comes first.
class Scanner {
 public:
  Scanner(const char* text, size_t size) : p_(text), end_(text + size) {}

  bool AtEnd() const { return p_ >= end_ || *p_ == '\0'; }
  char Peek(size_t ahead = 0) const {
    for (size_t i = 0; i <= ahead; ++i) {
      if (p_ + i >= end_ || p_[i] == '\0') return '\0';
    }
    return p_[ahead];
  }
  bool StartsWith(const char* literal) const {
    for (size_t i = 0; literal[i] != '\0'; ++i) {
      if (Peek(i) != literal[i]) return false;
    }
    return true;
  }
  void Advance(size_t n) {
    for (size_t i = 0; i < n && !AtEnd(); ++i) ++p_;
  }
  // Moves past the next `literal`, or to the end when there is none.
  void SkipPast(const char* literal) {
    const size_t length = std::strlen(literal);
    while (!AtEnd() && !StartsWith(literal)) ++p_;
    Advance(length);
  }
  // Moves past the next '>' outside '[' ... ']' groups, as the parser skips
  // a DOCTYPE with an internal subset.
  void SkipDoctype() {
    int brackets = 0;
    while (!AtEnd()) {
      const char c = *p_++;
      if (c == '[') {
        ++brackets;
      } else if (c == ']' && brackets > 0) {
        --brackets;
      } else if (c == '>' && brackets == 0) {
        return;
      }
    }
  }
  enum class StartTag { kOpen, kEmpty, kMalformed };
  // Reads a start tag (after its "<") exactly as the parser does: the name,
  // then attributes of the form name, "=", quoted value, then ">" or "/>".
  // A quote opens a value only where the parser expects one, so a quote in
  // a name cannot hide the tags that follow. kMalformed: the parser stops
  // with an error here and goes no deeper.
  StartTag ScanStartTag() {
    if (!SkipWhile(IsNameChar)) return StartTag::kMalformed;
    SkipWhile(IsXmlSpace);
    while (IsAttributeNameChar(Peek())) {
      SkipWhile(IsAttributeNameChar);
      SkipWhile(IsXmlSpace);
      if (Peek() != '=') return StartTag::kMalformed;
      Advance(1);
      SkipWhile(IsXmlSpace);
      const char quote = Peek();
      if (quote != '"' && quote != '\'') return StartTag::kMalformed;
      Advance(1);
      while (!AtEnd() && *p_ != quote) ++p_;
      if (AtEnd()) return StartTag::kMalformed;
      Advance(1);
      SkipWhile(IsXmlSpace);
    }
    if (Peek() == '>') {
      Advance(1);
      return StartTag::kOpen;
    }
    if (Peek() == '/' && Peek(1) == '>') {
      Advance(2);
      return StartTag::kEmpty;
    }
    return StartTag::kMalformed;
  }

 private:
  static bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool IsNameChar(char c) { return c != '\0' && !IsXmlSpace(c) && c != '/' && c != '>' && c != '?'; }
  static bool IsAttributeNameChar(char c) { return IsNameChar(c) && c != '<' && c != '=' && c != '!'; }
  // Skips the characters that pass `test`; false when there was none.
  bool SkipWhile(bool (*test)(char)) {
    const char* start = p_;
    while (!AtEnd() && test(*p_)) ++p_;
    return p_ != start;
  }

  const char* p_;
  const char* end_;
};

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Largest piece handed to one system read.
constexpr uint32_t kReadPiece = 0x100000;

}  // namespace

// Follows the parser's reading of markup closely enough that the depth seen
// here is never below the depth the parser reaches: comments, CDATA,
// processing instructions and DOCTYPEs are skipped as the parser skips them,
// so a "<" inside them is not counted; start tags are read by the parser's
// own grammar, so a quote counts only where it opens an attribute value.
// Where the parser would stop with an error, scanning stops too: the parser
// goes no deeper than that point.
bool XmlNestingWithin(const char* text, size_t size, int maxDepth) {
  Scanner scan(text, size);
  int depth = 0;
  while (!scan.AtEnd()) {
    if (scan.Peek() != '<') {
      scan.Advance(1);
      continue;
    }
    scan.Advance(1);
    // Each skip starts where the parser starts looking for the end.
    if (scan.StartsWith("!--")) {
      scan.Advance(3);
      scan.SkipPast("-->");
    } else if (scan.StartsWith("![CDATA[")) {
      scan.Advance(8);
      scan.SkipPast("]]>");
    } else if (scan.StartsWith("!DOCTYPE") && IsWhitespace(scan.Peek(8))) {
      scan.SkipDoctype();
    } else if (scan.Peek() == '!') {
      scan.SkipPast(">");
    } else if (scan.Peek() == '?') {
      scan.Advance(1);
      scan.SkipPast("?>");
    } else if (scan.Peek() == '/') {
      if (depth > 0) --depth;
      scan.SkipPast(">");
    } else {
      if (++depth > maxDepth) return false;
      const Scanner::StartTag tag = scan.ScanStartTag();
      if (tag == Scanner::StartTag::kMalformed) return true;  // the parse fails at this depth
      if (tag == Scanner::StartTag::kEmpty) --depth;
    }
  }
  return true;
}

XmlDocument::XmlDocument() = default;
XmlDocument::~XmlDocument() = default;

void XmlDocument::Clear() {
  document_.reset();
  std::vector<char>().swap(buffer_);
}

Status XmlDocument::Parse() {
  if (!XmlNestingWithin(buffer_.data(), buffer_.size(), kMaxDepth)) {
    return Status::Corruption(u"parse the document (nested too deeply)");
  }
  try {
    document_.reset(new rapidxml::xml_document<char>());
    document_->parse<0>(buffer_.data());
    return Status::Ok();
  } catch (const rapidxml::parse_error&) {
    document_.reset();
    return Status::Corruption(u"parse the document (not well-formed)");
  } catch (const std::bad_alloc&) {  // the tree or the parser's pool
    document_.reset();
    return Status::OutOfMemory(u"parse the document");
  }
}

Status XmlDocument::LoadText(const std::string& text) { return LoadText(text.data(), text.size()); }

Status XmlDocument::LoadText(const char* text, size_t size) {
  Clear();
  try {
    buffer_.reserve(size + 1);
    if (size > 0) buffer_.assign(text, text + size);
    buffer_.push_back('\0');
  } catch (const std::bad_alloc&) {
    Clear();
    return Status::OutOfMemory(u"copy the document");
  }
  const Status parsed = Parse();
  if (!parsed.ok()) Clear();
  return parsed;
}

Status XmlDocument::LoadFile(const std::u16string& path) {
  Clear();
  Platform::File file;
  const auto open = [&file](const std::u16string& p) {
    return file.Open(p, Platform::kAccessRead, Platform::kShareRead, Platform::kOpenExisting);
  };
  // A drive path the system could not take as written is tried once more in
  // its long-path form; a file that is simply not there is not looked for
  // twice.
  Status opened = open(path);
  if (!opened.ok() && opened.osError() != Platform::kErrorFileNotFound) {
    const std::u16string longPath = GetLongPathForm(path);
    if (!longPath.empty()) opened = open(longPath);
  }
  if (!opened.ok()) {
    const Status refused = opened.WithStep(u"open the file");
    return refused.notFound() ? Status::NotFound(u"open the document") : refused;
  }
  const Status loaded = ReadAndParse(file);
  if (!loaded.ok()) Clear();
  return loaded;
}

Status XmlDocument::LoadOpenFile(Platform::File file, const std::u16string& /*path*/) {
  Clear();
  const Status loaded = ReadAndParse(file);
  file.Close();
  if (!loaded.ok()) Clear();
  return loaded;
}

Status XmlDocument::ReadAndParse(Platform::File& file) {
  uint64_t size = 0;
  const Status sized = file.GetSize(&size);
  if (!sized.ok()) return sized.WithStep(u"read the document");
  if (size == 0) return Status::Corruption(u"read the document (empty)");
  if (size > kMaxFileSize) return Status::Error(u"read the document (larger than allowed)");
  try {
    // Three zero bytes after the content: the parser reads up to the first
    // zero and may look a few bytes ahead of the current one.
    buffer_.assign(static_cast<size_t>(size) + 3, '\0');
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"read the document");
  }
  const uint32_t wanted = static_cast<uint32_t>(size);
  uint32_t total = 0;
  while (total < wanted) {  // a read delivers less than asked only at the end
    const uint32_t piece = wanted - total < kReadPiece ? wanted - total : kReadPiece;
    uint32_t done = 0;
    const Status read = file.Read(buffer_.data() + total, piece, &done);
    if (!read.ok()) return read.WithStep(u"read the document");
    if (done == 0) break;
    total += done;
  }
  if (total != wanted) {
    // No call failed: the file delivered fewer bytes than its size (a file
    // of /proc or /sys, or one cut short meanwhile): no system error
    // comes with it.
    return Status::Error(u"read the document (fewer bytes than its size)");
  }
  return Parse();
}

rapidxml::xml_node<char>* XmlDocument::Root() const { return document_ ? document_->first_node() : nullptr; }

}  // namespace UQ
