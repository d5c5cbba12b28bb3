#include "number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <system_error>

namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
  const char lower = static_cast<char>(c | 0x20);
  return IsDecimalDigit(c) || (lower >= 'a' && lower <= 'f');
}

bool EqualsIgnoreCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
    if (lower != lowerWord[i]) return false;
  }
  return true;
}

// Walks `text` once, checking it against the syntax and writing a copy
// that std::from_chars reads with the same value: no sign, no underscores,
// no "0x", and the exponent already reduced to the digits it takes in.
class Scanner {
 public:
  Scanner(std::string_view text, char* out) : text_(text), out_(out) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void Skip() { ++pos_; }
  bool Accept(char lower) {
    if (AtEnd() || (text_[pos_] | 0x20) != lower) return false;
    ++pos_;
    return true;
  }
  bool AcceptSign(bool& negative) {
    if (Peek() != '+' && Peek() != '-') return false;
    negative = text_[pos_++] == '-';
    return true;
  }

  void Put(char c) { out_[written_++] = c; }
  std::size_t written() const { return written_; }

  // Reads a run of digits in which an underscore may stand only between
  // two digits; `digitBefore` tells whether what precedes the run counts
  // as a digit (the "0x" prefix does). Each digit is passed to `onDigit`.
  // Returns false when an underscore breaks that rule.
  template <typename IsDigit, typename OnDigit>
  bool Digits(IsDigit isDigit, bool digitBefore, OnDigit onDigit) {
    while (!AtEnd()) {
      const char c = text_[pos_];
      if (isDigit(c)) {
        onDigit(c);
        digitBefore = true;
      } else if (c == '_') {
        if (!digitBefore || pos_ + 1 == text_.size() || !isDigit(text_[pos_ + 1])) {
          return false;
        }
        digitBefore = false;
      } else {
        break;
      }
      ++pos_;
    }
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char* out_;
  std::size_t written_ = 0;
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();

#if defined(__i386__) && defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ == 2
// The x87 unit (32-bit x86 without SSE2 arithmetic) carries 64-bit
// significands and rounds to a double only on a store, so from_chars's
// fast path, one multiplication or division of exact operands, can round
// twice and miss the nearest double (4.897519711851381e+28 read one unit
// low). While one lives, the unit rounds each result to 53 bits: correctly
// rounded, as the other processors compute.
struct DoubleRounding {
  DoubleRounding() {
    __asm__ volatile("fnstcw %0" : "=m"(saved));
    const auto doublePrecision = static_cast<unsigned short>((saved & ~0x300u) | 0x200u);
    __asm__ volatile("fldcw %0" : : "m"(doublePrecision) : "memory");
  }
  ~DoubleRounding() { __asm__ volatile("fldcw %0" : : "m"(saved) : "memory"); }
  DoubleRounding(const DoubleRounding&) = delete;
  DoubleRounding& operator=(const DoubleRounding&) = delete;
  unsigned short saved;
};
#else
struct DoubleRounding {};
#endif

ParsedFloat SyntaxError() { return {0.0, Error{std::string(kNumberSyntaxError)}}; }

ParsedFloat ParseNumber(std::string_view text, char* buffer) {
  Scanner in(text, buffer);
  bool negative = false;
  const bool hasSign = in.AcceptSign(negative);

  const std::string_view rest = text.substr(hasSign ? 1 : 0);
  if (EqualsIgnoreCase(rest, "inf") || EqualsIgnoreCase(rest, "infinity")) {
    return {negative ? -kInfinity : kInfinity, {}};
  }
  if (!hasSign && EqualsIgnoreCase(rest, "nan")) {
    return {std::numeric_limits<double>::quiet_NaN(), {}};
  }

  const bool hex = rest.size() >= 2 && rest[0] == '0' && (rest[1] | 0x20) == 'x';
  if (hex) {
    in.Skip();
    in.Skip();
  }
  bool (*const isDigit)(char) = hex ? IsHexDigit : IsDecimalDigit;

  // Where the first significant digit stands, kept to tell an overflow from
  // an underflow when from_chars reports the value out of range.
  std::int64_t digits = 0, integerDigits = 0, firstNonzero = -1;
  auto onDigit = [&](char c) {
    if (firstNonzero < 0 && c != '0') firstNonzero = digits;
    ++digits;
    in.Put(c);
  };
  if (!in.Digits(isDigit, hex, onDigit)) return SyntaxError();
  integerDigits = digits;
  if (in.Peek() == '.') {
    in.Skip();
    in.Put('.');
    if (!in.Digits(isDigit, false, onDigit)) return SyntaxError();
  }
  if (digits == 0) return SyntaxError();

  std::int64_t exponent = 0;
  if (in.Accept(hex ? 'p' : 'e')) {
    bool exponentNegative = false;
    in.AcceptSign(exponentNegative);
    bool any = false;
    const bool ok = in.Digits(IsDecimalDigit, false, [&](char c) {
      any = true;
      // Digits after the value reaches 10000 are ignored: the exponent
      // stays small whatever its length, and that value is the meaning of
      // such a text.
      if (exponent < 10000) exponent = exponent * 10 + (c - '0');
    });
    if (!ok || !any) return SyntaxError();
    if (exponentNegative) exponent = -exponent;
    char reduced[8];
    const char* const end = std::to_chars(reduced, reduced + sizeof reduced, exponent).ptr;
    in.Put(hex ? 'p' : 'e');
    for (const char* c = reduced; c != end; ++c) in.Put(*c);
  } else if (hex) {
    return SyntaxError();
  }
  if (!in.AtEnd()) return SyntaxError();

  double value = 0;
  const char* const last = buffer + in.written();
  [[maybe_unused]] const DoubleRounding rounding;
  const auto [ptr, ec] = std::from_chars(
      buffer, last, value, hex ? std::chars_format::hex : std::chars_format::general);
  if (ptr != last) return SyntaxError();  // cannot happen: the copy is all number
  if (ec == std::errc::result_out_of_range) {
    // from_chars says the same for both ends of the range; only overflow is
    // an error here. An overflow needs the leading digit far above the point
    // and an underflow far below it, so the sign of its place decides.
    const std::int64_t place = (integerDigits - firstNonzero) * (hex ? 4 : 1) + exponent;
    if (place > 0) {
      return {negative ? -kInfinity : kInfinity, Error{std::string(kNumberRangeError)}};
    }
    value = 0;
  } else if (ec != std::errc()) {
    return SyntaxError();
  }
  return {negative ? -value : value, {}};
}

}  // namespace

ParsedFloat ParseFloat(std::string_view text) {
  // The copy handed to from_chars is never longer than the text (it drops
  // characters, and the reduced exponent has no more digits than the
  // original), so short texts, the usual attribute readings, need no
  // allocation.
  constexpr std::size_t kSmall = 64;
  if (text.size() <= kSmall) {
    char buffer[kSmall];
    return ParseNumber(text, buffer);
  }
  const auto buffer = std::make_unique_for_overwrite<char[]>(text.size());
  return ParseNumber(text, buffer.get());
}

void AppendFloat(std::string& out, double x) {
  if (x == 0) {
    out.append(std::signbit(x) ? "-0" : "0");
    return;
  }
  // Scientific to_chars gives the shortest round-trip digits, nearest to x,
  // as d[.ddd]e±XX[X]. Its fixed form is no help: it spells large integers
  // out exactly (999999999999999868928) instead of padding the shortest
  // digits with zeros.
  char sci[kMaxFloatText];
  const char* const end =
      std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  if (!std::isfinite(x)) {  // a caller's mistake, kept visible and harmless
    out.append(sci, static_cast<std::size_t>(end - sci));
    return;
  }
  const char* const e = end[-4] == 'e' ? end - 4 : end - 5;

  const double a = std::fabs(x);
  if (a < 1e-6 || a >= 1e21) {
    // Only negative exponents come with a leading zero here (e-07).
    const char* const exponentDigits = e[2] == '0' ? e + 3 : e + 2;
    out.append(sci, static_cast<std::size_t>(e + 2 - sci));
    out.append(exponentDigits, static_cast<std::size_t>(end - exponentDigits));
    return;
  }

  // Plain notation; the exponent runs from -6 to 20, so it has two digits.
  const int magnitude = (e[2] - '0') * 10 + (e[3] - '0');
  const int point = (e[1] == '-' ? -magnitude : magnitude) + 1;  // digits before the point
  const char* p = sci;
  char text[kMaxFloatText];
  char* t = text;
  if (*p == '-') *t++ = *p++;
  char digits[17];
  int n = 0;
  for (; p != e; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  if (point <= 0) {
    *t++ = '0';
    *t++ = '.';
    for (int i = point; i < 0; ++i) *t++ = '0';
    for (int i = 0; i < n; ++i) *t++ = digits[i];
  } else if (point >= n) {
    for (int i = 0; i < n; ++i) *t++ = digits[i];
    for (int i = n; i < point; ++i) *t++ = '0';
  } else {
    for (int i = 0; i < point; ++i) *t++ = digits[i];
    *t++ = '.';
    for (int i = point; i < n; ++i) *t++ = digits[i];
  }
  out.append(text, static_cast<std::size_t>(t - text));
}
