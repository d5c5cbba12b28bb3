#include "number.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinSubnormal = 0x1p-1074;

std::uint64_t Bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// A double as hex float and bits, for failure messages.
std::string Describe(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a (bits %016llx)", x,
                static_cast<unsigned long long>(Bits(x)));
  return text;
}

// A text for failure messages: control bytes escaped, long texts cut down
// to their two ends.
std::string Show(std::string_view text) {
  std::string out = "\"";
  auto put = [&](std::string_view part) {
    for (const char c : part) {
      if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
        out += escaped;
      } else {
        out += c;
      }
    }
  };
  if (text.size() <= 120) {
    put(text);
  } else {
    put(text.substr(0, 60));
    out += "...(" + std::to_string(text.size()) + " bytes)...";
    put(text.substr(text.size() - 40));
  }
  return out + "\"";
}

enum class Outcome { kOk, kSyntaxError, kRangeError };

// Checks ParseFloat(text): the error kind, and the value by its bits (so
// -0 differs from +0); any not-a-number matches an expected not-a-number.
void ExpectParse(std::string_view text, double want, Outcome outcome) {
  SCOPED_TRACE(Show(text));
  const ParsedFloat got = ParseFloat(text);
  switch (outcome) {
    case Outcome::kOk:
      EXPECT_FALSE(got.error) << got.error.message;
      break;
    case Outcome::kSyntaxError:
      EXPECT_EQ(got.error.message, kNumberSyntaxError);
      break;
    case Outcome::kRangeError:
      EXPECT_EQ(got.error.message, kNumberRangeError);
      break;
  }
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got.value)) << Describe(got.value);
  } else {
    EXPECT_EQ(Bits(got.value), Bits(want))
        << "got " << Describe(got.value) << ", want " << Describe(want);
  }
}

struct ParseCase {
  std::string_view text;
  double value;
  Outcome outcome = Outcome::kOk;
};

void ExpectParses(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) ExpectParse(c.text, c.value, c.outcome);
}

void ExpectRejected(const std::vector<std::string_view>& texts) {
  for (const std::string_view text : texts) ExpectParse(text, 0.0, Outcome::kSyntaxError);
}

// ---------------------------------------------------------------------------
// Exact decimal expansions, an oracle independent of the code under test.

// value = digits × 10^exponent, digits without leading or trailing zeros
// (empty for zero).
struct Decimal {
  std::string digits;
  int exponent = 0;
};

// The exact decimal value of m × 2^e.
Decimal ExactDecimal(std::uint64_t m, int e) {
  constexpr std::uint32_t kBase = 1000000000;
  std::vector<std::uint32_t> limbs;  // base 10^9, least significant first
  for (; m != 0; m /= kBase) limbs.push_back(static_cast<std::uint32_t>(m % kBase));
  auto multiply = [&](std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t v = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(v % kBase);
      carry = v / kBase;
    }
    for (; carry != 0; carry /= kBase) limbs.push_back(static_cast<std::uint32_t>(carry % kBase));
  };
  Decimal out;
  if (e >= 0) {
    for (; e >= 29; e -= 29) multiply(1u << 29);
    multiply(1u << e);
  } else {
    // m × 2^e = m × 5^-e × 10^e.
    out.exponent = e;
    int k = -e;
    for (; k >= 13; k -= 13) multiply(1220703125);  // 5^13
    std::uint32_t rest = 1;
    for (; k > 0; --k) rest *= 5;
    multiply(rest);
  }
  for (std::size_t i = limbs.size(); i-- > 0;) {
    char part[16];
    std::snprintf(part, sizeof part, i + 1 == limbs.size() ? "%u" : "%09u", limbs[i]);
    out.digits += part;
  }
  while (!out.digits.empty() && out.digits.back() == '0') {
    out.digits.pop_back();
    ++out.exponent;
  }
  if (out.digits.empty()) out.exponent = 0;
  return out;
}

// Splits finite x >= 0 into m × 2^e with m < 2^53.
void Decompose(double x, std::uint64_t& m, int& e) {
  const std::uint64_t bits = Bits(x);
  const int field = static_cast<int>(bits >> 52);
  m = bits & ((std::uint64_t{1} << 52) - 1);
  if (field == 0) {
    e = -1074;
  } else {
    m |= std::uint64_t{1} << 52;
    e = field - 1075;
  }
}

// `digits` × 10^exponent written with the point after `point` digits
// (0 <= point <= digits.size()) and the exponent adjusted to match.
std::string DecimalText(std::string_view digits, int exponent, std::size_t point) {
  std::string text(digits.substr(0, point));
  text += '.';
  text += digits.substr(point);
  text += 'e';
  text += std::to_string(exponent + static_cast<int>(digits.size() - point));
  return text;
}

std::string HexDigits(std::uint64_t m) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(m));
  return text;
}

// `digits` × 2^exponent in hex with the point after `point` digits.
std::string HexText(std::string_view digits, int exponent, std::size_t point) {
  std::string text = "0x";
  text += digits.substr(0, point);
  text += '.';
  text += digits.substr(point);
  text += 'p';
  text += std::to_string(exponent + 4 * static_cast<int>(digits.size() - point));
  return text;
}

