// How a fuzz target reports a broken invariant: the check and the input in
// hex on standard error, then abort, so that libFuzzer keeps the input.
// And how the targets of command lines read their input as arguments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

[[noreturn]] inline void FuzzFail(const char* target, const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %s\n  text (%zu bytes): ", target, what, text.size());
  for (const char c : text) std::fprintf(stderr, "%02x", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
  std::fprintf(stderr, "\n");
  std::abort();
}

// The input as a command line: its NUL-separated parts, none for an empty
// input (an empty part stands for an empty argument).
inline std::vector<std::string_view> FuzzArguments(std::string_view input) {
  std::vector<std::string_view> args;
  if (input.empty()) return args;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = input.find('\0', start);
    args.push_back(input.substr(start, nul - start));
    if (nul == std::string_view::npos) return args;
    start = nul + 1;
  }
}
