#include "rules/expressiontrace.h"

#include <cassert>
#include <cstddef>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace UQ {
namespace {

// How replaying the marks one by one behaves, which is what this file
// computes without the repeated passes:
// - An identifier's text holds identifier characters only and a mark is none,
//   so an occurrence in the trace never spans a mark: it is a range of the
//   expression none of whose units has been replaced yet. Every replacement
//   leaves a mark, so such a range is contiguous in the expression too.
// - One pass replaces the leftmost occurrence, then the leftmost starting
//   after it, and so on. Taking the expression's occurrences of the text in
//   order and keeping each whose range is still untouched (marking it at
//   once) picks the same ones.
// - After its pass a text occurs nowhere in the trace, and later passes only
//   remove units, so a text evaluated again changes nothing: only the first
//   mark of each distinct text counts.

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kAlphabet = 63;  // A-Z, a-z, 0-9, "_"

// The index of an identifier unit in the alphabet, or kNone.
uint32_t UnitIndex(char16_t c) {
  if (c >= u'0' && c <= u'9') return uint32_t(c - u'0');
  if (c >= u'A' && c <= u'Z') return 10 + uint32_t(c - u'A');
  if (c >= u'a' && c <= u'z') return 36 + uint32_t(c - u'a');
  if (c == u'_') return 62;
  return kNone;
}

// The distinct identifier texts to replace, in the order of their first
// evaluation, found all at once in the expression by an Aho-Corasick
// automaton over them.
class TextMatcher {
 public:
  // `capacity`: at least the total length of the texts to be added.
  explicit TextMatcher(size_t capacity) : slots_(SlotCount(capacity)) { nodes_.emplace_back(); }

  // Adds a text of identifier units as pattern `id`.
  void Add(const char16_t* text, uint32_t length, uint32_t id) {
    uint32_t node = 0;
    for (uint32_t i = 0; i < length; ++i) {
      const uint32_t unit = UnitIndex(text[i]);
      assert(unit != kNone);
      uint32_t next = Child(node, unit);
      if (next == kNone) {
        next = uint32_t(nodes_.size());
        nodes_.emplace_back();
        nodes_.back().unit = unit;
        nodes_.back().nextSibling = nodes_[node].firstChild;
        nodes_[node].firstChild = next;
        SetChild(node, unit, next);
      }
      node = next;
    }
    nodes_[node].pattern = id;
    nodes_[node].length = length;
  }

  // Links every node to its longest proper suffix in the automaton and to
  // the nearest such suffix that ends a pattern. Breadth first, so that a
  // node's suffixes are linked before it.
  void Link() {
    std::vector<uint32_t> queue;
    queue.reserve(nodes_.size());
    for (uint32_t c = nodes_[0].firstChild; c != kNone; c = nodes_[c].nextSibling) queue.push_back(c);
    for (size_t head = 0; head < queue.size(); ++head) {
      const uint32_t node = queue[head];
      for (uint32_t c = nodes_[node].firstChild; c != kNone; c = nodes_[c].nextSibling) {
        nodes_[c].fail = Step(nodes_[node].fail, nodes_[c].unit);
        const Node& suffix = nodes_[nodes_[c].fail];
        nodes_[c].output = suffix.pattern != kNone ? nodes_[c].fail : suffix.output;
        queue.push_back(c);
      }
    }
  }

  // Calls found(pattern, start) for every occurrence in `text`, in order of
  // their end; so each pattern's occurrences come in ascending start.
  template <typename Found>
  void Scan(const char16_t* text, size_t length, Found found) const {
    uint32_t node = 0;
    for (size_t i = 0; i < length; ++i) {
      const uint32_t unit = UnitIndex(text[i]);
      if (unit == kNone) {
        node = 0;  // no pattern holds another unit
        continue;
      }
      node = Step(node, unit);
      for (uint32_t hit = nodes_[node].pattern != kNone ? node : nodes_[node].output; hit != kNone;
           hit = nodes_[hit].output) {
        found(nodes_[hit].pattern, i + 1 - nodes_[hit].length);
      }
    }
  }

 private:
  struct Node {
    uint32_t fail = 0;         // longest proper suffix that is a node; the root's is itself
    uint32_t output = kNone;   // nearest proper suffix that ends a pattern
    uint32_t pattern = kNone;  // the pattern ending here
    uint32_t length = 0;       // its length
    uint32_t firstChild = kNone;
    uint32_t nextSibling = kNone;
    uint32_t unit = 0;  // the unit leading here from the parent
  };
  struct Slot {
    uint64_t key = 0;  // node * kAlphabet + unit + 1; 0 for an empty slot
    uint32_t child = kNone;
  };

