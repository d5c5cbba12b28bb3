#include "text.h"
#include "unicode_lower.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// The bytes of `text` in hex, for messages about texts that are not
// printable or not valid UTF-8.
std::string Hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

std::string Utf8(char32_t rune) {
  std::string out;
  AppendUtf8(out, rune);
  return out;
}

struct DecodeCase {
  std::string_view input;
  char32_t rune;
  std::size_t size;
};

constexpr char32_t kBad = kReplacementChar;

TEST(DecodeUtf8, WellFormedTableBoundaries) {
  const DecodeCase cases[] = {
      {"\x00"sv, 0x00, 1},
      {"A", 'A', 1},
      {"\x7F", 0x7F, 1},
      // Two bytes: C2..DF, then 80..BF.
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xC2\x7F", kBad, 1},
      {"\xC2\xC0", kBad, 1},
      {"\xC0\xAF", kBad, 1},  // overlong "/"
      {"\xC1\xBF", kBad, 1},
      // Three bytes: E0 A0..BF, E1..EC 80..BF, ED 80..9F, EE..EF 80..BF.
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xE0\x9F\xBF", kBad, 1},  // overlong
      {"\xE1\x80\x80", 0x1000, 3},
      {"\xEC\xBF\xBF", 0xCFFF, 3},
      {"\xED\x80\x80", 0xD000, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xED\xA0\x80", kBad, 1},  // surrogate U+D800
      {"\xED\xBF\xBF", kBad, 1},  // surrogate U+DFFF
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBD", 0xFFFD, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xE2\x82\x41", kBad, 1},
      {"\xE2\x82\xC0", kBad, 1},
      // Four bytes: F0 90..BF, F1..F3 80..BF, F4 80..8F.
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF0\x8F\xBF\xBF", kBad, 1},  // overlong
      {"\xF1\x80\x80\x80", 0x40000, 4},
      {"\xF3\xBF\xBF\xBF", 0xFFFFF, 4},
      {"\xF4\x80\x80\x80", 0x100000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xF4\x90\x80\x80", kBad, 1},  // above U+10FFFF
      {"\xF0\x90\x41\x80", kBad, 1},
      {"\xF0\x90\x80\x41", kBad, 1},
      // Cut short by the end of the text.
      {"\xC2", kBad, 1},
      {"\xE2\x82", kBad, 1},
      {"\xE2", kBad, 1},
      {"\xF0\x90\x80", kBad, 1},
      {"\xF4\x8F", kBad, 1},
      // Only the first character is decoded.
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE2\x82\xAC\x80", 0x20AC, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "DecodeUtf8(" << Hex(c.input) << ")");
    const DecodedRune got = DecodeUtf8(c.input);
    EXPECT_EQ(static_cast<std::uint32_t>(got.rune), static_cast<std::uint32_t>(c.rune));
    EXPECT_EQ(got.size, c.size);
  }
}

TEST(DecodeUtf8, BytesThatNeverLead) {
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    if (lead == 0xC2) lead = 0xF5;  // C2..F4 lead well-formed sequences
    std::string input(1, static_cast<char>(lead));
    input += "\x80\x80\x80";
    SCOPED_TRACE(::testing::Message() << "DecodeUtf8(" << Hex(input) << ")");
    const DecodedRune got = DecodeUtf8(input);
    EXPECT_EQ(static_cast<std::uint32_t>(got.rune), 0xFFFDu);
    EXPECT_EQ(got.size, 1u);
  }
}

TEST(AppendUtf8, EncodesEachLength) {
  const struct {
    char32_t rune;
    std::string_view want;
  } cases[] = {
      {0x00, "\x00"sv},         {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},       {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},  {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "AppendUtf8(U+" << std::hex
                                      << static_cast<std::uint32_t>(c.rune) << ")");
    std::string out = "x";
    AppendUtf8(out, c.rune);
    EXPECT_EQ(Hex(out), Hex(std::string("x") + std::string(c.want)));
  }
}

