// File-name patterns: matching one element against a name, searching a
// whole pattern over the directory tree, and the syntax check of the
// plugin's include and exclude patterns (fnmatch(3)'s).
//
// Element syntax: "*" any run of bytes without "/"; "?" one character
// other than "/" (a UTF-8 sequence or one invalid byte); "[...]" / "[^...]"
// one character, decoded as UTF-8 (an invalid byte as U+FFFD), that falls
// within (with "^": outside) its one or more items, characters or lo-hi
// ranges, where "-" and "]" stand for themselves only after "\" and "\"
// makes any character stand for itself; "\c" the byte c; any other byte itself.
// Matching is exact and case-sensitive; a leading "." is not special.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "file.h"

inline constexpr std::string_view kPatternSyntaxError = "syntax error in pattern";

struct [[nodiscard]] ElementMatch {
  bool matched;
  Error error;  // kPatternSyntaxError for a malformed pattern part reached
};

// Matches the element pattern `pattern` against the whole of `name`.
// The pattern is read as segments, each a run of "*" and the terms up to
// the next "*" outside a bracket expression. Each segment takes the first
// position where its terms fit (the last one: where they also use up the
// name) and never gives it back; a segment without a fit ends matching,
// and the rest of the pattern is not read. A segment that matching
// reaches is read whole, so its syntax errors are reported whatever the
// name; matched is then false. Against the empty name this reports
// exactly the errors of the first segment. Allocates only to report an
// error.
ElementMatch MatchElement(std::string_view pattern, std::string_view name);

// True when `path` holds any of "*", "?", "[" or "\".
bool HasMeta(std::string_view path);

struct [[nodiscard]] SearchResult {
  std::vector<std::string> matches;  // empty when error is set
  Error error;
};

// Searches `pattern` over the file system: depth first, each directory's
// names in ascending byte order, through symbolic links. The directory part
// before the last "/" ("." without one, "/" for a leading one alone) is
// searched first when it holds a metacharacter, else listed as it is; each
// directory found is then listed with the last element as element pattern.
// Per listed directory there is one status query and, for a directory, one
// listing. Paths are the directory, "/" and the name (the name alone in
// ".", "/name" in "/"). Directories that cannot be queried or opened yield
// nothing; a listing that breaks off keeps the names read. At the last
// element the type of an entry is not looked at.
// Fails with kPatternSyntaxError, before listing anything, when the first
// segment of the pattern or of one of the directory parts searched is
// malformed, or when 10001 or more elements follow from the first element
// with a metacharacter on; and fails during a listing when an entry name
// reaches a malformed segment. Fails with the system's text when a status
// query, or the opening or reading of a directory, finds the process or
// the system out of descriptors or memory. A failure drops all matches. Levels are
// iterated, not recursed, and the pattern is never copied. With `keep`,
// the directories listed for the last element are kept open in it.
SearchResult SearchPattern(std::string_view pattern, ListedDirectories* keep = nullptr);

// Checks that `pattern` is a well-formed shell pattern: every "[" opens a
// bracket expression closed by its "]", every character class named in
// one is a POSIX class, and no "\" ends the pattern.
Error CheckPattern(std::string_view pattern);
