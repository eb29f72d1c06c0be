// Loading of the library's XML documents (configuration, rule set) into a
// parsed tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <rapidxml.hpp>
#include <string>
#include <vector>

#include "base/uqnoncopyable.h"
#include "platform/platform.h"
#include "platform/status.h"

namespace UQ {

// Holds one parsed document and the text it was parsed from: the tree's
// names and values point into that text, so every node handed out lives as
// long as this object and until the next Load call. Loads never throw: a
// missing (not found), empty or malformed or too deeply nested (corruption),
// oversized (invalid argument) or unreadable (the system's error) document,
// or no memory for it, is a failed load, after which Root() is null. Not
// safe for concurrent use.
class XmlDocument : public UQNonCopyable {
 public:
  // Larger files are refused without being read.
  static constexpr uint64_t kMaxFileSize = 64u * 1024 * 1024;
  // Deepest element nesting accepted. The parser descends recursively per
  // level, so a hostile document must not choose how deep it goes.
  static constexpr int kMaxDepth = 256;

  XmlDocument();
  ~XmlDocument();

  // Opens the file (for reading, shared for reading) and reads it whole
  // through that one handle, then parses it. A missing file (kNotFound), a
  // size of 0 and a short read fail: a read call that fails with the
  // system's error, a read that delivers fewer bytes than the file's size
  // with kFailed and no system error.
  Status LoadFile(const std::u16string& path);
  // The same for a file the caller opened for reading (and checked), read
  // through that very handle; it is closed before the call returns. `path`
  // names it for the caller's records only.
  Status LoadOpenFile(Platform::File file, const std::u16string& path);
  // Parses a private copy of `text`.
  Status LoadText(const std::string& text);
  // Parses a private copy of the `size` bytes at `text` (which may hold zero
  // bytes; the parser stops at the first). Null `text` with `size` 0 is an
  // empty text.
  Status LoadText(const char* text, size_t size);

  // The document's first child node (the root element), or null when
  // nothing is loaded or the document holds no element.
  rapidxml::xml_node<char>* Root() const;

 private:
  // Parses `buffer_`, which ends in at least one zero byte.
  Status Parse();
  // Reads the open file whole into `buffer_` and parses it; the caller
  // clears on failure.
  Status ReadAndParse(Platform::File& file);
  void Clear();

  std::vector<char> buffer_;  // the text, modified in place by the parser
  // Allocated per load; the parser's node pool is large for a stack object.
  std::unique_ptr<rapidxml::xml_document<char>> document_;
};

// True when no element in the zero-terminated `text` (read up to the first
// zero byte or `size` bytes) is nested deeper than `maxDepth`, as the parser
// will see it. Documents the parser would reject may pass.
bool XmlNestingWithin(const char* text, size_t size, int maxDepth);

}  // namespace UQ
