// Fuzzes AppendJsonString on any bytes.
//
// The output must be one JSON string (RFC 8259, read by the strict decoder
// below) that decodes to the characters of the input, every byte that
// begins no valid UTF-8 sequence read as U+FFFD; the output must be ASCII
// apart from valid UTF-8 copied from the input, must never hold a raw
// control character, "<", ">", "&", U+2028 or U+2029, and must use only the
// escapes the document allows: \" \\ \n \r \t and \u with four lower-case
// hexadecimal digits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_fail.h"
#include "reference_utf8.h"
#include "report.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  FuzzFail("fuzz_escape", what, text);
}

int hexValue(char c, bool& upper) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') {
    upper = true;
    return c - 'A' + 10;
  }
  return -1;
}

// Decodes the JSON string that must make up all of `json`. Returns false
// when it is not one; `escapedFffd` counts the \ufffd escapes.
bool decodeJsonString(std::string_view json, std::u32string& out, std::size_t& escapedFffd,
                      const char*& why) {
  why = "no opening quotation mark";
  if (json.size() < 2 || json.front() != '"') return false;
  std::size_t i = 1;
  auto readHex4 = [&](char32_t& unit) {
    if (i + 4 > json.size()) return false;
    unit = 0;
    bool upper = false;
    for (std::size_t k = 0; k < 4; ++k) {
      const int v = hexValue(json[i + k], upper);
      if (v < 0) return false;
      unit = unit * 16 + static_cast<char32_t>(v);
    }
    i += 4;
    if (upper) why = "upper-case hexadecimal digit";
    return !upper;
  };
  for (;;) {
    if (i >= json.size()) {
      why = "unterminated";
      return false;
    }
    const auto b = static_cast<std::uint8_t>(json[i]);
    if (b == '"') {
      why = "bytes after the closing quotation mark";
      return i + 1 == json.size();
    }
    if (b < 0x20) {
      why = "raw control character";
      return false;
    }
    if (b == '<' || b == '>' || b == '&') {
      why = "raw < > or &";
      return false;
    }
    if (b == '\\') {
      if (++i >= json.size()) {
        why = "backslash at the end";
        return false;
      }
      const char e = json[i++];
      switch (e) {
        case '"': out += U'"'; break;
        case '\\': out += U'\\'; break;
        case 'n': out += U'\n'; break;
        case 'r': out += U'\r'; break;
        case 't': out += U'\t'; break;
        case 'u': {
          char32_t unit;
          why = "bad \\u escape";
          if (!readHex4(unit)) return false;
          if (unit >= 0xD800 && unit <= 0xDFFF) {
            why = "surrogate escape";
            return false;
          }
          const bool allowed = unit < 0x20 || unit == '<' || unit == '>' || unit == '&' ||
                               unit == 0x2028 || unit == 0x2029 || unit == 0xFFFD;
          if (!allowed || unit == '\n' || unit == '\r' || unit == '\t') {
            why = "\\u escape where none is due";
            return false;
          }
          if (unit == 0xFFFD) ++escapedFffd;
          out += unit;
          break;
        }
        default:
          why = "escape outside the allowed set";
          return false;
      }
      continue;
    }
    const reference::Char c = reference::DecodeAt(json, i);
    if (!c.valid) {
      why = "invalid UTF-8 in the output";
      return false;
    }
    if (c.rune == 0x2028 || c.rune == 0x2029) {
      why = "raw U+2028 or U+2029";
      return false;
    }
    out += c.rune;
    i += c.size;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out = "{";
  AppendJsonString(out, text);
  if (out[0] != '{') fail("AppendJsonString changed what was before", text);
  const std::string_view json = std::string_view(out).substr(1);

  std::u32string decoded;
  std::size_t escapedFffd = 0;
  const char* why = "";
  if (!decodeJsonString(json, decoded, escapedFffd, why)) fail(why, text);

  std::u32string expected;
  std::size_t invalidBytes = 0;
  for (const reference::Char& c : reference::Decode(text)) {
    expected += c.rune;
    if (!c.valid) ++invalidBytes;
  }
  if (decoded != expected) fail("decodes to other characters", text);
  // A valid U+FFFD in the input is copied; only invalid bytes are escaped.
  if (escapedFffd != invalidBytes) fail("\\ufffd escapes and invalid bytes differ", text);
  // Every input byte gives at most six output bytes.
  if (json.size() > 2 + 6 * text.size()) fail("output too long", text);
  return 0;
}
