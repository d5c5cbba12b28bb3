// Fuzzes the Prometheus text on any device identity, chip, channel key and
// label (the input split at its NUL bytes, in that order).
//
// The text must be valid UTF-8 made of whole lines; every series line must
// read back as the format's parser reads it (a name, quoted label values
// with only the escapes \\ \" \n and no raw newline, a value), and each
// label value must give back its string with every byte outside UTF-8 as
// U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_fail.h"
#include "prometheus_text.h"
#include "reference_utf8.h"

namespace {

std::string_view input;

[[noreturn]] void fail(const char* what) { FuzzFail("fuzz_prometheus_text", what, input); }

// The string as the text must carry it: invalid bytes replaced.
std::string sanitized(std::string_view text) {
  std::string out;
  for (const reference::Char& c : reference::Decode(text)) reference::Encode(out, c.rune);
  return out;
}

// Reads one series line from `at` (just past its end afterwards) and
// returns its labels' values by name.
std::vector<std::pair<std::string, std::string>> readLine(std::string_view text, std::size_t& at) {
  std::vector<std::pair<std::string, std::string>> labels;
  const std::size_t open = text.find('{', at);
  if (open == std::string_view::npos) fail("no { in a series line");
  for (std::size_t i = at; i < open; ++i) {
    if (!((text[i] >= 'a' && text[i] <= 'z') || text[i] == '_')) fail("metric name");
  }
  std::size_t i = open + 1;
  while (true) {
    const std::size_t eq = text.find("=\"", i);
    if (eq == std::string_view::npos) fail("no =\" after a label name");
    std::string name(text.substr(i, eq - i));
    for (const char c : name) {
      if (!((c >= 'a' && c <= 'z') || c == '_')) fail("label name");
    }
    std::string value;
    i = eq + 2;
    while (true) {
      if (i >= text.size()) fail("label value not closed");
      const char c = text[i++];
      if (c == '"') break;
      if (c == '\n') fail("raw newline in a label value");
      if (c != '\\') {
        value += c;
        continue;
      }
      if (i >= text.size()) fail("escape at the end");
      const char e = text[i++];
      if (e == '\\') value += '\\';
      else if (e == '"') value += '"';
      else if (e == 'n') value += '\n';
      else fail("unknown escape");
    }
    labels.emplace_back(std::move(name), std::move(value));
    if (i >= text.size()) fail("line ends in the labels");
    if (text[i] == '}') break;
    if (text[i] != ',') fail("no , between labels");
    ++i;
  }
  if (text.substr(i, 2) != "} ") fail("no } and space before the value");
  const std::size_t end = text.find('\n', i);
  if (end == std::string_view::npos) fail("line without its newline");
  if (end == i + 2) fail("no value");
  at = end + 1;
  return labels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input = std::string_view(reinterpret_cast<const char*>(data), size);
  std::string parts[4];
  std::size_t from = 0;
  for (std::string& part : parts) {
    const std::size_t nul = input.find('\0', from);
    part = std::string(input.substr(from, nul == std::string_view::npos ? nul : nul - from));
    if (nul == std::string_view::npos) {
      from = input.size();
      break;
    }
    from = nul + 1;
  }
  const std::string& id = parts[0];
  const std::string& chip = parts[1];
  const std::string& key = parts[2];
  const std::string& label = parts[3];

  const Reading value{static_cast<double>(size) / 8, Absence::kNone};
  const Reading broken{0, static_cast<Absence>(1 + size % 4)};
  const auto channel = [&](Reading current, Reading high, Reading critical, Reading alarm) {
    DeviceChannel c;
    c.key = key;
    c.label = label;
    c.current = current;
    c.high = high;
    c.critical = critical;
    c.alarm = alarm;
    return c;
  };
  const std::vector<Device> devices = {
      {id, chip, chip, {channel(value, value, broken, value), channel(broken, broken, value, broken)}}};
  const std::string text = PrometheusText(devices);

  if (!reference::IsValid(text)) fail("text is not valid UTF-8");
  if (text.empty() || text.back() != '\n') fail("text does not end a line");
  const std::string want[] = {sanitized(id), sanitized(chip), sanitized(key), sanitized(label)};
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '#') {
      at = text.find('\n', at) + 1;
      continue;
    }
    for (const auto& [name, got] : readLine(text, at)) {
      if ((name == "device" && got != want[0]) || (name == "chip" && got != want[1]) ||
          (name == "hwmon" && got != want[1]) || (name == "channel" && got != want[2]) ||
          (name == "label" && got != want[3])) {
        fail("a label value does not read back");
      }
    }
  }
  return 0;
}
