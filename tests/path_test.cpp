/*
 * Tests the path helpers, treating "/" as the only separator and every other byte, backslashes and
 * glob characters included, as ordinary. CleanPath is checked against a table and for idempotence.
 * It is also checked against a stack-based reference over every short text built from "a", "." and
 * "/". JoinPath and JoinPathInto share one table; the JoinPathInto check writes into a buffer that
 * already holds text. DirPart and LastElement have their own tables of expected results.
 */
#include "path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Both views point at string literals, so the table needs no storage of its own.
struct PathCase {
  std::string_view input;
  std::string_view want;
};

TEST(CleanPath, Table) {
  // A row such as "[a/../b]" gives "b]" because "[a" is just a name that the following ".."
  // removes.
  const PathCase cases[] = {
      // Spellings of the default base directory.
      {"/sys/class/hwmon", "/sys/class/hwmon"},
      {"/sys/class/hwmon/", "/sys/class/hwmon"},
      {"/sys/class//hwmon", "/sys/class/hwmon"},
      {"/sys/class/./hwmon", "/sys/class/hwmon"},
      {"/sys/class/hwmon/hwmon0/..", "/sys/class/hwmon"},
      {"//sys///class/hwmon//", "/sys/class/hwmon"},
      // Empty, current directory and root.
      {"", "."},
      {".", "."},
      {"./", "."},
      {"./.", "."},
      {"/", "/"},
      {"//", "/"},
      {"/.", "/"},
      // ".." takes the element before it; above the root there is nothing.
      {"/..", "/"},
      {"/../..", "/"},
      {"/../a", "/a"},
      {"a/..", "."},
      {"a/b/..", "a"},
      {"a/b/../..", "."},
      {"a/./b/../c/", "a/c"},
      // Leading ".." of a relative path stay.
      {"..", ".."},
      {"../x", "../x"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"a/b/../../../c", "../c"},
      {"../a/..", ".."},
      {"../a/../..", "../.."},
      // Names that only look like "." or "..".
      {"a/.../b", "a/.../b"},
      {"a/..b/.c", "a/..b/.c"},
      {"a/b../c.", "a/b../c."},
      // Metacharacters and backslashes are ordinary bytes.
      {"a[1]/*/?/", "a[1]/*/?"},
      {"x/a\\/..", "x"},
      {"a/\\../b", "a/\\../b"},
      {"a\\//b", "a\\/b"},
      {"[a/..]", "[a/..]"},
      {"[a/../b]", "b]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "CleanPath(\"" << c.input << "\")");
    EXPECT_EQ(CleanPath(c.input), c.want);
  }
}

// Applying CleanPath to its own output must change nothing, including outputs like ".." and "."
// that come from empty or over-climbing inputs.
TEST(CleanPath, IsIdempotent) {
  const std::string_view inputs[] = {"", "/..", "a/../..", "../x/./y/", "//a//b//",
                                     "x/a\\/..", "a/b/../../../c"};
  for (const auto input : inputs) {
    SCOPED_TRACE(::testing::Message() << "CleanPath(\"" << input << "\")");
    const std::string once = CleanPath(input);
    EXPECT_EQ(CleanPath(once), once);
  }
}

// Cleaning done the plain way: split at "/", keep a stack of elements.
std::string referenceClean(std::string_view path) {
  // A leading slash keeps the result absolute and makes ".." at the root vanish instead of being
  // kept.
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> stack;
  while (!path.empty()) {
    // Splits off one element; with no slash left the rest becomes empty, so "a/" yields "a" then
    // ends, and "//" yields empty elements that are skipped.
    const std::size_t slash = path.find('/');
    const std::string_view element = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // ".." cancels the previous real name; with nothing to cancel, or only ".." before it, a
      // rooted path drops it and a relative path keeps it, so "a/../.." gives "..".
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    stack.push_back(element);
  }
  // Rebuilds with single slashes; a rooted empty stack leaves "/", and a relative empty one
  // becomes "." at the return.
  std::string cleaned = rooted ? "/" : "";
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += stack[i];
  }
  return cleaned.empty() ? "." : cleaned;
}

TEST(CleanPath, EveryShortPathAgreesWithTheStackReference) {
  // All 9,841 texts of up to 8 bytes over "a", "." and "/": every way for
  // a path to be clean already or not.
  std::vector<std::string> texts{""};
  // Each round appends each of the three bytes to every text of the previous length, found between
  // begin and end; 1 + 3 + 9 + ... + 3^8 = 9841 texts.
  for (std::size_t begin = 0, length = 0; length < 8; ++length) {
    const std::size_t end = texts.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (const char c : {'a', '.', '/'}) texts.push_back(texts[i] + c);
    }
    begin = end;
  }
  ASSERT_EQ(texts.size(), 9841u);
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::Message() << "CleanPath(\"" << text << "\")");
    // ASSERT stops at the first disagreement so one fault does not report thousands of failures.
    ASSERT_EQ(CleanPath(text), referenceClean(text));
  }
}

