#include "text.h"

#include <cstdint>

DecodedRune DecodeUtf8(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  constexpr DecodedRune kInvalid{kReplacementChar, 1};
  // The well-formed ranges of the second byte depend on the lead byte;
  // every later byte is a plain continuation byte 80..BF.
  std::size_t size;
  std::uint8_t secondLow = 0x80, secondHigh = 0xBF;
  char32_t rune;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    rune = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    rune = lead & 0x0Fu;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    rune = lead & 0x07u;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return kInvalid;
  }
  if (text.size() < size) return kInvalid;
  const std::uint8_t second = byte(1);
  if (second < secondLow || second > secondHigh) return kInvalid;
  rune = (rune << 6) | (second & 0x3Fu);
  for (std::size_t i = 2; i < size; ++i) {
    const std::uint8_t next = byte(i);
    if (next < 0x80 || next > 0xBF) return kInvalid;
    rune = (rune << 6) | (next & 0x3Fu);
  }
  return {rune, size};
}

void AppendUtf8(std::string& out, char32_t rune) {
  auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (rune < 0x80) {
    put(rune);
  } else if (rune < 0x800) {
    put(0xC0 | (rune >> 6));
    put(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    put(0xE0 | (rune >> 12));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  } else {
    put(0xF0 | (rune >> 18));
    put(0x80 | ((rune >> 12) & 0x3F));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  }
}
