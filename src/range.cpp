#include "range.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "number.h"
#include "text.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True for [sign] digits ["." [digits]] | [sign] "." digits, then an
// optional exponent: the plain decimal numbers, without ParseFloat's hex
// form, words and underscores.
bool isDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == text.size();
}

// The number of a range bound, or false for one that is not a finite
// decimal number.
bool parseBound(std::string_view text, double& value) {
  if (!isDecimal(text)) return false;
  const ParsedFloat parsed = ParseFloat(text);
  if (parsed.error || !std::isfinite(parsed.value)) return false;
  value = parsed.value;
  return true;
}

// Appends 0.DIGITS times 10 to the power `pointAfter` in plain decimal.
void appendShifted(std::string& out, std::string_view digits, int pointAfter) {
  if (pointAfter <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-pointAfter), '0');
    out += digits;
    return;
  }
  const auto point = static_cast<std::size_t>(pointAfter);
  if (digits.size() <= point) {
    out += digits;
    out.append(point - digits.size(), '0');
    return;
  }
  out += digits.substr(0, point);
  out += '.';
  out += digits.substr(point);
}

}  // namespace

ParsedRange ParseRange(std::string_view text) {
  ParsedRange result{{0, kInfinity, false}, {}};
  const auto invalid = [&] {
    result.error.message = "invalid range: ";
    AppendPluginText(result.error.message, text);
    return result;
  };
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '@') {
    result.range.inside = true;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return invalid();
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    if (!parseBound(rest, result.range.end)) return invalid();
  } else {
    const std::string_view start = rest.substr(0, colon);
    const std::string_view end = rest.substr(colon + 1);
    if (start == "~") {
      result.range.start = -kInfinity;
    } else if (!parseBound(start, result.range.start)) {
      // An empty start is 0 only in the form without a colon.
      return invalid();
    }
    if (!end.empty() && !parseBound(end, result.range.end)) return invalid();
  }
  if (result.range.start > result.range.end) return invalid();
  return result;
}

bool RangeAlerts(const Range& range, double value) {
  const bool within = value >= range.start && value <= range.end;
  return range.inside ? within : !within;
}

void AppendRange(std::string& out, const Range& range) {
  if (range.inside) out += '@';
  const bool infiniteEnd = std::isinf(range.end);
  if (range.start == 0 && !std::signbit(range.start) && !infiniteEnd) {
    AppendPlainNumber(out, range.end);
    return;
  }
  if (std::isinf(range.start)) {
    out += '~';
  } else {
    AppendPlainNumber(out, range.start);
  }
  out += ':';
  if (!infiniteEnd) AppendPlainNumber(out, range.end);
}

void AppendPlainNumber(std::string& out, double x) {
  // A reading of -0 is a reading of 0: "-0" is not a number of the
  // performance data for every grapher.
  if (x == 0) {
    out += '0';
    return;
  }
  std::string shortest;
  AppendFloat(shortest, x);
  const std::size_t e = shortest.find('e');
  if (e == std::string::npos || !std::isfinite(x)) {
    out += shortest;
    return;
  }
  // "-d.ddde-X": the digits, and where the point goes.
  std::string_view mantissa = std::string_view(shortest).substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  const std::string_view exponentText = std::string_view(shortest).substr(e + 1);
  int exponent = 0;
  for (const char c : exponentText) {
    if (c >= '0' && c <= '9') exponent = exponent * 10 + (c - '0');
  }
  if (exponentText.front() == '-') exponent = -exponent;
  appendShifted(out, digits, exponent + 1);
}
