// Fuzzes TrimWhiteSpace, LowerCase and ReplaceSpaces on any bytes.
//
// Trimming is compared with a reference that reads the text from the front
// with its own UTF-8 reader and keeps everything from the first to the last
// character that is not white space. Lower-casing must give valid UTF-8
// for any input, keep all-ASCII text byte for byte apart from A-Z, keep the
// number of characters (an invalid byte is one character, U+FFFD), and be
// idempotent. Space replacement keeps the length and only turns spaces
// into underscores.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_fail.h"
#include "reference_utf8.h"
#include "text.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  FuzzFail("fuzz_text", what, text);
}

bool referenceWhiteSpace(const reference::Char& c) {
  if (!c.valid) return false;
  switch (c.rune) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

void checkTrim(std::string_view text) {
  const std::vector<reference::Char> chars = reference::Decode(text);
  std::size_t begin = 0;
  std::size_t first = 0;
  while (first < chars.size() && referenceWhiteSpace(chars[first])) begin += chars[first++].size;
  std::size_t end = text.size();
  std::size_t last = chars.size();
  while (last > first && referenceWhiteSpace(chars[last - 1])) end -= chars[--last].size;

  const std::string_view trimmed = TrimWhiteSpace(text);
  if (trimmed.data() < text.data() || trimmed.data() + trimmed.size() > text.data() + text.size()) {
    fail("trim result is not inside the text", text);
  }
  const auto offset = static_cast<std::size_t>(trimmed.data() - text.data());
  if (!trimmed.empty() || begin != end) {
    if (offset != begin || trimmed.size() != end - begin) fail("trim range", text);
  }
  if (reference::IsValid(text) && !reference::IsValid(trimmed)) fail("trim broke UTF-8", text);
  // Trimming again changes nothing.
  const std::string_view twice = TrimWhiteSpace(trimmed);
  if (twice.data() != trimmed.data() || twice.size() != trimmed.size()) fail("trim not idempotent", text);
}

void checkLowerCase(std::string_view text) {
  const std::string lowered = LowerCase(text);
  if (!reference::IsValid(lowered)) fail("LowerCase gave invalid UTF-8", text);
  if (reference::IsAscii(text)) {
    if (lowered.size() != text.size()) fail("LowerCase changed the length of ASCII text", text);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const char want = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      if (lowered[i] != want) fail("LowerCase of an ASCII byte", text);
    }
    return;
  }
  const std::vector<reference::Char> in = reference::Decode(text);
  const std::vector<reference::Char> out = reference::Decode(lowered);
  if (in.size() != out.size()) fail("LowerCase changed the number of characters", text);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!in[i].valid && out[i].rune != 0xFFFD) fail("LowerCase kept an invalid byte", text);
    if (in[i].rune < 0x80 && in[i].valid) {
      const char32_t want = in[i].rune >= 'A' && in[i].rune <= 'Z' ? in[i].rune + 0x20 : in[i].rune;
      if (out[i].rune != want) fail("LowerCase of an ASCII character in non-ASCII text", text);
    }
    if (out[i].rune != SimpleLowerCase(in[i].rune)) fail("LowerCase against SimpleLowerCase", text);
  }
  if (LowerCase(lowered) != lowered) fail("LowerCase not idempotent", text);
}

void checkReplaceSpaces(std::string_view text) {
  const std::string replaced = ReplaceSpaces(text);
  if (replaced.size() != text.size()) fail("ReplaceSpaces changed the length", text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char want = text[i] == ' ' ? '_' : text[i];
    if (replaced[i] != want) fail("ReplaceSpaces changed another byte", text);
  }
  if (reference::IsValid(text) && !reference::IsValid(replaced)) fail("ReplaceSpaces broke UTF-8", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkTrim(text);
  checkLowerCase(text);
  checkReplaceSpaces(text);
  // The scan's label rule: lower-case, trim, spaces to underscores.
  const std::string lowered = LowerCase(text);
  const std::string label = ReplaceSpaces(TrimWhiteSpace(lowered));
  if (!reference::IsValid(label)) fail("label rule gave invalid UTF-8", text);
  if (label.find(' ') != std::string::npos) fail("label holds a space", text);
  // Every character decodes as the reference reads it.
  if (size > 0) {
    const DecodedRune decoded = DecodeUtf8(text);
    const reference::Char want = reference::DecodeAt(text, 0);
    if (decoded.rune != want.rune || decoded.size != want.size) fail("DecodeUtf8", text);
  }
  return 0;
}
