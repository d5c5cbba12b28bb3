// Fuzzes ParseFloat and AppendFloat.
//
// The input is the text to parse. A separately written checker of the
// accepted syntax must agree with ParseFloat on acceptance; accepted
// numbers must carry the value that the C library's correctly rounded
// strtod gives for the same text with its underscores removed and its
// exponent cut the documented way; every finite value must come out of
// AppendFloat as a JSON number with the shortest digits (found here by
// trying printf precisions) that reads back to the same bits. The first
// eight input bytes are also taken as a double for AppendFloat alone.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_fail.h"
#include "number.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  FuzzFail("fuzz_number", what, text);
}

std::uint64_t bitsOf(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

bool isDec(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameWord(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

enum class Form { kRejected, kInfinity, kNan, kNumber };

struct Syntax {
  Form form = Form::kRejected;
  bool negative = false;
  // For kNumber: the same number as strtod reads it: sign, "0x" for hex,
  // digits and point without underscores, the exponent as the parser takes
  // it in (digits only while the value so far is below 10000).
  std::string plain;
};

// Underscores of `digits` (a part without sign, point or exponent letter
// may still hold a point) stand between two digits; `digitBefore` tells
// whether what precedes the part counts as one.
template <typename IsDigit>
bool underscoresBetweenDigits(std::string_view part, bool digitBefore, IsDigit isDigit) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '_') continue;
    const bool before = i == 0 ? digitBefore : isDigit(part[i - 1]);
    const bool after = i + 1 < part.size() && isDigit(part[i + 1]);
    if (!before || !after) return false;
  }
  return true;
}

Syntax checkSyntax(std::string_view text) {
  Syntax out;
  std::string_view body = text;
  bool sign = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    sign = true;
    out.negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (sameWord(body, "inf") || sameWord(body, "infinity")) {
    out.form = Form::kInfinity;
    return out;
  }
  if (!sign && sameWord(body, "nan")) {
    out.form = Form::kNan;
    return out;
  }
  const bool hex = body.size() >= 2 && body[0] == '0' && lower(body[1]) == 'x';
  const char exponentLetter = hex ? 'p' : 'e';
  std::string_view rest = body.substr(hex ? 2 : 0);
  std::size_t letter = 0;
  while (letter < rest.size() && lower(rest[letter]) != exponentLetter) ++letter;
  const std::string_view mantissa = rest.substr(0, letter);
  const bool hasExponent = letter < rest.size();
  const std::string_view exponent = hasExponent ? rest.substr(letter + 1) : std::string_view();

  auto isDigit = [hex](char c) { return hex ? isHex(c) : isDec(c); };
  if (!underscoresBetweenDigits(mantissa, hex, isDigit)) return out;
  std::string digits;
  int points = 0;
  int digitCount = 0;
  for (const char c : mantissa) {
    if (c == '_') continue;
    if (c == '.') {
      ++points;
    } else if (isDigit(c)) {
      ++digitCount;
    } else {
      return out;
    }
    digits += c;
  }
  if (points > 1 || digitCount == 0) return out;
  if (hex && !hasExponent) return out;

  std::string exponentText;
  if (hasExponent) {
    std::string_view e = exponent;
    char exponentSign = '+';
    if (!e.empty() && (e[0] == '+' || e[0] == '-')) {
      exponentSign = e[0];
      e.remove_prefix(1);
    }
    if (!underscoresBetweenDigits(e, false, isDec)) return out;
    long value = 0;
    bool any = false;
    for (const char c : e) {
      if (c == '_') continue;
      if (!isDec(c)) return out;
      any = true;
      if (value < 10000) value = value * 10 + (c - '0');
    }
    if (!any) return out;
    exponentText = exponentLetter;
    exponentText += exponentSign;
    exponentText += std::to_string(value);
  }
  out.form = Form::kNumber;
  if (out.negative) out.plain += '-';
  if (hex) out.plain += "0x";
  out.plain += digits;
  out.plain += exponentText;
  return out;
}

double readBack(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) fail("strtod did not take the whole reference text", text);
  return value;
}

// The shortest significant digits d1..dn (no trailing zero) and the
// exponent E of d1.d2..dn x 10^E that read back as the positive finite
// `a`, nearest to `a` among those of that length.
struct Shortest {
  std::string digits;
  int exponent;
};

Shortest splitScientific(const char* text) {
  // printf's "%.*e": d[.ddd]e±XX
  Shortest s{{}, 0};
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p != '.') s.digits += *p;
  }
  s.exponent = std::atoi(p + 1);
  return s;
}

std::string joinScientific(const Shortest& s) {
  std::string text(1, s.digits[0]);
  if (s.digits.size() > 1) text += "." + s.digits.substr(1);
  text += "e" + std::to_string(s.exponent);
  return text;
}

// The n-digit neighbour of `s` one unit of its last digit above or below.
Shortest step(Shortest s, bool up) {
  std::string& d = s.digits;
  std::size_t i = d.size();
  if (up) {
    while (i > 0 && d[i - 1] == '9') d[--i] = '0';
    if (i == 0) {
      d.insert(d.begin(), '1');
      d.pop_back();
      ++s.exponent;
    } else {
      ++d[i - 1];
    }
  } else {
    while (i > 0 && d[i - 1] == '0') d[--i] = '9';
    --d[i - 1];
    if (d[0] == '0') {  // 10..0 - 1: all nines, one decade down
      d.erase(d.begin());
      d += '9';
      --s.exponent;
    }
  }
  return s;
}