// Doubles where rounding goes wrong first: the ends of the range and of
// the subnormals, and the binade edges where the gap below is half the gap
// above.
std::vector<double> EdgeDoubles() {
  std::vector<double> xs = {0.0,
                            kMinSubnormal,
                            2 * kMinSubnormal,
                            3 * kMinSubnormal,
                            0x1p-1022 - kMinSubnormal,
                            0x1p-1022,
                            0x1p-1022 + kMinSubnormal,
                            0x1p-1000,
                            0.1,
                            1.0,
                            std::nextafter(1.0, 0.0),
                            1.5,
                            0x1p52,
                            0x1p53,
                            1e22,
                            1e23,
                            0x1p1023,
                            std::nextafter(kMax, 0.0),
                            kMax};
  for (int k = -1070; k <= 1020; k += 97) {
    xs.push_back(std::ldexp(1.0, k));
    xs.push_back(std::nextafter(std::ldexp(1.0, k), 0.0));
  }
  return xs;
}

// A finite double from random bits, positive or negative.
double RandomFinite(std::mt19937_64& rng) {
  for (;;) {
    const double x = std::bit_cast<double>(rng());
    if (std::isfinite(x)) return x;
  }
}

// A random length or position below `n`: the generator's 64-bit value
// reduced before it becomes a size_t (32 bits on some targets), so that
// every target draws the same cases.
std::size_t RandomBelow(std::mt19937_64& rng, std::uint64_t n) {
  return static_cast<std::size_t>(rng() % n);
}

// ---------------------------------------------------------------------------
// ParseFloat

TEST(ParseFloat, DecimalForms) {
  ExpectParses({
      {"0", 0.0},
      {"5", 5.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"005", 5.0},
      {"0005.5000", 5.5},
      {"+5", 5.0},
      {"-5", -5.0},
      {"+0", 0.0},
      {"-0", -0.0},
      {"0.0", 0.0},
      {"-.0", -0.0},
      {"-0.0e-5", -0.0},
      {"45000", 45000.0},
      {"-5000", -5000.0},
      {"45.5", 45.5},
      {"0.0001", 0.0001},
      {"1e3", 1000.0},
      {"1E3", 1000.0},
      {"1e+3", 1000.0},
      {"1e-3", 0.001},
      {"1e0", 1.0},
      {"1e-0", 1.0},
      {"1.5e2", 150.0},
      {".5e1", 5.0},
      {"5.e1", 50.0},
      {"-.5E-1", -0.05},
      {"123456789", 123456789.0},
      {"1e22", 1e22},
      {"1e23", 1e23},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
  });
}

TEST(ParseFloat, RejectsTextOutsideTheSyntax) {
  ExpectRejected({
      "", ".", "+", "-", "+.", "-.", "..", "e", "e5", ".e5", "+e1",
      "1e", "1E", "1e+", "1e-", "1.e", "1.5e", "1e5.5", "1e1e1", "1e0x1",
      "+-1", "-+1", "--1", "++1", "1.2.3", "1..2", "1-", "1+1",
      " 1", "1 ", "\t1", "1\n", "45000 C", "45 000", "45,5", "1,5", "45000\0"sv, "\0"sv,
      "1f", "1d", "1L", "0b101", "0o17", "1p4", "x1p0",
      "\xd9\xa4\xd9\xa5",  // Arabic-Indic 45
      "\xef\xbc\x94\xef\xbc\x95",  // full-width 45
  });
}

TEST(ParseFloat, HexForms) {
  ExpectParses({
      {"0x1p4", 16.0},
      {"0X1.8P1", 3.0},
      {"0x1P-2", 0.25},
      {"0x.8p1", 1.0},
      {"0x1.p0", 1.0},
      {"-0x1p0", -1.0},
      {"+0x1p+0", 1.0},
      {"0xAbCdEfp0", 11259375.0},
      {"0x123456789abcdef0123p0", 0x123456789abcdef0123p0},
      {"0x0000000000000000000001p0", 1.0},
      {"0x0p0", 0.0},
      {"-0x0p0", -0.0},
      {"0x0.0p-99999", 0.0},
      {"0x1p1023", 0x1p1023},
      {"0x1.fffffffffffffp1023", kMax},
      {"0x1.fffffffffffff7ffffffffp1023", kMax},
      {"0x1.fffffffffffff8p1023", kInf, Outcome::kRangeError},  // tie, to even 2^1024
      {"0x1p1024", kInf, Outcome::kRangeError},
      {"-0x1p1024", -kInf, Outcome::kRangeError},
      {"0x1p99999", kInf, Outcome::kRangeError},
      {"0x1.00000000000008p0", 1.0},                         // tie, to even
      {"0x1.00000000000018p0", 0x1.0000000000002p0},          // tie, to even
      {"0x1.000000000000080000000000000000001p0", 0x1.0000000000001p0},
      {"0x1.00000000000007fffffffffffffffffffp0", 1.0},
      // Subnormals and underflow, which is no error.
      {"0x1p-1074", kMinSubnormal},
      {"0x0.0000000000001p-1022", kMinSubnormal},
      {"0x1p-1075", 0.0},  // tie, to even zero
      {"-0x1p-1075", -0.0},
      {"0x1.0000000000001p-1075", kMinSubnormal},
      {"0x1p-1076", 0.0},
      {"0x3p-1076", kMinSubnormal},
      {"0x1.8p-1074", 2 * kMinSubnormal},  // tie, to even
      {"0x1.7ffffffffp-1074", kMinSubnormal},
      {"0x2.8p-1074", 2 * kMinSubnormal},  // tie, to even
      {"0x1.ffffffffffffep-1023", 0x1p-1022 - kMinSubnormal},
      {"0x1.fffffffffffffp-1023", 0x1p-1022},  // tie, to even
      {"0x1p-99999", 0.0},
      {"-0x1p-99999", -0.0},
  });
  ExpectRejected({
      "0x10", "0x", "0X", "0x1", "0x1.8", "0xp1", "0x.p1", "0x.", "0x1p", "0x1p+",
      "0x1p-", "0x1e5", "0x1.8e1", "0xg1p0", "00x1p0", "0x1p4.5", "0x1p0x1", "0x1p1f",
      "0x1pa", "0x0x1p0", "-0x", "0x-1p0", "0x+1p0", "0x 1p0",
  });
}