TEST(AppendUtf8, DecodesBackForEveryScalarValue) {
  for (char32_t rune = 0; rune <= 0x10FFFF; ++rune) {
    if (rune == 0xD800) rune = 0xE000;
    const std::string encoded = Utf8(rune);
    const DecodedRune got = DecodeUtf8(encoded);
    if (got.rune != rune || got.size != encoded.size()) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(rune) << " encodes as "
                    << Hex(encoded);
      break;
    }
  }
}

// Every white-space character that trimming removes, encoded.
const std::string_view kWhiteSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

TEST(IsWhiteSpace, ListedCharactersOnly) {
  int count = 0;
  for (char32_t rune = 0; rune <= 0x10FFFF; ++rune) {
    if (IsWhiteSpace(rune)) ++count;
  }
  EXPECT_EQ(count, 25);
  for (const auto space : kWhiteSpace) {
    SCOPED_TRACE(::testing::Message() << "IsWhiteSpace(" << Hex(space) << ")");
    EXPECT_TRUE(IsWhiteSpace(DecodeUtf8(space).rune));
  }
}

TEST(TrimWhiteSpace, RemovesEachWhiteSpaceAtBothEndsOnly) {
  for (const auto space : kWhiteSpace) {
    const std::string s(space);
    const std::string input = s + s + "a" + s + "b" + s + s;
    SCOPED_TRACE(::testing::Message() << "TrimWhiteSpace(" << Hex(input) << ")");
    EXPECT_EQ(Hex(TrimWhiteSpace(input)), Hex("a" + s + "b"));
  }
}

TEST(TrimWhiteSpace, KeepsNonSpaces) {
  const std::string_view nonSpaces[] = {
      "\x00"sv, "\x01", "\x08", "\x0E", "\x1C", "\x1F", "\x7F",
      "\u180E", "\u200B", "\u2060", "\uFEFF", "\uFFFD",
      // Pieces of white-space encodings and invalid bytes are not white space.
      "\x85", "\xA0", "\xC2", "\xE2\x80", "\x80\x80", "\xC0\xA0", "\xFF",
  };
  for (const auto nonSpace : nonSpaces) {
    const std::string n(nonSpace);
    const std::string input = " \u3000" + n + "x" + n + "\u00A0\n";
    SCOPED_TRACE(::testing::Message() << "TrimWhiteSpace(" << Hex(input) << ")");
    EXPECT_EQ(Hex(TrimWhiteSpace(input)), Hex(n + "x" + n));
  }
}

TEST(TrimWhiteSpace, Table) {
  const struct {
    std::string_view input;
    std::string_view want;
  } cases[] = {
      {"", ""},
      {"\n", ""},
      {" \t\n\v\f\r\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000", ""},
      {"45000\n", "45000"},
      {" \t45000 \r\n", "45000"},
      {"Foo Bar", "Foo Bar"},
      {"  Foo Bar \n", "Foo Bar"},
      {"a\tb", "a\tb"},
      // The second byte of C2 A0 after a stray C2 still pairs with it.
      {"x\xC2\xC2\xA0", "x\xC2"},
      {"\xC2\xA0\xA0x", "\xA0x"},
      // A white-space encoding ending in a valid longer character's tail.
      {"x\xF0\x90\x80\x80", "x\xF0\x90\x80\x80"},
      {"x\xE3\x80\x80\x80", "x\xE3\x80\x80\x80"},
      {"45000\x00"sv, "45000\x00"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "TrimWhiteSpace(" << Hex(c.input) << ")");
    EXPECT_EQ(Hex(TrimWhiteSpace(c.input)), Hex(c.want));
  }
}

TEST(TrimWhiteSpace, ReturnsPartOfTheInput) {
  const std::string_view input = "  x y  ";
  const std::string_view trimmed = TrimWhiteSpace(input);
  EXPECT_EQ(trimmed.data(), input.data() + 2);
  EXPECT_EQ(trimmed.size(), 3u);
}