Shortest shortestDigits(double a) {
  for (int n = 1; n <= 17; ++n) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", n - 1, a);
    const Shortest nearest = splitScientific(text);
    const double back = readBack(text);
    std::optional<Shortest> found;
    if (back == a) {
      found = nearest;
    } else {
      const Shortest other = step(nearest, back < a);
      if (readBack(joinScientific(other)) == a) found = other;
    }
    if (found) {
      while (found->digits.size() > 1 && found->digits.back() == '0') found->digits.pop_back();
      return *found;
    }
  }
  std::abort();  // 17 digits always suffice
}

bool isJsonNumber(std::string_view t) {
  std::size_t i = 0;
  auto digitsRun = [&] {
    const std::size_t start = i;
    while (i < t.size() && isDec(t[i])) ++i;
    return i - start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (digitsRun() == 0) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (digitsRun() == 0) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digitsRun() == 0) return false;
  }
  return i == t.size();
}

// Checks AppendFloat's text for the finite `x`.
void checkFormat(double x, std::string_view context) {
  std::string out = "prefix";
  AppendFloat(out, x);
  if (out.compare(0, 6, "prefix") != 0) fail("AppendFloat changed what was before", context);
  const std::string text = out.substr(6);
  if (text.empty() || text.size() > kMaxFloatText) fail("AppendFloat text length", context);
  if (!isJsonNumber(text)) fail("AppendFloat text is no JSON number", context);
  if ((text[0] == '-') != std::signbit(x)) fail("AppendFloat sign", context);
  const ParsedFloat again = ParseFloat(text);
  if (again.error || bitsOf(again.value) != bitsOf(x)) fail("AppendFloat text does not parse back", context);
  if (bitsOf(readBack(text)) != bitsOf(x)) fail("AppendFloat text does not read back by strtod", context);

  const double a = std::fabs(x);
  const bool exponentForm = text.find('e') != std::string::npos;
  if (a == 0) {
    if (text != (std::signbit(x) ? "-0" : "0")) fail("AppendFloat zero", context);
    return;
  }
  if (exponentForm != (a < 1e-6 || a >= 1e21)) fail("AppendFloat notation", context);

  // Significant digits and decimal exponent of what was written.
  Shortest written{{}, 0};
  std::string_view t = text;
  if (t[0] == '-') t.remove_prefix(1);
  if (exponentForm) {
    const std::size_t e = t.find('e');
    const std::string_view exp = t.substr(e + 1);
    if (exp.size() < 2 || (exp[0] != '+' && exp[0] != '-') || exp[1] == '0') {
      fail("AppendFloat exponent form", context);
    }
    for (const char c : t.substr(0, e)) {
      if (c != '.') written.digits += c;
    }
    if (t.size() > 1 && t[1] != '.' && t[1] != 'e') fail("AppendFloat exponent mantissa", context);
    written.exponent = std::atoi(std::string(exp).c_str());
  } else {
    const std::size_t point = t.find('.');
    const std::size_t integerDigits = point == std::string_view::npos ? t.size() : point;
    std::string all;
    for (const char c : t) {
      if (c != '.') all += c;
    }
    if (point != std::string_view::npos && t.back() == '0') fail("AppendFloat trailing zero", context);
    const std::size_t first = all.find_first_not_of('0');
    written.digits = all.substr(first);
    written.exponent = static_cast<int>(integerDigits) - static_cast<int>(first) - 1;
  }
  while (written.digits.size() > 1 && written.digits.back() == '0') written.digits.pop_back();
  const Shortest reference = shortestDigits(a);
  if (written.digits != reference.digits || written.exponent != reference.exponent) {
    fail(("AppendFloat digits " + written.digits + "e" + std::to_string(written.exponent) +
          ", shortest " + reference.digits + "e" + std::to_string(reference.exponent))
             .c_str(),
         context);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParsedFloat parsed = ParseFloat(text);
  const Syntax syntax = checkSyntax(text);

  switch (syntax.form) {
    case Form::kRejected:
      if (parsed.error.message != kNumberSyntaxError) fail("accepted outside the syntax", text);
      if (bitsOf(parsed.value) != 0) fail("syntax error with a value other than +0", text);
      break;
    case Form::kInfinity:
      if (parsed.error || !std::isinf(parsed.value) || std::signbit(parsed.value) != syntax.negative) {
        fail("infinity word", text);
      }
      break;
    case Form::kNan:
      if (parsed.error || !std::isnan(parsed.value)) fail("nan word", text);
      break;
    case Form::kNumber: {
      if (parsed.error.message == kNumberSyntaxError) fail("rejected inside the syntax", text);
      const double expected = readBack(syntax.plain);
      if (std::isinf(expected)) {
        if (parsed.error.message != kNumberRangeError) fail("overflow without range error", text);
        if (bitsOf(parsed.value) != bitsOf(expected)) fail("overflow value", text);
      } else {
        if (parsed.error) fail("range error for a finite value", text);
        if (bitsOf(parsed.value) != bitsOf(expected)) {
          char message[128];
          std::snprintf(message, sizeof message, "value %a, strtod %a", parsed.value, expected);
          fail(message, text);
        }
        checkFormat(parsed.value, text);
      }
      break;
    }
  }

  if (size >= sizeof(double)) {
    double x;
    std::memcpy(&x, data, sizeof x);
    if (std::isfinite(x)) checkFormat(x, text.substr(0, sizeof x));
  }
  return 0;
}