TEST(ParseFloat, UnderscoresStandOnlyBetweenDigits) {
  ExpectParses({
      {"1_000", 1000.0},
      {"1_000_000", 1e6},
      {"1_2_3", 123.0},
      {"0_1", 1.0},
      {"+1_0", 10.0},
      {"1_2.3_4", 12.34},
      {".5_5", 0.55},
      {"0.0_1", 0.01},
      {"1e1_0", 1e10},
      {"-1_0e-0_1", -1.0},
      {"0x_1p0", 1.0},
      {"0x1_0p0", 16.0},
      {"0xa_bp0", 171.0},
      {"0x1_ep0", 30.0},
      {"0x1e_5p0", 485.0},
      {"0x1.8_8p1", 0x1.88p1},
      {"0x1p1_0", 1024.0},
  });
  ExpectRejected({
      "_1", "1_", "1__0", "1_.5", "1._5", "1_e5", "1e_5", "1e5_", "1e+_5", "1e_+5", "+_1",
      "-_1", "_", "._5", "_.5", "1_000_", "1__000", "0x__1p0", "0x_p0", "0x_.8p0",
      "0x1_.8p0", "0x1._8p0", "0x1_p0", "0x1p_0", "0x1p0_", "0_x1p0", "_0x1p0",
  });
}

TEST(ParseFloat, Words) {
  ExpectParses({
      {"inf", kInf},
      {"Inf", kInf},
      {"INF", kInf},
      {"+inf", kInf},
      {"-inf", -kInf},
      {"infinity", kInf},
      {"-Infinity", -kInf},
      {"+INFINITY", kInf},
      {"iNfInItY", kInf},
      {"nan", kNaN},
      {"NaN", kNaN},
      {"NAN", kNaN},
      {"nAn", kNaN},
  });
  ExpectRejected({
      "infin", "+nan", "-nan", "nanx", "i", "in", "n", "na", "infinit", "infinityy",
      "infs", "inf ", " inf", "++inf", "+-inf", "infinity\0"sv, "nan(1)", "nan()",
      "-nan(ind)", "+", "inf1", "1inf", "0xinfp0",
  });
}

// Texts an attribute file may hold, after trimming.
TEST(ParseFloat, AttributeTexts) {
  ExpectParses({
      {"45000", 45000.0},
      {"45.5", 45.5},
      {"1e3", 1000.0},
      {"1_000", 1000.0},
      {"0x1p4", 16.0},
      {"-0", -0.0},
      {"1e400", kInf, Outcome::kRangeError},
      {"-1e400", -kInf, Outcome::kRangeError},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"NaN", kNaN},
  });
  ExpectRejected({"45000 C", "45 000", "45,5", "0x10", "+nan", "45000\0"sv});
}

