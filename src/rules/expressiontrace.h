// The evaluator's trace: the expression with each evaluated identifier
// replaced by its mark. The evaluator only notes which identifiers it
// evaluated; the text is built from those notes when someone looks at it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace UQ {

// One evaluated identifier: its text is expression[start, start + length)
// (identifier characters only), `mark` the unit that replaces it.
struct TraceMark {
  uint32_t start;
  uint32_t length;
  char16_t mark;
};

// The trace of `expression` after `marks`, in evaluation order: for each mark
// in turn, every occurrence of its identifier's text in the trace so far is
// replaced by the mark, scanning left to right and continuing after each
// replacement; occurrences are plain substrings, so they include those inside
// longer identifiers. Marks are not identifier characters.
//
// Costs time about linear in the expression's length (plus, for each
// distinct identifier, its occurrences in the text), instead of one pass over
// the whole trace per identifier. Throws std::bad_alloc.
std::u16string BuildExpressionTrace(const std::u16string& expression, const std::vector<TraceMark>& marks);

}  // namespace UQ
