// How a fuzz target reports a broken invariant: the check and the input in
// hex on standard error, then abort, so that libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

[[noreturn]] inline void FuzzFail(const char* target, const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %s\n  text (%zu bytes): ", target, what, text.size());
  for (const char c : text) std::fprintf(stderr, "%02x", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
  std::fprintf(stderr, "\n");
  std::abort();
}