TEST(ParseFloat, RangeEnds) {
  ExpectParses({
      {"1e308", 1e308},
      {"1.7976931348623157e308", kMax},
      {"1.7976931348623158e308", kMax},
      {"1.7976931348623159e308", kInf, Outcome::kRangeError},
      {"-1.7976931348623159e308", -kInf, Outcome::kRangeError},
      {"1e309", kInf, Outcome::kRangeError},
      {"1e400", kInf, Outcome::kRangeError},
      {"-1e400", -kInf, Outcome::kRangeError},
      {"1e99999", kInf, Outcome::kRangeError},
      // Underflow is no error.
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"1e-99999", 0.0},
      {"1e-324", 0.0},
      {"2.4703282292062327e-324", 0.0},
      {"-2.4703282292062327e-324", -0.0},
      {"2.4703282292062328e-324", kMinSubnormal},
      {"3e-324", kMinSubnormal},
      {"4.9406564584124654e-324", kMinSubnormal},
      {"1e-323", 2 * kMinSubnormal},
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
      {"2.2250738585072012e-308", 0x1p-1022},
      {"2.2250738585072014e-308", 0x1p-1022},
      // Zero stays zero whatever the exponent.
      {"0e999999", 0.0},
      {"-0e999999", -0.0},
      {"0.000e-999999", 0.0},
  });
  // The mantissa alone can carry the value out of range, either way, and
  // the exponent can bring it back.
  const std::string ones = "1" + std::string(400, '0');
  const std::string tiny = "0." + std::string(400, '0') + "1";
  ExpectParse(ones, kInf, Outcome::kRangeError);
  ExpectParse("-" + ones, -kInf, Outcome::kRangeError);
  ExpectParse(ones + "e-50", kInf, Outcome::kRangeError);
  ExpectParse(ones + "e-500", 1e-100, Outcome::kOk);
  ExpectParse(tiny, 0.0, Outcome::kOk);
  ExpectParse("-" + tiny, -0.0, Outcome::kOk);
  ExpectParse(tiny + "e50", 0.0, Outcome::kOk);
  ExpectParse(tiny + "e500", 1e99, Outcome::kOk);
  const std::string hexOnes = "0x1" + std::string(300, '0');
  ExpectParse(hexOnes + "p0", kInf, Outcome::kRangeError);
  ExpectParse(hexOnes + "p-1200", 1.0, Outcome::kOk);
  ExpectParse("0x0." + std::string(300, '0') + "1p100", 0.0, Outcome::kOk);
  ExpectParse("0x0." + std::string(300, '0') + "1p1204", 1.0, Outcome::kOk);
}

TEST(ParseFloat, RoundsToNearestEven) {
  ExpectParses({
      {"0.1", 0x1.999999999999ap-4},
      {"9007199254740993", 0x1p53},                  // tie, to even
      {"9007199254740995", 0x1.0000000000002p53},    // tie, to even
      {"9007199254740993.0000000000000000000000000000001", 0x1.0000000000001p53},
      {"9007199254740992.9999999999999999999999999999999", 0x1p53},
      // 1 + 2^-53 and 1 + 3 × 2^-53, exactly halfway.
      {"1.00000000000000011102230246251565404236316680908203125", 1.0},
      {"1.000000000000000111022302462515654042363166809082031250000000000000000000000001",
       0x1.0000000000001p0},
      {"1.000000000000000111022302462515654042363166809082031249999999999999999999999999",
       1.0},
      {"1.00000000000000033306690738754696212708950042724609375", 0x1.0000000000002p0},
      {"1e23", 1e23},
      {"8.589973e9", 8589973000.0},
      {"7.3177701707893310e+15", 7.3177701707893310e+15},
  });
  // Midpoints far down the subnormals have hundreds of digits; one digit
  // past them decides.
  const Decimal half = ExactDecimal(1, -1075);  // between 0 and the least subnormal
  ExpectParse(DecimalText(half.digits, half.exponent, 1), 0.0, Outcome::kOk);
  ExpectParse(DecimalText(half.digits + std::string(100, '0') + "1", half.exponent - 101, 1),
              kMinSubnormal, Outcome::kOk);
  // Halfway between the largest value and 2^1024 is a tie to 2^1024.
  const Decimal top = ExactDecimal((std::uint64_t{1} << 54) - 1, 970);
  ExpectParse(top.digits + "e" + std::to_string(top.exponent), kInf, Outcome::kRangeError);
  std::string belowTop = top.digits;
  belowTop.back() = static_cast<char>(belowTop.back() - 1);
  ExpectParse(belowTop + "e" + std::to_string(top.exponent), kMax, Outcome::kOk);
}

TEST(ParseFloat, LongMantissas) {
  const std::string zeros(799, '0');
  ExpectParse("1" + zeros + "e-799", 1.0, Outcome::kOk);
  ExpectParse("0." + zeros + "1e800", 1.0, Outcome::kOk);
  ExpectParse("0." + zeros + "1", 0.0, Outcome::kOk);
  ExpectParse("3." + std::string(5000, '3'), 10.0 / 3, Outcome::kOk);
  ExpectParse("0x1." + std::string(5000, '0') + "p0", 1.0, Outcome::kOk);
  std::string grouped = "1";
  for (int i = 0; i < 300; ++i) grouped += "_000";
  ExpectParse(grouped + "e-900", 1.0, Outcome::kOk);
  // A long mantissa with a far exponent: the digits count towards the
  // magnitude, so these are 1e-350 (under the range, no error) and 1e349.
  const std::string zeros400(400, '0');
  ExpectParse("-1" + zeros400 + "e-750", -0.0, Outcome::kOk);
  ExpectParse("1" + zeros400 + "e-750", 0.0, Outcome::kOk);
  ExpectParse("0." + zeros400 + "1e750", kInf, Outcome::kRangeError);
  ExpectParse("-0." + zeros400 + "1e750", -kInf, Outcome::kRangeError);
  ExpectParse("1" + zeros400 + "e-400", 1.0, Outcome::kOk);
  ExpectParse("0." + zeros400 + "1e401", 1.0, Outcome::kOk);
  // The least subnormal written out exactly, and a hair above and below it.
  const Decimal least = ExactDecimal(1, -1074);
  ExpectParse(DecimalText(least.digits, least.exponent, 1), kMinSubnormal, Outcome::kOk);
  ExpectParse(DecimalText(least.digits + std::string(1000, '0') + "1", least.exponent - 1001, 1),
              kMinSubnormal, Outcome::kOk);
  std::string justBelow = least.digits;
  --justBelow.back();
  ExpectParse(DecimalText(justBelow + std::string(1000, '9'), least.exponent - 1000, 1),
              kMinSubnormal, Outcome::kOk);
}