  // Open addressing at most half full: the children are known in advance.
  static size_t SlotCount(size_t capacity) {
    size_t n = 16;
    while (n < 2 * capacity + 2) n *= 2;
    return n;
  }
  size_t Home(uint64_t key) const {
    return size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
  }

  uint32_t Child(uint32_t node, uint32_t unit) const {
    const uint64_t key = uint64_t(node) * kAlphabet + unit + 1;
    for (size_t s = Home(key);; s = (s + 1) & (slots_.size() - 1)) {
      if (slots_[s].key == key) return slots_[s].child;
      if (slots_[s].key == 0) return kNone;
    }
  }
  void SetChild(uint32_t node, uint32_t unit, uint32_t child) {
    const uint64_t key = uint64_t(node) * kAlphabet + unit + 1;
    size_t s = Home(key);
    while (slots_[s].key != 0) s = (s + 1) & (slots_.size() - 1);
    slots_[s].key = key;
    slots_[s].child = child;
  }
  // The node reached from `node` by `unit`, following suffix links on a miss.
  uint32_t Step(uint32_t node, uint32_t unit) const {
    for (;;) {
      const uint32_t next = Child(node, unit);
      if (next != kNone) return next;
      if (node == 0) return 0;
      node = nodes_[node].fail;
    }
  }

  std::vector<Node> nodes_;  // nodes_[0] is the root
  std::vector<Slot> slots_;
};

// Which units of the expression have been replaced, with a range query.
class ReplacedUnits {
 public:
  explicit ReplacedUnits(size_t length) : tree_(length + 1, 0) {}
  bool NoneIn(size_t from, size_t to) const { return Prefix(to) == Prefix(from); }
  void Set(size_t unit) {
    for (size_t i = unit + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }

 private:
  size_t Prefix(size_t end) const {  // replaced units in [0, end)
    size_t sum = 0;
    for (size_t i = end; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }
  std::vector<uint32_t> tree_;  // Fenwick tree over the units
};

}  // namespace

std::u16string BuildExpressionTrace(const std::u16string& expression, const std::vector<TraceMark>& marks) {
  // The first mark of each distinct text, in evaluation order.
  std::vector<TraceMark> patterns;
  std::unordered_map<std::u16string_view, uint32_t> seen;
  size_t units = 0;
  for (const TraceMark& m : marks) {
    if (m.length == 0 || m.start > expression.size() || m.length > expression.size() - m.start) continue;
    const std::u16string_view text(expression.data() + m.start, m.length);
    if (!seen.emplace(text, uint32_t(patterns.size())).second) continue;
    patterns.push_back(m);
    units += m.length;
  }
  if (patterns.empty()) return expression;

  TextMatcher matcher(units);
  for (uint32_t p = 0; p < patterns.size(); ++p) {
    matcher.Add(expression.data() + patterns[p].start, patterns[p].length, p);
  }
  matcher.Link();

  // Every occurrence, grouped by pattern, each group in ascending start.
  std::vector<size_t> groupEnd(patterns.size() + 1, 0);
  matcher.Scan(expression.data(), expression.size(), [&](uint32_t p, size_t) { ++groupEnd[p + 1]; });
  for (size_t p = 1; p < groupEnd.size(); ++p) groupEnd[p] += groupEnd[p - 1];
  std::vector<size_t> starts(groupEnd.back());
  std::vector<size_t> fill(groupEnd.begin(), groupEnd.end() - 1);
  matcher.Scan(expression.data(), expression.size(),
               [&](uint32_t p, size_t start) { starts[fill[p]++] = start; });

  // The passes, in evaluation order; replacedLength[s] > 0 where a mark
  // stands for the units from s on.
  ReplacedUnits replaced(expression.size());
  std::vector<uint32_t> replacedLength(expression.size(), 0);
  std::vector<char16_t> markAt(expression.size(), 0);
  for (uint32_t p = 0; p < patterns.size(); ++p) {
    const uint32_t length = patterns[p].length;
    for (size_t k = groupEnd[p]; k < groupEnd[p + 1]; ++k) {
      const size_t start = starts[k];
      if (!replaced.NoneIn(start, start + length)) continue;
      for (size_t u = start; u < start + length; ++u) replaced.Set(u);
      replacedLength[start] = length;
      markAt[start] = patterns[p].mark;
    }
  }

  std::u16string trace;
  trace.reserve(expression.size());
  for (size_t i = 0; i < expression.size();) {
    if (replacedLength[i] > 0) {
      trace.push_back(markAt[i]);
      i += replacedLength[i];
    } else {
      trace.push_back(expression[i]);
      ++i;
    }
  }
  return trace;
}

}  // namespace UQ
