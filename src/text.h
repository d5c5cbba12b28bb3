// Byte-string text operations: strict UTF-8 decoding, trimming of white
// space, simple Unicode lower-casing, space replacement and the plugin
// output's plain text. Strings are
// bytes; nothing here assumes they are valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kReplacementChar for a byte that begins no valid sequence
  std::size_t size;  // bytes taken: 1 to 4; 1 for an invalid byte
};

// Decodes the character at the start of the non-empty `text`. Strict:
// no overlong forms, no surrogates, nothing above U+10FFFF; a sequence cut
// short takes only its first byte.
DecodedRune DecodeUtf8(std::string_view text);

// Appends the UTF-8 encoding of `rune` (at most U+10FFFF, no surrogate).
void AppendUtf8(std::string& out, char32_t rune);

// Appends the character at the start of the non-empty `text` as it is, or
// U+FFFD for a byte that begins no valid sequence; returns the bytes taken.
std::size_t AppendValidUtf8(std::string& out, std::string_view text);

// True for U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
bool IsWhiteSpace(char32_t rune);

// The part of `text` left without its longest leading and trailing runs of
// white space. A byte that is not part of valid UTF-8 is never white space;
// all-white text gives the empty view.
std::string_view TrimWhiteSpace(std::string_view text);

// The simple lower-case mapping of the Unicode Character Database 13.0, or
// `rune` itself where it has none.
char32_t SimpleLowerCase(char32_t rune);

// Lower-cases `text`. All-ASCII text only has A-Z mapped, byte for byte.
// Otherwise each character takes its simple lower-case mapping and every
// byte outside a valid UTF-8 sequence becomes U+FFFD (EF BF BD).
std::string LowerCase(std::string_view text);

// Every space byte (0x20) replaced by "_": splitting at " " and joining the
// pieces with "_".
std::string ReplaceSpaces(std::string_view text);

// Appends `text` for the plugin's output: every control character
// (U+0000..U+001F, U+007F) and "|" as "_", every byte that begins no
// valid UTF-8 sequence as U+FFFD, with `quote` ("'" or 0) doubled.
void AppendPluginText(std::string& out, std::string_view text, char quote = 0);