TEST(ParseFloat, ExponentTakesDigitsWhileBelow10000) {
  const std::string tenThousandth = "0." + std::string(9999, '0') + "1";  // 10^-10000
  const std::string tenThousand = "1" + std::string(10000, '0');         // 10^10000
  ExpectParse(tenThousandth + "e10000", 1.0, Outcome::kOk);
  ExpectParse(tenThousandth + "e9999", 0.1, Outcome::kOk);
  ExpectParse(tenThousandth + "e100000", 1.0, Outcome::kOk);  // digits after 10000 ignored
  ExpectParse(tenThousandth + "e10000999", 1.0, Outcome::kOk);
  ExpectParse(tenThousandth + "e1_0000_999", 1.0, Outcome::kOk);
  ExpectParse(tenThousandth + "e99999", kInf, Outcome::kRangeError);
  ExpectParse(tenThousandth + "e099999", kInf, Outcome::kRangeError);  // zeros keep it low
  ExpectParse(tenThousand + "e-100000", 1.0, Outcome::kOk);
  ExpectParse(tenThousand + "e-10000999", 1.0, Outcome::kOk);
  ExpectParse(tenThousand + "e-9999", 10.0, Outcome::kOk);
  ExpectParse("1e123456", kInf, Outcome::kRangeError);  // 10^12345
  ExpectParse("1e-123456", 0.0, Outcome::kOk);
  ExpectParse("1e0000000000000000000000000000000000000001", 10.0, Outcome::kOk);
  ExpectParse("1e-0000000000000000000000000000000000000001", 0.1, Outcome::kOk);
  ExpectParse("1e00000000000000000000000000000000000000308", 1e308, Outcome::kOk);
  const std::string hexTiny = "0x0." + std::string(2499, '0') + "1";  // 2^-10000
  ExpectParse(hexTiny + "p10000", 1.0, Outcome::kOk);
  ExpectParse(hexTiny + "p100000", 1.0, Outcome::kOk);
  ExpectParse(hexTiny + "p99999", kInf, Outcome::kRangeError);
  ExpectParse("0x1" + std::string(2500, '0') + "p-100000", 1.0, Outcome::kOk);
  ExpectParse("0x1p-00000000000000000000000000000000000001", 0.5, Outcome::kOk);
}

// Halfway between two neighbouring doubles, written out exactly, goes to
// the even one; the least step above or below the halfway point decides.
// The texts run up to some 1100 digits.
TEST(ParseFloat, DecimalHalfwayPoints) {
  std::mt19937_64 rng(20240611);
  std::vector<double> xs = EdgeDoubles();
  for (int i = 0; i < 3000; ++i) xs.push_back(std::fabs(RandomFinite(rng)));
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double x = xs[i];
    const double up = std::nextafter(x, kInf);
    std::uint64_t m;
    int e;
    Decompose(x, m, e);
    const Decimal mid = ExactDecimal(2 * m + 1, e - 1);
    SCOPED_TRACE(Describe(x));
    const bool negative = i % 2 == 1;
    const std::string sign = negative ? "-" : "";
    auto want = [&](double v) { return negative ? -v : v; };
    const Outcome tieOutcome = std::isinf(up) ? Outcome::kRangeError : Outcome::kOk;
    const double tie = Bits(x) % 2 == 0 ? x : up;
    const std::size_t n = mid.digits.size();
    // A change of 10^-20 of the last digit's unit, or less, stays inside
    // half the gap to the neighbours: when that unit is 10^k with k > 0,
    // 5^k divides 2m + 1 < 2^54, so the unit is at most 5^23 half gaps.
    const std::string above = mid.digits + std::string(20 + RandomBelow(rng, 300), '0') + "1";
    std::string below = mid.digits;
    --below.back();  // the last digit is not zero
    below += std::string(20 + RandomBelow(rng, 300), '9');
    ExpectParse(sign + DecimalText(mid.digits, mid.exponent, RandomBelow(rng, n + 1)), want(tie),
                tieOutcome);
    ExpectParse(sign + DecimalText(above, mid.exponent - static_cast<int>(above.size() - n),
                                   RandomBelow(rng, above.size() + 1)),
                want(up), tieOutcome);
    ExpectParse(sign + DecimalText(below, mid.exponent - static_cast<int>(below.size() - n),
                                   RandomBelow(rng, below.size() + 1)),
                want(x), Outcome::kOk);
    if (HasFailure()) return;  // one broken case is enough to read
  }
}

