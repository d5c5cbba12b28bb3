// The simple lower-case mappings of Unicode 13.0 as a table of ranges.
// The table lives in unicode_lower.cpp, which tools/make_unicode_lower.mjs
// generates; SimpleLowerCase in text.h is the way to use it.
#pragma once

#include <cstdint>
#include <span>

// The code points first, first + stride, first + 2 * stride, ... up to and
// including last each map to themselves plus delta. No other code point
// within [first, last] has a mapping.
struct LowerCaseRange {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint32_t stride;  // 1 or 2
};

// Ranges in ascending order of `first`, not overlapping; every code point
// with a simple lower-case mapping lies in exactly one of them.
extern const std::span<const LowerCaseRange> kLowerCaseRanges;
