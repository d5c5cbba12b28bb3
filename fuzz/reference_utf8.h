// A slow, separately written strict UTF-8 reader for the fuzz targets, so
// that they check the tool's decoder instead of trusting it: it builds the
// code point from the bit pattern first and only then rejects overlong
// forms, surrogates and values above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

struct Char {
  char32_t rune;     // U+FFFD for an invalid byte
  std::size_t size;  // 1 for an invalid byte
  bool valid;
};

inline Char DecodeAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  constexpr Char kInvalid{0xFFFD, 1, false};
  std::size_t more;
  char32_t least;
  char32_t rune;
  if ((lead & 0xE0) == 0xC0) {
    more = 1;
    least = 0x80;
    rune = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2;
    least = 0x800;
    rune = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3;
    least = 0x10000;
    rune = lead & 0x07u;
  } else {
    return kInvalid;
  }
  for (std::size_t k = 1; k <= more; ++k) {
    if (at + k >= text.size()) return kInvalid;
    const auto next = static_cast<std::uint8_t>(text[at + k]);
    if ((next & 0xC0) != 0x80) return kInvalid;
    rune = (rune << 6) | (next & 0x3Fu);
  }
  if (rune < least || (rune >= 0xD800 && rune <= 0xDFFF) || rune > 0x10FFFF) return kInvalid;
  return {rune, more + 1, true};
}

// Every character of `text` from the front, invalid bytes one by one.
inline std::vector<Char> Decode(std::string_view text) {
  std::vector<Char> chars;
  for (std::size_t at = 0; at < text.size();) {
    const Char c = DecodeAt(text, at);
    chars.push_back(c);
    at += c.size;
  }
  return chars;
}

inline bool IsValid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Char c = DecodeAt(text, at);
    if (!c.valid) return false;
    at += c.size;
  }
  return true;
}

inline bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<std::uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

inline void Encode(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
    return;
  }
  std::size_t more = rune < 0x800 ? 1 : rune < 0x10000 ? 2 : 3;
  const unsigned leadMark = more == 1 ? 0xC0 : more == 2 ? 0xE0 : 0xF0;
  out += static_cast<char>(leadMark | (rune >> (6 * more)));
  while (more-- > 0) out += static_cast<char>(0x80 | ((rune >> (6 * more)) & 0x3F));
}

}  // namespace reference