TEST(SimpleLowerCase, Table) {
  const struct {
    char32_t rune;
    char32_t want;
  } cases[] = {
      {'A', 'a'},        {'Z', 'z'},        {'@', '@'},        {'[', '['},
      {'a', 'a'},        {0x00C9, 0x00E9},  {0x00DF, 0x00DF},  {0x0130, 0x0069},
      {0x0178, 0x00FF},  {0x01C4, 0x01C6},  {0x01C5, 0x01C6},  {0x01C6, 0x01C6},
      {0x03A3, 0x03C3},  {0x03C2, 0x03C2},  {0x1E9E, 0x00DF},  {0x1F88, 0x1F80},
      {0x2126, 0x03C9},  {0x212A, 0x006B},  {0x023A, 0x2C65},  {0x13A0, 0xAB70},
      {0x1C90, 0x10D0},  {0x10400, 0x10428}, {0x1E900, 0x1E922},
      // Added in 13.0.
      {0xA7C7, 0xA7C8},  {0xA7C9, 0xA7CA},  {0xA7F5, 0xA7F6},
      // Added after 13.0.
      {0xA7C0, 0xA7C0},  {0x2C2F, 0x2C2F},  {0xA7D0, 0xA7D0},  {0x10570, 0x10570},
      // Between the two letters of a pair, and outside every range.
      {0x0101, 0x0101},  {0x0131, 0x0131},  {0x10FFFF, 0x10FFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "SimpleLowerCase(U+" << std::hex
                                      << static_cast<std::uint32_t>(c.rune) << ")");
    EXPECT_EQ(static_cast<std::uint32_t>(SimpleLowerCase(c.rune)),
              static_cast<std::uint32_t>(c.want));
  }
}

TEST(SimpleLowerCase, MapsExactlyTheUnicode13Set) {
  int mapped = 0;
  for (char32_t rune = 0; rune <= 0x10FFFF; ++rune) {
    if (SimpleLowerCase(rune) != rune) ++mapped;
  }
  EXPECT_EQ(mapped, 1393);
}

// FNV-1a (64 bits) over every mapping in ascending order of the code point,
// each code point and its lower case as four bytes, least significant first.
std::uint64_t mappingChecksum() {
  std::uint64_t hash = 0xCBF29CE484222325u;
  const auto add = [&hash](char32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash ^= (static_cast<std::uint32_t>(value) >> shift) & 0xFF;
      hash *= 0x100000001B3u;
    }
  };
  for (char32_t rune = 0; rune <= 0x10FFFF; ++rune) {
    const char32_t lower = SimpleLowerCase(rune);
    if (lower == rune) continue;
    add(rune);
    add(lower);
  }
  return hash;
}

TEST(SimpleLowerCase, EveryMappingIsTheGeneratorsData) {
  // The checksum that tools/make_unicode_lower.mjs prints for the pairs of
  // its data (@unicode/unicode-13.0.0, Simple_Case_Mapping/Lowercase), not
  // for the table it writes. A count of the mappings cannot see a range
  // moved by one code point; this can.
  EXPECT_EQ(mappingChecksum(), 0xD8AC379AB87D059Du);
}

TEST(SimpleLowerCase, TableRangesAreSortedDisjointAndStrided) {
  ASSERT_FALSE(kLowerCaseRanges.empty());
  char32_t previousLast = 0;
  bool first = true;
  for (const LowerCaseRange& range : kLowerCaseRanges) {
    SCOPED_TRACE(::testing::Message() << "range U+" << std::hex
                                      << static_cast<std::uint32_t>(range.first) << "..U+"
                                      << static_cast<std::uint32_t>(range.last));
    EXPECT_LE(range.first, range.last);
    EXPECT_TRUE(range.stride == 1 || range.stride == 2);
    EXPECT_EQ((range.last - range.first) % range.stride, 0u);
    EXPECT_NE(range.delta, 0);
    if (!first) {
      EXPECT_GT(range.first, previousLast);
    }
    first = false;
    previousLast = range.last;
    // Both ends map by the range's delta to a scalar value.
    for (const char32_t rune : {range.first, range.last}) {
      const auto lower = static_cast<std::int64_t>(rune) + range.delta;
      EXPECT_GE(lower, 0);
      EXPECT_LE(lower, 0x10FFFF);
      EXPECT_FALSE(lower >= 0xD800 && lower <= 0xDFFF);
      EXPECT_EQ(static_cast<std::int64_t>(SimpleLowerCase(rune)), lower);
    }
  }
}