TEST(ParseFloat, HexHalfwayPoints) {
  std::mt19937_64 rng(7);
  std::vector<double> xs = EdgeDoubles();
  for (int i = 0; i < 20000; ++i) xs.push_back(std::fabs(RandomFinite(rng)));
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double x = xs[i];
    const double up = std::nextafter(x, kInf);
    std::uint64_t m;
    int e;
    Decompose(x, m, e);
    SCOPED_TRACE(Describe(x));
    const bool negative = i % 2 == 1;
    const std::string sign = negative ? "-" : "";
    auto want = [&](double v) { return negative ? -v : v; };
    const Outcome tieOutcome = std::isinf(up) ? Outcome::kRangeError : Outcome::kOk;
    const double tie = Bits(x) % 2 == 0 ? x : up;
    // Leading zeros shift the point without changing the value.
    const std::string mid = std::string(RandomBelow(rng, 4), '0') + HexDigits(2 * m + 1);
    const std::size_t pad = 1 + RandomBelow(rng, 40);
    const std::string above = mid + std::string(pad, '0') + "1";
    const std::string below =
        std::string(RandomBelow(rng, 4), '0') + HexDigits(2 * m) + std::string(pad, 'f');
    ExpectParse(sign + HexText(mid, e - 1, RandomBelow(rng, mid.size() + 1)), want(tie), tieOutcome);
    ExpectParse(sign + HexText(above, e - 1 - 4 * static_cast<int>(pad + 1),
                               RandomBelow(rng, above.size() + 1)),
                want(up), tieOutcome);
    ExpectParse(sign + HexText(below, e - 1 - 4 * static_cast<int>(pad),
                               RandomBelow(rng, below.size() + 1)),
                want(x), Outcome::kOk);
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// AppendFloat

std::string Format(double x) {
  std::string out;
  AppendFloat(out, x);
  return out;
}

TEST(AppendFloat, Notation) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {45.0, "45"},
      {45.5, "45.5"},
      {0.001, "0.001"},
      {-5.0, "-5"},
      {-0.001, "-0.001"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {kMinSubnormal, "5e-324"},
      {-kMinSubnormal, "-5e-324"},
      {std::nextafter(1e-6, 0.0), "9.999999999999997e-7"},
      {1e-6, "0.000001"},
      {-1e-6, "-0.000001"},
      {1e20, "100000000000000000000"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {kMax, "1.7976931348623157e+308"},
      {-kMax, "-1.7976931348623157e+308"},
      {0.0001 / 1000, "1.0000000000000001e-7"},
      // Readings divided by 1000.
      {45000 / 1000.0, "45"},
      {45500 / 1000.0, "45.5"},
      {80000 / 1000.0, "80"},
      {1 / 1000.0, "0.001"},
      {-5000 / 1000.0, "-5"},
      // Shortest digits, zero-padded rather than spelled out exactly.
      {0x1p60, "1152921504606847000"},
      {0x1p53, "9007199254740992"},
      {1e15, "1000000000000000"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {1.0000000000000002, "1.0000000000000002"},
      {1.5e-6, "0.0000015"},
      {-3.6357301172578564e-6, "-0.0000036357301172578564"},  // as long as they get
      {1.2345e-5, "0.000012345"},
      {9.5e-7, "9.5e-7"},
      {0x1p-1022, "2.2250738585072014e-308"},
      {-0x1p-1022, "-2.2250738585072014e-308"},
      {1e-100, "1e-100"},
      {1e-99, "1e-99"},
      {1e100, "1e+100"},
      {1.5e300, "1.5e+300"},
      {1e22, "1e+22"},
      {123456789012345680000.0, "123456789012345680000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.value));
    EXPECT_EQ(Format(c.value), c.text);
  }
}

// Not a JSON number, but still a text that reads back.
TEST(AppendFloat, NonFiniteAsAWord) {
  EXPECT_EQ(Format(kInf), "inf");
  EXPECT_EQ(Format(-kInf), "-inf");
  EXPECT_EQ(Format(kNaN), "nan");
}

TEST(AppendFloat, AppendsAfterExistingText) {
  std::string out = "[";
  AppendFloat(out, 45.5);
  out += ',';
  AppendFloat(out, -1e-7);
  out += ',';
  AppendFloat(out, -0.0);
  EXPECT_EQ(out, "[45.5,-1e-7,-0");
}

// A whole reading of r thousandths (|r| <= 10^15) shows as r/1000 exactly:
// at most three fraction digits, no trailing zeros.
TEST(AppendFloat, ThousandthsOfWholeReadings) {
  auto expected = [](std::int64_t r) {
    std::string digits = std::to_string(r < 0 ? -r : r);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    std::string text = r < 0 ? "-" : "";
    text += std::string_view(digits).substr(0, digits.size() - 3);
    std::string fraction = digits.substr(digits.size() - 3);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text;
  };
  std::mt19937_64 rng(1000);
  std::vector<std::int64_t> rs = {1000000000000000, -1000000000000000, 999999999999999,
                                  -999999999999999, 123456789012345};
  for (std::int64_t r = -100000; r <= 100000; ++r) rs.push_back(r);
  for (int i = 0; i < 500000; ++i) {
    rs.push_back(static_cast<std::int64_t>(rng() % 2000000000000001) - 1000000000000000);
  }
  int failures = 0;
  for (const std::int64_t r : rs) {
    const double x = static_cast<double>(r) / 1000;
    const std::string got = Format(x);
    if (got != expected(r)) {
      ADD_FAILURE() << "r = " << r << ": got " << got << ", want " << expected(r);
      if (++failures == 10) return;
    }
  }
}

// ---------------------------------------------------------------------------
// Both together

// The significant digits of a text that AppendFloat wrote, and the place of
// the point: value = 0.digits × 10^point.
struct Significand {
  std::string digits;
  int point = 0;
};

// Checks the layout of AppendFloat's text for x and returns "" or what is
// wrong with it; fills `s` from the text.
std::string CheckLayout(double x, std::string_view text, Significand& s) {
  std::size_t i = 0;
  if (std::signbit(x) != (!text.empty() && text[0] == '-')) return "sign";
  if (std::signbit(x)) ++i;
  const double a = std::fabs(x);
  const bool wantExponent = a != 0 && (a < 1e-6 || a >= 1e21);
  const std::size_t e = text.find('e');
  if ((e != std::string_view::npos) != wantExponent) return "notation";
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::string mantissaDigits;
  int integerDigits = 0;
  const std::size_t end = wantExponent ? e : text.size();
  bool point = false;
  for (; i < end; ++i) {
    if (text[i] == '.') {
      if (point || i + 1 == end) return "point";
      point = true;
    } else if (isDigit(text[i])) {
      mantissaDigits += text[i];
      if (!point) ++integerDigits;
    } else {
      return "character";
    }
  }
  if (integerDigits == 0) return "no integer digit";
  if (point && mantissaDigits.back() == '0') return "trailing zero in the fraction";
  if (wantExponent) {
    if (integerDigits != 1 || mantissaDigits[0] == '0') return "mantissa";
    if (e + 2 >= text.size() || (text[e + 1] != '-' && text[e + 1] != '+')) return "exponent sign";
    if (text[e + 2] == '0') return "exponent leading zero";
    int exponent = 0;
    for (std::size_t j = e + 2; j < text.size(); ++j) {
      if (!isDigit(text[j])) return "exponent digit";
      exponent = exponent * 10 + (text[j] - '0');
    }
    if (text[e + 1] == '-') exponent = -exponent;
    s.point = exponent + 1;
  } else {
    if (integerDigits > 1 && mantissaDigits[0] == '0') return "leading zero";
    s.point = integerDigits;
  }
  // Strip the zeros of the plain form: leading ones of 0.00ddd and trailing
  // ones of a whole number.
  std::size_t first = 0;
  while (first < mantissaDigits.size() && mantissaDigits[first] == '0') {
    ++first;
    --s.point;
  }
  s.digits = mantissaDigits.substr(first);
  while (!s.digits.empty() && s.digits.back() == '0') s.digits.pop_back();
  if (s.digits.empty()) s.point = 0;
  if (text.size() > kMaxFloatText) return "longer than kMaxFloatText";
  return "";
}

// 0.digits × 10^point parses to exactly x.
bool RoundTrips(std::string_view digits, int point, double x) {
  std::string text = "0.";
  text += digits;
  text += 'e';
  text += std::to_string(point);
  if (std::signbit(x)) text.insert(0, 1, '-');
  const ParsedFloat back = ParseFloat(text);
  return !back.error && Bits(back.value) == Bits(x);
}

// Adds one unit in the last place of 0.digits × 10^point: "199" becomes
// "200"; "99" becomes "100" with the point one place on.
void Increment(std::string& digits, int& point) {
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0) {
    digits.insert(0, 1, '1');
    ++point;
  } else {
    ++digits[i - 1];
  }
}

// AppendFloat's text for x reads back as x, follows the notation rule, and
// has no digit too many: neither neighbour with one digit less reads back
// as x. Returns "" or what is wrong.
std::string CheckFormat(double x, std::string& text) {
  text.clear();
  AppendFloat(text, x);
  const ParsedFloat back = ParseFloat(text);
  if (back.error || Bits(back.value) != Bits(x)) return "does not read back";
  Significand s;
  if (std::string problem = CheckLayout(x, text, s); !problem.empty()) return problem;
  if (s.digits.size() >= 2) {
    std::string shorter = s.digits.substr(0, s.digits.size() - 1);
    int point = s.point;
    if (RoundTrips(shorter, point, x)) return "a digit too many (rounded down)";
    Increment(shorter, point);
    if (RoundTrips(shorter, point, x)) return "a digit too many (rounded up)";
  }
  return "";
}

void CheckAll(const std::vector<double>& xs, int& failures) {
  std::string text;
  for (const double x : xs) {
    const std::string problem = CheckFormat(x, text);
    if (!problem.empty()) {
      ADD_FAILURE() << Describe(x) << " -> " << Show(text) << ": " << problem;
      if (++failures >= 10) return;
    }
  }
}

TEST(NumberRoundTrip, MillionsOfDoubles) {
  std::mt19937_64 rng(42);
  std::vector<double> xs;
  xs.reserve(2800000);
  // Random bit patterns: every binade and the subnormals alike.
  for (int i = 0; i < 1000000; ++i) xs.push_back(RandomFinite(rng));
  // Around each power of ten, where digit counts change.
  for (int k = -323; k <= 308; ++k) {
    const double p = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    double lo = p, hi = p;
    xs.push_back(p);
    for (int j = 0; j < 300; ++j) {
      lo = std::nextafter(lo, 0.0);
      hi = std::nextafter(hi, kInf);
      xs.push_back(lo);
      xs.push_back(hi);
    }
  }
  // Around the two points where the notation switches.
  for (const double p : {1e-6, 1e21}) {
    double lo = p, hi = p;
    xs.push_back(p);
    xs.push_back(-p);
    for (int j = 0; j < 200000; ++j) {
      lo = std::nextafter(lo, 0.0);
      hi = std::nextafter(hi, kInf);
      xs.push_back(lo);
      xs.push_back(-hi);
    }
  }
  // Short decimals, whose shortest digits are far fewer than 17.
  for (int i = 0; i < 400000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 15);
    std::uint64_t limit = 1;
    for (int d = 0; d < digits; ++d) limit *= 10;
    const std::string text =
        std::to_string(rng() % limit) + "e" + std::to_string(static_cast<int>(rng() % 640) - 330);
    const double x = std::strtod(text.c_str(), nullptr);
    if (std::isfinite(x)) xs.push_back(x);
  }
  int failures = 0;
  CheckAll(xs, failures);
}

// Of the digit strings of the shortest length that read back as x, the text
// holds the one nearest to x (the even one on a tie): checked against x's
// exact decimal value.
TEST(NumberRoundTrip, ShortestDigitsAreTheNearest) {
  std::mt19937_64 rng(99);
  std::vector<double> xs = EdgeDoubles();
  for (int k = -1074; k <= 1023; ++k) {  // powers of two: the gap below is half the gap above
    const double p = std::ldexp(1.0, k);
    xs.push_back(p);
    xs.push_back(std::nextafter(p, 0.0));
    xs.push_back(std::nextafter(p, kInf));
  }
  for (int i = 0; i < 20000; ++i) xs.push_back(std::fabs(RandomFinite(rng)));
  int failures = 0;
  for (const double x : xs) {
    if (x == 0 || std::isinf(x)) continue;
    const std::string text = Format(x);
    Significand s;
    ASSERT_EQ(CheckLayout(x, text, s), "") << Describe(x);
    std::uint64_t m;
    int e;
    Decompose(x, m, e);
    const Decimal exact = ExactDecimal(m, e);
    // The unit of the text's last digit is 10^(point - n); split x's exact
    // digits there into a whole number of units and a remainder.
    const int n = static_cast<int>(s.digits.size());
    const int exactPoint = static_cast<int>(exact.digits.size()) + exact.exponent;
    const int whole = exactPoint - (s.point - n);  // digits of x above the unit
    std::string floorDigits =
        whole > 0 ? exact.digits.substr(0, static_cast<std::size_t>(whole)) : "";
    const std::string rest =
        whole > 0 ? (static_cast<std::size_t>(whole) < exact.digits.size()
                         ? exact.digits.substr(static_cast<std::size_t>(whole))
                         : "")
                  : std::string(static_cast<std::size_t>(-whole), '0') + exact.digits;
    if (static_cast<int>(floorDigits.size()) < whole) {
      floorDigits.append(static_cast<std::size_t>(whole) - floorDigits.size(), '0');
    }
    // The two candidates around x, as 0.digits × 10^point.
    std::string lowDigits = floorDigits;
    int lowPoint = s.point - n + static_cast<int>(lowDigits.size());
    std::string highDigits = lowDigits.empty() ? "1" : lowDigits;
    int highPoint = lowDigits.empty() ? s.point - n + 1 : lowPoint;
    if (!lowDigits.empty()) Increment(highDigits, highPoint);
    const bool lowOk = !lowDigits.empty() && RoundTrips(lowDigits, lowPoint, x);
    const bool highOk = RoundTrips(highDigits, highPoint, x);
    // Compare the remainder with one half unit.
    int cmp = rest.empty() ? -1 : (rest[0] > '5' ? 1 : rest[0] < '5' ? -1 : 0);
    if (cmp == 0) cmp = rest.size() > 1 ? 1 : 0;
    bool wantHigh;
    if (lowOk && highOk) {
      wantHigh = cmp > 0 || (cmp == 0 && (lowDigits.back() - '0') % 2 == 1);
    } else {
      wantHigh = highOk;
    }
    auto same = [](std::string digits, int point, const Significand& t) {
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      return digits == t.digits && point == t.point;
    };
    const bool ok = wantHigh ? same(highDigits, highPoint, s) : same(lowDigits, lowPoint, s);
    if (!ok) {
      ADD_FAILURE() << Describe(x) << " -> " << text << ": not the nearest of its length";
      if (++failures >= 10) return;
    }
  }
}

}  // namespace
