// Fuzzes MatchElement.
//
// The input is an element pattern and a name, split at the first NUL byte
// (without one, the whole input is the pattern and the name is empty).
// Besides running the match itself, each input checks patterns whose
// outcome is known without a matcher:
//   - a pattern without metacharacters matches exactly the equal name;
//   - the name with every byte escaped by a backslash matches the name;
//   - "*" matches every name without "/";
//   - "*" and the last bytes of the name, escaped, match the name when the
//     bytes before them hold no "/";
//   - as many "?" as the name has characters match it when it holds no
//     "/", and one "?" more or fewer never matches.
// None of these may report a syntax error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pattern.h"
#include "reference_utf8.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view pattern, std::string_view name) {
  auto hex = [](std::string_view text) {
    for (const char c : text) std::fprintf(stderr, "%02x", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
  };
  std::fprintf(stderr, "fuzz_pattern: %s\n  pattern: ", what);
  hex(pattern);
  std::fprintf(stderr, "\n  name: ");
  hex(name);
  std::fprintf(stderr, "\n");
  std::abort();
}

void expect(std::string_view pattern, std::string_view name, bool matched, const char* what) {
  const ElementMatch match = MatchElement(pattern, name);
  if (match.error) fail((std::string(what) + ": syntax error").c_str(), pattern, name);
  if (match.matched != matched) fail(what, pattern, name);
}

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += '\\';
    out += c;
  }
  return out;
}

bool hasMetaByte(std::string_view text) {
  for (const char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view name = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  const ElementMatch match = MatchElement(pattern, name);
  const ElementMatch again = MatchElement(pattern, name);
  if (match.matched != again.matched || match.error.message != again.error.message) {
    fail("not deterministic", pattern, name);
  }
  if (match.error && match.error.message != kPatternSyntaxError) fail("unknown error", pattern, name);
  if (match.error && match.matched) fail("matched with an error", pattern, name);
  if (HasMeta(pattern) != hasMetaByte(pattern)) fail("HasMeta", pattern, name);
  if (!hasMetaByte(pattern)) expect(pattern, name, pattern == name, "literal pattern");

  const bool slash = name.find('/') != std::string_view::npos;
  expect(escaped(name), name, true, "escaped name");
  expect("*", name, !slash, "lone star");
  for (std::size_t keep = 0; keep <= name.size() && keep <= 4; ++keep) {
    const std::string_view head = name.substr(0, name.size() - keep);
    const std::string suffixPattern = "*" + escaped(name.substr(name.size() - keep));
    expect(suffixPattern, name, head.find('/') == std::string_view::npos, "star and escaped suffix");
  }
  const std::size_t characters = reference::Decode(name).size();
  expect(std::string(characters, '?'), name, !slash, "one ? per character");
  expect(std::string(characters + 1, '?'), name, false, "one ? too many");
  if (characters > 0) expect(std::string(characters - 1, '?'), name, false, "one ? too few");
  return 0;
}