struct JoinCase {
  std::string_view a;
  std::string_view b;
  std::string_view want;
};

TEST(JoinPath, Table) {
  // The result is cleaned, a leading slash on the second element does not make it absolute, and
  // two empty elements give "" rather than ".".
  const JoinCase cases[] = {
      // The scan's pattern for various base paths.
      {"/sys/class/hwmon", "hwmon*/temp*", "/sys/class/hwmon/hwmon*/temp*"},
      {"/sys/class/hwmon/", "hwmon*/temp*", "/sys/class/hwmon/hwmon*/temp*"},
      {"/sys/class//hwmon", "hwmon*/temp*", "/sys/class/hwmon/hwmon*/temp*"},
      {"/sys/class/./hwmon", "hwmon*/temp*", "/sys/class/hwmon/hwmon*/temp*"},
      {"/sys/class/hwmon/hwmon0/..", "hwmon*/temp*", "/sys/class/hwmon/hwmon*/temp*"},
      {"", "hwmon*/temp*", "hwmon*/temp*"},
      {".", "hwmon*/temp*", "hwmon*/temp*"},
      {"/", "hwmon*/temp*", "/hwmon*/temp*"},
      {"../x", "hwmon*/temp*", "../x/hwmon*/temp*"},
      {"a[1]\\", "hwmon*/temp*", "a[1]\\/hwmon*/temp*"},
      // The files of one device directory.
      {"/sys/class/hwmon/hwmon3", "name", "/sys/class/hwmon/hwmon3/name"},
      {"hwmon3", "temp1_label", "hwmon3/temp1_label"},
      // Empty elements.
      {"", "", ""},
      {"a", "", "a"},
      {"", "b/", "b"},
      {"", "/b", "/b"},
      {"", ".", "."},
      {"/", "", "/"},
      // The second element is not taken as absolute, and ".." reaches back.
      {"/x", "/y", "/x/y"},
      {"a/", "/b", "a/b"},
      {"a", "..", "."},
      {"a", "../..", ".."},
      {"/", "..", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "JoinPath(\"" << c.a << "\", \"" << c.b << "\")");
    EXPECT_EQ(JoinPath(c.a, c.b), c.want);
    // Into a buffer that already holds a path, as the scan reuses them.
    std::string joined = "/stale/contents";
    JoinPathInto(joined, c.a, c.b);
    EXPECT_EQ(joined, c.want);
  }
}

TEST(DirPart, Table) {
  // DirPart keeps the text before the last slash and cleans it, so "a/b/" gives "a/b" and
  // "a/../b/c" gives "b".
  const PathCase cases[] = {
      {"/sys/class/hwmon/hwmon3/temp1_input", "/sys/class/hwmon/hwmon3"},
      {"hwmon3/temp1_input", "hwmon3"},
      {"temp1_input", "."},
      {"", "."},
      {"/temp1_input", "/"},
      {"/", "/"},
      {"//a", "/"},
      {"a//b", "a"},
      {"a/b/", "a/b"},
      {"./a/./b", "a"},
      {"a/../b/c", "b"},
      {"../a", ".."},
      {"a/*/b", "a/*"},
      {"a\\/b", "a\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "DirPart(\"" << c.input << "\")");
    EXPECT_EQ(DirPart(c.input), c.want);
  }
}

TEST(LastElement, Table) {
  // LastElement drops trailing slashes and takes what follows the last remaining slash; empty
  // input gives "." and all slashes give "/".
  const PathCase cases[] = {
      {"/sys/class/hwmon/hwmon3/temp1_input", "temp1_input"},
      {"temp1_input", "temp1_input"},
      {"/temp1", "temp1"},
      {"a/b/", "b"},
      {"a/b//", "b"},
      {"", "."},
      {"/", "/"},
      {"///", "/"},
      // Textual only: "." and ".." are not resolved.
      {"a/.", "."},
      {"a/..", ".."},
      {"a/*", "*"},
      {"a\\/b", "b"},
      {"a/b\\", "b\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "LastElement(\"" << c.input << "\")");
    EXPECT_EQ(LastElement(c.input), c.want);
  }
}

}  // namespace
