#include "base/uqxmldocument.h"

#include <cstring>
#include <new>

#include "base/uqinfilestream.h"
#include "base/uqpath.h"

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
  // Moves past the '>' that ends a start tag, skipping quoted attribute
  // values (which may hold '<' and '>'). True when the tag ends in "/>".
  bool SkipStartTag() {
    char quote = '\0';
    char previous = '\0';
    while (!AtEnd()) {
      const char c = *p_++;
      if (quote != '\0') {
        if (c == quote) quote = '\0';
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return previous == '/';
      }
      previous = c;
    }
    return false;
  }

 private:
  const char* p_;
  const char* end_;
};

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Follows the parser's reading of markup closely enough that the depth seen
// here is never below the depth the parser reaches: comments, CDATA,
// processing instructions and DOCTYPEs are skipped as the parser skips them,
// so a "<" inside them is not counted; every other "<" not followed by "/"
// counts as an element. Where the parser would stop with an error, the count
// may differ, which is harmless: the parser goes no deeper than that point.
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
      if (scan.SkipStartTag()) --depth;
    }
  }
  return true;
}

UQXmlDocument::UQXmlDocument() = default;
UQXmlDocument::~UQXmlDocument() = default;

void UQXmlDocument::Clear() {
  document_.reset();
  std::vector<char>().swap(buffer_);
}

bool UQXmlDocument::Parse() {
  if (!XmlNestingWithin(buffer_.data(), buffer_.size(), kMaxDepth)) return false;
  try {
    document_.reset(new rapidxml::xml_document<char>());
    document_->parse<0>(buffer_.data());
    return true;
  } catch (...) {
    // rapidxml::parse_error for malformed text, std::bad_alloc from its pool.
    document_.reset();
    return false;
  }
}

bool UQXmlDocument::LoadText(const std::string& text) {
  Clear();
  try {
    buffer_.reserve(text.size() + 1);
    buffer_.assign(text.begin(), text.end());
    buffer_.push_back('\0');
  } catch (...) {
    Clear();
    return false;
  }
  if (Parse()) return true;
  Clear();
  return false;
}

bool UQXmlDocument::LoadFile(const std::u16string& path) {
  Clear();
  const uint64_t size = GetFileSize(path);
  if (size == 0 || size > kMaxFileSize) return false;

  UQInFileStream* stream = new (std::nothrow) UQInFileStream();
  if (stream == nullptr) return false;
  stream->UQRefCounted::AddRef();
  bool read = false;
  if (stream->Open(path, Platform::kAccessRead, Platform::kShareRead, Platform::kOpenExisting)) {
    try {
      // Three zero bytes after the content: the parser reads up to the first
      // zero and may look a few bytes ahead of the current one.
      buffer_.assign(static_cast<size_t>(size) + 3, '\0');
      uint32_t done = 0;
      read = stream->Read(buffer_.data(), static_cast<uint32_t>(size), &done) == kStatusOk && done == size;
    } catch (...) {
      read = false;
    }
  }
  stream->UQRefCounted::Release();
  if (read && Parse()) return true;
  Clear();
  return false;
}

rapidxml::xml_node<char>* UQXmlDocument::Root() const {
  return document_ ? document_->first_node() : nullptr;
}

}  // namespace UQ
