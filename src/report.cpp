#include "report.h"

#include <cmath>
#include <cstdint>

#include "number.h"
#include "text.h"

namespace {

// How each byte is written inside a JSON string: 0 copies it, 1 takes the
// six-character \u00XX form, 2 a two-character escape, 3 starts a
// multi-byte character that needs decoding.
enum ByteClass : std::uint8_t { kCopy = 0, kUnicodeEscape = 1, kShortEscape = 2, kNonAscii = 3 };

constexpr auto kByteClasses = [] {
  struct Table {
    ByteClass classes[256];
  } table{};
  for (int b = 0; b < 256; ++b) {
    ByteClass c = kCopy;
    if (b < 0x20 || b == '&' || b == '<' || b == '>') c = kUnicodeEscape;
    if (b == '"' || b == '\\' || b == '\n' || b == '\r' || b == '\t') c = kShortEscape;
    if (b >= 0x80) c = kNonAscii;
    table.classes[b] = c;
  }
  return table;
}();

constexpr char kHexDigits[] = "0123456789abcdef";

char shortEscape(unsigned char b) {
  switch (b) {
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return static_cast<char>(b);  // the quotation mark and the backslash
  }
}

// Appends x; for a value that JSON cannot carry it sets `error` instead
// and returns false.
bool appendNumber(std::string& out, double x, Error& error) {
  if (std::isnan(x)) {
    error.message = "json: unsupported value: NaN";
    return false;
  }
  if (std::isinf(x)) {
    error.message = x > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
    return false;
  }
  AppendFloat(out, x);
  return true;
}

bool appendTemp(std::string& out, const Temp& temp, Error& error) {
  out += "{\"Current\":";
  if (!appendNumber(out, temp.Current, error)) return false;
  out += ",\"High\":";
  if (!appendNumber(out, temp.High, error)) return false;
  out += ",\"Critical\":";
  if (!appendNumber(out, temp.Critical, error)) return false;
  out += ",\"Alarm\":";
  if (!appendNumber(out, temp.Alarm, error)) return false;
  out += '}';
  return true;
}

// Room for one channel without its label: the four member names, the
// punctuation and four numbers of typical length.
constexpr std::size_t kTempSizeEstimate = 64;

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the longest run that needs no escaping in one go.
    std::size_t run = i;
    while (run < text.size() && kByteClasses.classes[static_cast<unsigned char>(text[run])] == kCopy) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto b = static_cast<unsigned char>(text[i]);
    switch (kByteClasses.classes[b]) {
      case kShortEscape:
        out += '\\';
        out += shortEscape(b);
        ++i;
        break;
      case kUnicodeEscape: {
        const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[b >> 4], kHexDigits[b & 0xF]};
        out.append(escape, sizeof escape);
        ++i;
        break;
      }
      default: {
        const DecodedRune decoded = DecodeUtf8(text.substr(i));
        if (decoded.rune == kReplacementChar && decoded.size == 1) {
          out += "\\ufffd";
        } else if (decoded.rune == 0x2028 || decoded.rune == 0x2029) {
          out += decoded.rune == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
          out.append(text.data() + i, decoded.size);
        }
        i += decoded.size;
        break;
      }
    }
  }
  out += '"';
}

EncodedReport EncodeReport(const SensorReport& report) {
  EncodedReport result;
  std::string& out = result.data;

  std::size_t estimate = 2;
  for (const auto& [name, sensor] : report) {
    estimate += name.size() + 4;
    for (const auto& [label, temp] : sensor) estimate += label.size() + 4 + kTempSizeEstimate;
  }
  out.reserve(estimate);

  // std::map keys iterate in raw unsigned byte order, a prefix first, which
  // is the order of the document; the escaped text never decides it.
  out += '{';
  bool firstChip = true;
  for (const auto& [name, sensor] : report) {
    if (!firstChip) out += ',';
    firstChip = false;
    AppendJsonString(out, name);
    out += ":{";
    bool firstLabel = true;
    for (const auto& [label, temp] : sensor) {
      if (!firstLabel) out += ',';
      firstLabel = false;
      AppendJsonString(out, label);
      out += ':';
      if (!appendTemp(out, temp, result.error)) {
        out.clear();
        out.shrink_to_fit();
        return result;
      }
    }
    out += '}';
  }
  out += '}';
  return result;
}