struct TextCase {
  std::string_view input;
  std::string_view want;
};

TEST(LowerCase, Table) {
  const TextCase cases[] = {
      {"", ""},
      {"CPU Temp", "cpu temp"},
      {"Package id 0\n", "package id 0\n"},
      // All ASCII: only A-Z change, control bytes stay.
      {"\x01\t@AZ[`az{\x7F"sv, "\x01\t@az[`az{\x7F"sv},
      {"A\x00Z"sv, "a\x00z"sv},
      {"\xC3\x89TAT", "\xC3\xA9tat"},  // ÉTAT
      {"\xC4\xB0X", "ix"},                  // U+0130 shrinks to one byte
      {"\xC8\xBA", "\xE2\xB1\xA5"},         // U+023A grows to three bytes
      {"\xE2\x84\xA6", "\xCF\x89"},         // OHM SIGN
      {"\xE1\xBA\x9E", "\xC3\x9F"},         // U+1E9E
      {"\xC7\x85", "\xC7\x86"},             // titlecase U+01C5
      {"\xEA\x9F\x87", "\xEA\x9F\x88"},     // U+A7C7
      {"\xEA\x9F\x80", "\xEA\x9F\x80"},     // U+A7C0 stays
      {"\xE2\xB0\xAF", "\xE2\xB0\xAF"},     // U+2C2F stays
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // U+10400
      // Invalid bytes become U+FFFD; the next byte is examined afresh.
      {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"x\x80\n", "x\xEF\xBF\xBD\n"},
      {"\xE2\x82" "A", "\xEF\xBF\xBD\xEF\xBF\xBD" "a"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xF0\x90\x80" "Z", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "z"},
      {"\xC2\xC3\x89", "\xEF\xBF\xBD\xC3\xA9"},
      // ASCII after the first non-ASCII character still lower-cases.
      {"\xC3\xA9 ABC\x01", "\xC3\xA9 abc\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "LowerCase(" << Hex(c.input) << ")");
    EXPECT_EQ(Hex(LowerCase(c.input)), Hex(c.want));
  }
}

TEST(ReplaceSpaces, Table) {
  const TextCase cases[] = {
      {"", ""},
      {" ", "_"},
      {"  ", "__"},
      {"cpu temp", "cpu_temp"},
      {"core  0", "core__0"},
      {" a ", "_a_"},
      {"a\tb\nc", "a\tb\nc"},
      {"a\u00A0b\u3000c", "a\u00A0b\u3000c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ReplaceSpaces(" << Hex(c.input) << ")");
    EXPECT_EQ(Hex(ReplaceSpaces(c.input)), Hex(c.want));
  }
}

// A label file's content becomes a label by lower-casing, then trimming,
// then replacing spaces.
std::string Label(std::string_view raw) {
  return ReplaceSpaces(TrimWhiteSpace(LowerCase(raw)));
}

TEST(LabelText, Table) {
  const TextCase cases[] = {
      {"Package id 0\n", "package_id_0"},
      {"Core  0", "core__0"},
      {"Core\t0\n", "core\t0"},
      {"CPU Temp", "cpu_temp"},
      {"Composite\n", "composite"},
      {"\xC3\x89TAT\n", "\xC3\xA9tat"},
      {"\n", ""},
      {" \t\r\n", ""},
      {"  Foo Bar \n", "foo_bar"},
      {"a\u00A0B\n", "a\u00A0b"},
      // A replaced byte at either end is no white space and stays.
      {"Temp\xFF\n", "temp\xEF\xBF\xBD"},
      {"\x80 x", "\xEF\xBF\xBD_x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "label from " << Hex(c.input));
    EXPECT_EQ(Hex(Label(c.input)), Hex(c.want));
  }
}

}  // namespace
