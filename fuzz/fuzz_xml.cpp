// XML loading: the parse of any text, the nesting bound, and the tree that a
// successful load hands out.
//
// Input: a flags byte, then the text. Flag bit 0 loads it from a file.
#include <cstring>
#include <string>

#include "base/xmldocument.h"
#include "fuzz_support.h"

namespace {

using namespace UQ;
using Node = rapidxml::xml_node<char>;

// Reads every name and value of the tree (so that ASan sees any that point
// outside the text) and returns the deepest element nesting.
int Walk(const Node* node, int depth, size_t* bytes) {
  int deepest = depth;
  *bytes += node->name_size() + node->value_size();
  if (node->name_size() > 0) *bytes += size_t(node->name()[0] + node->name()[node->name_size() - 1]) & 1;
  if (node->value_size() > 0) *bytes += size_t(node->value()[node->value_size() - 1]) & 1;
  for (auto* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
    *bytes += a->name_size() + a->value_size();
    if (a->value_size() > 0) *bytes += size_t(a->value()[0] + a->value()[a->value_size() - 1]) & 1;
  }
  for (const Node* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
    const int d = Walk(child, child->type() == rapidxml::node_element ? depth + 1 : depth, bytes);
    if (d > deepest) deepest = d;
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  XmlDocument document;
  bool loaded;
  if (flags & 1) {
    static const std::string path = Fuzz::ScratchPath("document.xml");
    Fuzz::WriteWholeFile(path, text);
    loaded = document.LoadFile(Fuzz::LibraryPath(path)).ok();
  } else {
    loaded = document.LoadText(text).ok();
  }
  const bool within = XmlNestingWithin(text.c_str(), text.size() + 1, XmlDocument::kMaxDepth);
  if (!loaded) {
    UQ_FUZZ_CHECK(document.Root() == nullptr, "a failed load has no root");
    return 0;
  }
  UQ_FUZZ_CHECK(within, "a loaded document is within the nesting bound");
  if (const Node* root = document.Root()) {
    // The root's parent is the document node itself.
    size_t bytes = 0;
    const int depth = Walk(root->parent(), 0, &bytes);
    UQ_FUZZ_CHECK(depth <= XmlDocument::kMaxDepth, "no loaded element lies deeper than the bound");
  }
  return 0;
}
