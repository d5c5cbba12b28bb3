// The threshold ranges of the Monitoring Plugins guidelines ("10:20",
// "@~:5") read and written, with the plain-decimal number text that the
// plugin's output uses for every number.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

// A threshold range: [@]start:end, where an absent start is 0, "~" is
// minus infinity and an absent end is plus infinity.
struct Range {
  double start;
  double end;
  bool inside;  // "@": alert inside start..end (bounds included), else outside it
};

struct [[nodiscard]] ParsedRange {
  Range range;
  Error error;  // "invalid range: TEXT" when malformed
};

// Parses `text` in the range format of the Monitoring Plugins guidelines:
// "10" (0:10), "10:" (10 to infinity), "~:10", "10:20", "@10:20". The
// numbers are decimal, optionally signed, with a fraction and an
// exponent; start must not exceed end.
ParsedRange ParseRange(std::string_view text);

// Appends finite `x` in plain decimal, never with an exponent: the fewest
// significant digits that read back as x ("0.0000001", "1000000000000000000000").
void AppendPlainNumber(std::string& out, double x);

// True when `value` raises an alert against `range`.
bool RangeAlerts(const Range& range, double value);

// Appends `range` in the same format, each number as AppendPlainNumber
// writes it: "80", "10:", "~:10", "10:20", "@10:20".
void AppendRange(std::string& out, const Range& range);
