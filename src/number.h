// The tool's floating-point number text: parsing and the shortest
// round-trip formatting, side by side so that each can test the other.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"

// Messages of ParseFloat's two errors.
inline constexpr std::string_view kNumberSyntaxError = "invalid syntax";
inline constexpr std::string_view kNumberRangeError = "value out of range";

struct [[nodiscard]] ParsedFloat {
  double value;
  Error error;
};

// Parses the whole of `text` as one 64-bit binary floating-point number.
// Nothing may precede or follow the number; white space is not skipped.
//
// Accepted syntax:
//   decimal  := [sign] mantissa10 [("e" | "E") [sign] digits10]
//   mantissa10 := digits10 ["." [digits10]] | "." digits10
//   hex      := [sign] "0" ("x" | "X") mantissa16 ("p" | "P") [sign] digits10
//   mantissa16 := digits16 ["." [digits16]] | "." digits16
//   words    := [sign] ("inf" | "infinity") | "nan"      (any letter case)
//   sign     := "+" | "-"
// An underscore may stand only between two digits, in the mantissa and the
// exponent alike; the "0x" prefix counts as a digit, and in the hex form so
// do a-f and A-F. So 1_000 and 0x_1p0 are numbers; _1, 1_, 1__0, 1_.5,
// 1_e5 and 1e_5 are not. The hex form needs its binary exponent.
//
// The result is the double nearest to the exact value, ties to even, for
// any number of digits. An exponent takes in a further digit only while its
// value so far is below 10000; later digits are ignored.
//
// Errors: kNumberSyntaxError for text outside this syntax (value 0);
// kNumberRangeError when the value is beyond the largest finite double
// (value ±infinity). A value too small for a double becomes a subnormal or
// a zero of its sign without error.
ParsedFloat ParseFloat(std::string_view text);

// A bound on the length of the text AppendFloat writes; the longest have
// 25 characters, such as "-0.0000036357301172578564".
inline constexpr std::size_t kMaxFloatText = 32;

// Appends finite `x` as a JSON number: the fewest significant digits that
// read back as x (nearest to x among them, ties to an even digit); plain
// notation for zero and 1e-6 <= |x| < 1e21 (45, 0.001, -0,
// 999999999999999900000), exponent notation d[.ddd]e±E otherwise, with no
// leading zero in E (1e-7, 1e+21, 5e-324). The sign of a negative zero is
// kept. ParseFloat reads the text back to exactly x. A non-finite x, which
// JSON cannot express and callers must reject first, appends inf, -inf or
// nan.
void AppendFloat(std::string& out, double x);
