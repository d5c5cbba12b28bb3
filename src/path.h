// Purely textual path-name operations. No file is consulted; the pattern
// metacharacters and the backslash are ordinary characters here.
#pragma once

#include <string>
#include <string_view>

// The shortest path equivalent to `path` by purely lexical processing:
// runs of "/" become one, "." elements go, each ".." removes the element
// before it (a ".." that follows the root is dropped, leading ".." of a
// relative path stay), no trailing "/" but for "/" itself; "" becomes ".".
std::string CleanPath(std::string_view path);

// Joins `a` and `b` with "/" and cleans the result. Empty elements before
// the first non-empty one are dropped; when both are empty the result is "".
std::string JoinPath(std::string_view a, std::string_view b);

// Sets `joined` to JoinPath(a, b), reusing its storage; `a` and `b` must
// not view `joined` itself.
void JoinPathInto(std::string& joined, std::string_view a, std::string_view b);

// Everything before the last "/", cleaned: "." without a "/", "/" when the
// only "/" leads.
std::string DirPart(std::string_view path);

// The text after the last "/" once trailing "/" are removed; "." for the
// empty path and "/" for a path of slashes only.
std::string_view LastElement(std::string_view path);
