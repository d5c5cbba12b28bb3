// File-name patterns: matching one element against a name, and searching
// a whole pattern over the directory tree.
//
// Element syntax: "*" any run of bytes without "/"; "?" one character
// (a UTF-8 sequence or one invalid byte); "[...]" / "[^...]" a bracket
// expression of characters and lo-hi ranges, "\" escaping inside; "\c"
// the byte c; any other byte itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"

inline constexpr std::string_view kPatternSyntaxError = "syntax error in pattern";

struct [[nodiscard]] ElementMatch {
  bool matched;
  Error error;  // kPatternSyntaxError for a malformed pattern part reached
};

// Matches the element pattern `pattern` against the whole of `name`.
// Errors are reported for every malformed segment that matching reaches.
ElementMatch MatchElement(std::string_view pattern, std::string_view name);

// True when `path` holds any of "*", "?", "[" or "\".
bool HasMeta(std::string_view path);

struct [[nodiscard]] SearchResult {
  std::vector<std::string> matches;  // empty when error is set
  Error error;
};

// Searches `pattern` over the file system: depth first, each directory's
// names in ascending byte order, through symbolic links. Directories that
// cannot be listed yield nothing. Fails with kPatternSyntaxError for a
// malformed pattern or one of 10001 elements or more from the first
// element with a metacharacter on.
SearchResult SearchPattern(std::string_view pattern);
