#pragma once

#include <cstdint>
#include <span>

namespace global::unicode {

// A closed range of code points, or a (from, to) pair of a case mapping.
struct CodeRange {
    uint32_t first;
    uint32_t second;
};

// Sorted, disjoint ranges of printable code points: letters, marks, numbers,
// punctuation, symbols and the ASCII space.
std::span<const CodeRange> printableRanges();
// Simple case mappings, sorted by the source code point.
std::span<const CodeRange> upperPairs();
std::span<const CodeRange> lowerPairs();

}  // namespace global::unicode
