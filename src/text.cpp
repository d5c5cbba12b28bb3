#include "text.h"

#include <algorithm>
#include <cstdint>

#include "unicode_lower.h"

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

namespace {

bool isAsciiWhiteSpace(std::uint8_t byte) {
  return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D);
}

// Size of the white-space character at the start of `text`, or 0.
std::size_t leadingSpaceSize(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text.front());
  if (lead < 0x80) return isAsciiWhiteSpace(lead) ? 1 : 0;
  const DecodedRune decoded = DecodeUtf8(text);
  // A lone invalid byte decodes as U+FFFD, which is no white space.
  return IsWhiteSpace(decoded.rune) ? decoded.size : 0;
}

// Size of the white-space character at the end of `text`, or 0.
std::size_t trailingSpaceSize(std::string_view text) {
  const auto last = static_cast<std::uint8_t>(text.back());
  if (last < 0x80) return isAsciiWhiteSpace(last) ? 1 : 0;
  // Non-ASCII white space takes two or three bytes. A lead byte is never a
  // continuation byte, so a sequence that decodes whole here is also the
  // character that reading from the front would find.
  for (std::size_t size = 2; size <= 3 && size <= text.size(); ++size) {
    const DecodedRune decoded = DecodeUtf8(text.substr(text.size() - size));
    if (decoded.size == size) return IsWhiteSpace(decoded.rune) ? size : 0;
  }
  return 0;
}

}  // namespace

std::size_t AppendValidUtf8(std::string& out, std::string_view text) {
  const DecodedRune decoded = DecodeUtf8(text);
  if (decoded.rune == kReplacementChar && decoded.size == 1) {
    AppendUtf8(out, kReplacementChar);
  } else {
    out.append(text.data(), decoded.size);
  }
  return decoded.size;
}

bool IsWhiteSpace(char32_t rune) {
  switch (rune) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    const std::size_t size = leadingSpaceSize(text);
    if (size == 0) break;
    text.remove_prefix(size);
  }
  while (!text.empty()) {
    const std::size_t size = trailingSpaceSize(text);
    if (size == 0) break;
    text.remove_suffix(size);
  }
  return text;
}

char32_t SimpleLowerCase(char32_t rune) {
  if (rune < 0x80) return rune >= 'A' && rune <= 'Z' ? rune + 0x20 : rune;
  const auto after = std::upper_bound(
      kLowerCaseRanges.begin(), kLowerCaseRanges.end(), rune,
      [](char32_t r, const LowerCaseRange& range) { return r < range.first; });
  if (after == kLowerCaseRanges.begin()) return rune;
  const LowerCaseRange& range = *(after - 1);
  if (rune > range.last || (rune - range.first) % range.stride != 0) return rune;
  return static_cast<char32_t>(static_cast<std::int32_t>(rune) + range.delta);
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  std::size_t i = 0;
  for (; i < out.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(out[i]);
    if (byte >= 0x80) break;
    if (byte >= 'A' && byte <= 'Z') out[i] = static_cast<char>(byte + 0x20);
  }
  if (i == out.size()) return out;
  // From the first non-ASCII byte on, characters may change their encoded
  // length (U+0130 takes two bytes, its mapping "i" one; an invalid byte
  // becomes three), so the rest is rebuilt from the input.
  out.resize(i);
  std::string_view rest = text.substr(i);
  while (!rest.empty()) {
    const auto lead = static_cast<std::uint8_t>(rest.front());
    if (lead < 0x80) {
      out.push_back(lead >= 'A' && lead <= 'Z' ? static_cast<char>(lead + 0x20)
                                                : static_cast<char>(lead));
      rest.remove_prefix(1);
      continue;
    }
    // An invalid byte decodes as U+FFFD, which maps to itself, so it is
    // written as EF BF BD like any other character.
    const DecodedRune decoded = DecodeUtf8(rest);
    AppendUtf8(out, SimpleLowerCase(decoded.rune));
    rest.remove_prefix(decoded.size);
  }
  return out;
}

std::string ReplaceSpaces(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

void AppendPluginText(std::string& out, std::string_view text, char quote) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if ((b < 0x20 || b == 0x7F) || b == '|') {
        out += '_';
      } else {
        out += static_cast<char>(b);
        if (quote != 0 && b == static_cast<unsigned char>(quote)) out += quote;
      }
      ++i;
      continue;
    }
    i += AppendValidUtf8(out, text.substr(i));
  }
}
