#include "pattern.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"

namespace {

using namespace std::string_literals;

struct MatchCase {
  std::string pattern;
  std::string name;
  bool matched;
  bool error;
};

// Shows bytes outside printable ASCII as \xNN so that traces stay legible.
std::string visible(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

void expectMatches(const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    SCOPED_TRACE("pattern [" + visible(c.pattern) + "] name [" + visible(c.name) + "]");
    const ElementMatch result = MatchElement(c.pattern, c.name);
    EXPECT_EQ(static_cast<bool>(result.error), c.error);
    if (c.error) {
      EXPECT_EQ(result.error.message, kPatternSyntaxError);
      EXPECT_FALSE(result.matched);
    } else {
      EXPECT_EQ(result.matched, c.matched);
    }
  }
}

constexpr bool kYes = true;
constexpr bool kNo = false;
constexpr bool kErr = true;
constexpr bool kOk = false;

TEST(MatchElement, LiteralsStarsAndQuestionMarks) {
  expectMatches({
      {"", "", kYes, kOk},
      {"", "a", kNo, kOk},
      {"abc", "abc", kYes, kOk},
      {"abc", "abd", kNo, kOk},
      {"abc", "ab", kNo, kOk},
      {"ab", "abc", kNo, kOk},
      {"abc", "ABC", kNo, kOk},
      {"a]b", "a]b", kYes, kOk},
      {"a-^!b", "a-^!b", kYes, kOk},
      {"*", "", kYes, kOk},
      {"*", "temp1_input", kYes, kOk},
      {"***", "x", kYes, kOk},
      {"a**b", "ab", kYes, kOk},
      {"hwmon*", "hwmon10", kYes, kOk},
      {"hwmon*", "hwmon", kYes, kOk},
      {"hwmon*", "hwmo", kNo, kOk},
      {"hwmon*", "xhwmon1", kNo, kOk},
      {"temp*", "temp1_crit_alarm", kYes, kOk},
      {"*_input", "temp1_input", kYes, kOk},
      {"*_input", "temp1_input2", kNo, kOk},
      {"*c", "abcc", kYes, kOk},
      {"a*b*c", "aXbYc", kYes, kOk},
      {"a*b*c", "abcbc", kYes, kOk},
      {"a*b*c", "abcb", kNo, kOk},
      {"*a*a", "aa", kYes, kOk},
      {"*a*a", "a", kNo, kOk},
      {"*ab", "aaab", kYes, kOk},
      {"?", "", kNo, kOk},
      {"?", "a", kYes, kOk},
      {"?", "ab", kNo, kOk},
      {"a?c", "abc", kYes, kOk},
      {"???", "ab", kNo, kOk},
      // A leading "." is an ordinary byte.
      {"*", ".hidden", kYes, kOk},
      {"?hidden", ".hidden", kYes, kOk},
      {"*n", ".n", kYes, kOk},
      {".*", ".x", kYes, kOk},
      // Neither "*" nor "?" takes a "/"; a literal "/" takes itself.
      {"*", "a/b", kNo, kOk},
      {"*b", "a/b", kNo, kOk},
      {"a*", "a/", kNo, kOk},
      {"?", "/", kNo, kOk},
      {"a/b", "a/b", kYes, kOk},
      {"a*/b", "ax/b", kYes, kOk},
  });
}

TEST(MatchElement, QuestionMarkTakesOneUtf8CharacterOrOneInvalidByte) {
  expectMatches({
      {"?", "\xc3\xa9", kYes, kOk},                // é, two bytes
      {"??", "\xc3\xa9", kNo, kOk},
      {"?", "\xe2\x82\xac", kYes, kOk},            // €, three bytes
      {"?", "\xf0\x9f\x94\xa5", kYes, kOk},        // four bytes
      {"?", "\xff", kYes, kOk},
      {"?", "\xc3", kYes, kOk},                    // cut short: one byte
      {"?", "\xe2\x82", kNo, kOk},                 // a cut sequence is two characters
      {"??", "\xe2\x82", kYes, kOk},
      {"??", "\xc0\xaf", kYes, kOk},               // overlong: two invalid bytes
      {"?", "\xed\xa0\x80", kNo, kOk},             // a surrogate is three invalid bytes
      {"???", "\xed\xa0\x80", kYes, kOk},
      {"t?mp", "t\xc3\xa9mp", kYes, kOk},
      {"*\xa9", "\xc3\xa9", kYes, kOk},            // "*" steps by bytes
      {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", kYes, kOk},
  });
}

TEST(MatchElement, BracketExpressions) {
  expectMatches({
      {"[abc]", "b", kYes, kOk},
      {"[abc]", "d", kNo, kOk},
      {"[abc]", "", kNo, kOk},
      {"[abc]", "ab", kNo, kOk},
      {"[a]b", "ab", kYes, kOk},
      {"[a]]", "a]", kYes, kOk},
      {"[a-c]", "a", kYes, kOk},
      {"[a-c]", "c", kYes, kOk},
      {"[a-c]", "d", kNo, kOk},
      {"[a-cx-z]", "y", kYes, kOk},
      {"[a-cx-z]", "m", kNo, kOk},
      {"[c-a]", "b", kNo, kOk},
      {"[c-a]", "c", kNo, kOk},
      {"[a-a]", "a", kYes, kOk},
      {"[^a-c]", "d", kYes, kOk},
      {"[^a-c]", "b", kNo, kOk},
      {"[^a]", "", kNo, kOk},
      {"[^c-a]", "b", kYes, kOk},
      {"[!a]", "!", kYes, kOk},
      {"[!a]", "b", kNo, kOk},
      {"[a^]", "^", kYes, kOk},
      {"[a-*]*", "a", kNo, kOk},  // a "*" inside does not end the segment
      {"[*-a]*", "a", kYes, kOk},
      {"[*]", "*", kYes, kOk},
      {"[*]", "x", kNo, kOk},
      {"a[*]b", "a*b", kYes, kOk},
      {"[?]", "x", kNo, kOk},
      {"[[]", "[", kYes, kOk},
      {"[/]", "/", kYes, kOk},
      // Escapes inside.
      {"[\\]]", "]", kYes, kOk},
      {"[\\-]", "-", kYes, kOk},
      {"[a\\-z]", "-", kYes, kOk},
      {"[a\\-z]", "b", kNo, kOk},
      {"[\\\\]", "\\", kYes, kOk},
      {"[\\a]", "a", kYes, kOk},
      {"[\\^a]", "^", kYes, kOk},
      {"[\\a-\\c]", "b", kYes, kOk},
      {"[^\\]]", "]", kNo, kOk},
      // Characters are decoded as UTF-8, in the name and in the expression.
      {"[\xc3\xa9]", "\xc3\xa9", kYes, kOk},
      {"[\xc3\xa9]", "e", kNo, kOk},
      {"[\xc3\xa9]", "\xc3", kNo, kOk},
      {"[\xc3\xa0-\xc3\xbc]", "\xc3\xa9", kYes, kOk},   // à-ü holds é
      {"[\xc3\xa0-\xc3\xbc]", "\xc3\xbd", kNo, kOk},
      {"[a-\xf4\x8f\xbf\xbf]", "\xf0\x9f\x94\xa5", kYes, kOk},
      {"[^\xc3\xa9]", "\xc3\xa9", kNo, kOk},
      {"[^a]", "\xc3\xa9", kYes, kOk},
      {"[^a]?", "\xc3\xa9", kNo, kOk},
      {"[\\\xc3\xa9]", "\xc3\xa9", kYes, kOk},
      // A byte that is not valid UTF-8 reads as U+FFFD.
      {"[\xef\xbf\xbd]", "\xff", kYes, kOk},
      {"[\xef\xbf\xbd]", "\xef\xbf\xbd", kYes, kOk},
      {"[\xef\xbf\xbd]x", "\xc3x", kYes, kOk},
      {"[^\xef\xbf\xbd]", "\xff", kNo, kOk},
      {"[^a]", "\xff", kYes, kOk},
      {"[\xef\xbf\xbc-\xef\xbf\xbe]", "\x80", kYes, kOk},
  });
}

TEST(MatchElement, EscapesOutsideBrackets) {
  expectMatches({
      {"\\*", "*", kYes, kOk},
      {"\\*", "a", kNo, kOk},
      {"\\?", "?", kYes, kOk},
      {"\\?", "a", kNo, kOk},
      {"\\[", "[", kYes, kOk},
      {"\\[1]", "[1]", kYes, kOk},
      {"a\\[1]", "a1", kNo, kOk},
      {"\\a", "a", kYes, kOk},
      {"\\\\", "\\", kYes, kOk},
      {"\\]", "]", kYes, kOk},
      {"a\\*", "a*", kYes, kOk},  // the escaped "*" does not end a segment
      {"a\\*", "ab", kNo, kOk},
      {"*\\*", "ab*", kYes, kOk},
      {"*\\*", "ab", kNo, kOk},
      // The escape takes one byte; the rest of a character stands for itself.
      {"\\\xc3\xa9", "\xc3\xa9", kYes, kOk},
      {"\\\xff", "\xff", kYes, kOk},
  });
}

// Every later segment begins with "*", which may skip ahead freely, so
// taking the first fitting position only shows where a character can end
// at different bytes: from its lead byte "?" takes the whole of the euro
// sign E2 82 AC, from its second byte only that invalid byte. Trying the
// later start would leave AC for the last segment; the first start, which
// is kept, leaves nothing.
TEST(MatchElement, FirstFittingPositionIsNeverRevisited) {
  expectMatches({
      {"*?*\xac", "\xe2\x82\xac", kNo, kOk},
      {"*[^a]*\xac", "\xe2\x82\xac", kNo, kOk},
      {"x*?*\xac", "x\xe2\x82\xac", kNo, kOk},
      // With one byte more after it the same choice succeeds.
      {"*?*\xac", "\xe2\x82\xac\xac", kYes, kOk},
      // The last segment is tried on until it uses up the name exactly.
      {"*?\xac", "\xe2\x82\xac", kYes, kOk},
      {"*a", "aaa", kYes, kOk},
      {"*ab*", "aab", kYes, kOk},
  });
}

TEST(MatchElement, SyntaxErrorsWithoutStarBefore) {
  expectMatches({
      // A backslash that ends its segment.
      {"\\", "", kNo, kErr},
      {"\\", "x", kNo, kErr},
      {"a\\", "a", kNo, kErr},
      {"a\\", "zzz", kNo, kErr},
      // An expression cut by the end of the segment.
      {"[", "", kNo, kErr},
      {"[", "[", kNo, kErr},
      {"[^", "x", kNo, kErr},
      {"[a", "a", kNo, kErr},
      {"[a-", "a", kNo, kErr},
      {"[a-b", "a", kNo, kErr},
      {"[\\", "x", kNo, kErr},
      {"[a\\", "a", kNo, kErr},
      {"[\\]", "]", kNo, kErr},
      {"[a*", "a", kNo, kErr},  // the "*" is inside and the last byte
      {"[a*b", "a", kNo, kErr},
      // No items.
      {"[]", "", kNo, kErr},
      {"[]", "]", kNo, kErr},
      {"[^]", "x", kNo, kErr},
      {"[]a]", "a", kNo, kErr},
      {"[^]a]", "b", kNo, kErr},
      // An unescaped "-" or "]" where a character is expected.
      {"[-a]", "-", kNo, kErr},
      {"[a-]", "a", kNo, kErr},
      {"[a-]]", "a", kNo, kErr},
      {"[a--]", "a", kNo, kErr},
      {"[a-b-c]", "a", kNo, kErr},
      {"[^-]", "a", kNo, kErr},
      // A byte that is not valid UTF-8 inside.
      {"[\xff]", "\xff", kNo, kErr},
      {"[a-\xff]", "a", kNo, kErr},
      {"[\\\xff]", "\xff", kNo, kErr},
      {"[\xc3]", "\xc3", kNo, kErr},
      {"[\xe2\x82]", "x", kNo, kErr},
      // Every term of a reached segment is read, even after a failed one.
      {"a[", "b", kNo, kErr},
      {"abc[a-]", "xyz", kNo, kErr},
      {"?\\", "", kNo, kErr},
      {"[x][", "y", kNo, kErr},
  });
}

TEST(MatchElement, SyntaxErrorsAfterStarOnlyWhenReached) {
  expectMatches({
      // The first segment is always reached, also when it begins with "*".
      {"*[", "", kNo, kErr},
      {"*[", "x", kNo, kErr},
      {"*a\\", "b", kNo, kErr},
      {"**[]", "abc", kNo, kErr},
      // A later segment is reached only once the earlier ones fit.
      {"a*[", "b", kNo, kOk},
      {"a*[", "", kNo, kOk},
      {"a*[", "a", kNo, kErr},
      {"a*[", "abc", kNo, kErr},
      {"a*\\", "b", kNo, kOk},
      {"a*\\", "a", kNo, kErr},
      {"a[b]*[", "ac", kNo, kOk},
      {"a[b]*[", "ab", kNo, kErr},
      {"a*b*[]", "ax", kNo, kOk},
      {"a*b*[]", "axb", kNo, kErr},
      {"a*b*[]", "ab", kNo, kErr},
      {"x*b*[a-]", "xa", kNo, kOk},
      {"x*b*[a-]", "xab", kNo, kErr},
      // Past a segment with no fit nothing is read, not even a third one.
      {"a*b*[", "a", kNo, kOk},
      {"a*b*c*[", "abx", kNo, kOk},
      {"a*b*c*[", "abxc", kNo, kErr},
      // A trailing "*" ends matching before any later fault could follow.
      {"a*", "a", kYes, kOk},
  });
}

TEST(HasMeta, FindsTheFourMetacharacters) {
  EXPECT_FALSE(HasMeta(""));
  EXPECT_FALSE(HasMeta("/sys/class/hwmon"));
  EXPECT_FALSE(HasMeta("a]b-c^!{x}"));
  EXPECT_TRUE(HasMeta("a*"));
  EXPECT_TRUE(HasMeta("a?"));
  EXPECT_TRUE(HasMeta("a[1"));
  EXPECT_TRUE(HasMeta("a\\b"));
}

// ---------------------------------------------------------------------------
// The search over built trees.

// Switches the working directory for one test and back.
struct WorkingDirectory {
  explicit WorkingDirectory(const std::string& dir) {
    char buffer[PATH_MAX];
    EXPECT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    saved = buffer;
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~WorkingDirectory() { EXPECT_EQ(::chdir(saved.c_str()), 0); }
  std::string saved;
};

std::vector<std::string> withRoot(const std::string& root,
                                  const std::vector<std::string>& relative) {
  std::vector<std::string> out;
  for (const std::string& path : relative) out.push_back(root + "/" + path);
  return out;
}

struct SearchCase {
  std::string pattern;                // below the tree's root
  std::vector<std::string> expected;  // below the tree's root, in order
};

void expectSearches(const TempTree& tree, const std::vector<SearchCase>& cases) {
  for (const SearchCase& c : cases) {
    SCOPED_TRACE("pattern [" + visible(c.pattern) + "]");
    const SearchResult result = SearchPattern(tree.Path(c.pattern));
    EXPECT_FALSE(result.error) << result.error.message;
    EXPECT_EQ(result.matches, withRoot(tree.root, c.expected));
  }
}

// A hwmon-like tree: device directories, directly and through links, with
// the odd entries that a search must step over.
void buildDeviceTree(const TempTree& tree) {
  for (const char* name : {"temp1_input", "temp10_input", "temp1_", "temp1_alarm", "temp1_crit",
                           "tempz", "temp\xc3\xa9", "name"}) {
    tree.File("base/hwmon1/"s + name, "1\n");
  }
  tree.File("base/hwmon10/temp2_input", "2\n");
  tree.File("devices/dev2/temp3_input", "3\n");
  tree.Symlink("devices/dev2/temp9_input", "missing");
  tree.Symlink("base/hwmon2", "../devices/dev2");
  tree.File("base/.hwmon3/temp1_input", "4\n");
  tree.Symlink("base/hwmon4", "hwmon4");  // a loop: its status cannot be had
  tree.Symlink("base/hwmon5", "missing");
  tree.File("devices/file", "");
  tree.Symlink("base/hwmon7", "../devices/file");
  tree.File("base/hwmon9", "");
  tree.Symlink("link", "base");
}

TEST(SearchPattern, ByteOrderLinksAndSkippedEntries) {
  TempTree tree;
  buildDeviceTree(tree);
  expectSearches(tree, {
      {"base/hwmon*/temp*",
       {"base/hwmon1/temp10_input", "base/hwmon1/temp1_", "base/hwmon1/temp1_alarm",
        "base/hwmon1/temp1_crit", "base/hwmon1/temp1_input", "base/hwmon1/tempz",
        "base/hwmon1/temp\xc3\xa9", "base/hwmon10/temp2_input", "base/hwmon2/temp3_input",
        "base/hwmon2/temp9_input"}},
      // Through a linked base directory; a literal directory part.
      {"link/hwmon1*/temp1_i*", {"link/hwmon1/temp1_input"}},
      {"link/hwmon2/temp*", {"link/hwmon2/temp3_input", "link/hwmon2/temp9_input"}},
      // At the last element the type does not count: files, loops and
      // dangling links match.
      {"base/hwmon[1-9]",
       {"base/hwmon1", "base/hwmon2", "base/hwmon4", "base/hwmon5", "base/hwmon7",
        "base/hwmon9"}},
      // "*" and "?" take a leading ".".
      {"base/*/temp1_input", {"base/.hwmon3/temp1_input", "base/hwmon1/temp1_input"}},
      {"base/?hwmon3/t*", {"base/.hwmon3/temp1_input"}},
      {"base/hwmon1/temp?", {"base/hwmon1/tempz", "base/hwmon1/temp\xc3\xa9"}},
      // A regular file, a missing entry, a link to a file and a loop as
      // directory parts give nothing.
      {"base/hwmon9/*", {}},
      {"base/hwmon[79]/*", {}},
      {"base/hwmon4/*", {}},
      {"base/hwmon5/*", {}},
      {"missing/*", {}},
      {"missing/*/temp*", {}},
  });
}

TEST(SearchPattern, MetacharactersInDirectoryParts) {
  TempTree tree;
  tree.File("a1/t1", "");
  tree.File("a[1]/t2", "");
  tree.File("b*/t3", "");
  tree.File("bx/t4", "");
  expectSearches(tree, {
      {"a[1]/t*", {"a1/t1"}},
      {"a\\[1]/t*", {"a[1]/t2"}},
      {"a?/t*", {"a1/t1"}},
      {"a*/t*", {"a1/t1", "a[1]/t2"}},
      {"b\\*/t*", {"b*/t3"}},
      {"b*/t*", {"b*/t3", "bx/t4"}},
  });
}

TEST(SearchPattern, JoinsNamesToDotAndRoot) {
  TempTree tree;
  tree.File("hwmon0/temp1_input", "");
  tree.File("hwmon0/temp2_input", "");
  tree.File("sub/x", "");
  {
    const WorkingDirectory cwd(tree.root);
    const SearchResult result = SearchPattern("hwmon*/temp*");
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.matches,
              (std::vector<std::string>{"hwmon0/temp1_input", "hwmon0/temp2_input"}));
    EXPECT_EQ(SearchPattern("*").matches, (std::vector<std::string>{"hwmon0", "sub"}));
  }
  {
    const WorkingDirectory cwd(tree.Path("sub"));
    EXPECT_EQ(SearchPattern("../hwmon*/temp1*").matches,
              (std::vector<std::string>{"../hwmon0/temp1_input"}));
    EXPECT_EQ(SearchPattern("?").matches, (std::vector<std::string>{"x"}));
  }
  if (RunsUnderEmulator()) {
    GTEST_SKIP() << "qemu-user -L lists its sysroot in place of the directory /";
  }
  // The directory "/" gives "/name": reach the tree with a "?" in place of
  // the first byte of its path's first element.
  ASSERT_GE(tree.root.size(), 2u);
  ASSERT_EQ(tree.root[0], '/');
  const std::string pattern = "/?" + tree.root.substr(2) + "/hwmon*/temp1*";
  const SearchResult result = SearchPattern(pattern);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.matches, (std::vector<std::string>{tree.Path("hwmon0/temp1_input")}));
}

// Drops the effective user id to an unprivileged one for a while, so that
// permission bits bind also when the tests run as root.
struct Unprivileged {
  Unprivileged() {
    if (::geteuid() == 0) dropped = ::seteuid(65534) == 0;
  }
  ~Unprivileged() {
    if (dropped) {
      EXPECT_EQ(::seteuid(0), 0);
    }
  }
  bool dropped = false;
};

TEST(SearchPattern, UnreadableDirectoryYieldsNothing) {
  TempTree tree;
  tree.File("hwmon1/temp1_input", "");
  tree.File("hwmon2/temp1_input", "");
  tree.File("hwmon3/temp1_input", "");
  ASSERT_TRUE(tree.ChmodRoot(0755));
  ASSERT_TRUE(tree.Chmod(tree.Path("hwmon2"), 0));
  std::vector<std::string> matches;
  {
    const Unprivileged user;
    if (::geteuid() == 0) GTEST_SKIP() << "cannot drop root privileges here";
    const SearchResult result = SearchPattern(tree.Path("hwmon*/temp*"));
    EXPECT_FALSE(result.error);
    matches = result.matches;
  }
  EXPECT_EQ(matches, withRoot(tree.root, {"hwmon1/temp1_input", "hwmon3/temp1_input"}));
  // The unreadable directory itself still matches as a last element.
  const Unprivileged user;
  EXPECT_EQ(SearchPattern(tree.Path("hwmon[2]")).matches,
            withRoot(tree.root, {"hwmon2"}));
}

// Faults that no "*" precedes fail the search whatever the tree holds,
// before any directory is listed; so does a fault in a directory part.
TEST(SearchPattern, SyntaxErrorsCheckedAtEveryLevel) {
  TempTree tree;
  tree.File("a/hwmon0/temp1_input", "");
  tree.File("a[b/hwmon0/temp1_input", "");
  tree.File("x\\/hwmon0/temp1_input", "");
  for (const std::string& base : {tree.root, tree.Path("missing")}) {
    for (const char* rest : {
             "/a[b/hwmon*/temp*",     // a "[" that no "]" follows
             "/x\\/hwmon*/temp*",     // a directory part ending in "\"
             "/[a/b]/hwmon*/temp*",   // an expression cut by "/"
             "/a?/b[/c*",             // a first segment over three elements
             "/?/x\\/y/z*",           // a fault two levels down
         }) {
      SCOPED_TRACE(base + rest);
      const SearchResult result = SearchPattern(base + rest);
      EXPECT_EQ(result.error.message, kPatternSyntaxError);
      EXPECT_TRUE(result.matches.empty());
    }
  }
}

TEST(SearchPattern, MalformedLastElementFailsWithNoEntryToMatch) {
  // The first segment is checked before anything is listed, so a malformed
  // last element fails even where no entry would ever be matched with it.
  TempTree tree;
  tree.Dir("empty");
  for (const std::string& dir : {tree.Path("empty"), tree.Path("missing")}) {
    for (const char* element : {"[", "a\\", "[a", "[]", "[^]", "x[b-"}) {
      SCOPED_TRACE(dir + "/" + element);
      const SearchResult result = SearchPattern(dir + "/" + element);
      EXPECT_EQ(result.error.message, kPatternSyntaxError);
      EXPECT_TRUE(result.matches.empty());
    }
  }
}

TEST(SearchPattern, SyntaxErrorAfterStarOnlyWhenAnEntryReachesIt) {
  struct Case {
    std::vector<std::string> files;
    std::string pattern;
    bool error;
  };
  const std::vector<Case> cases = {
      // In the last element.
      {{"e/x"}, "d*[", false},
      {{"e/x", "dx/x"}, "d*[", true},
      {{}, "*/x*[", false},
      {{"a/y"}, "*/x*[", false},
      // The deeper level has matched a/ and b/; the listing of b/ fails and
      // the whole search with it.
      {{"a/y", "b/xb"}, "*/x*[", true},
      // In a directory part.
      {{"e/x"}, "d*[/*", false},
      {{"dx/x"}, "d*[/*", true},
      {{"dy/x"}, "d*x*[]/*", false},
      {{"dxx/x"}, "d*x*[]/*", true},
      {{"dx/x"}, "d*x*[]/*", true},  // reached with nothing of the name left
  };
  for (const Case& c : cases) {
    TempTree tree;
    for (const std::string& file : c.files) tree.File(file, "");
    SCOPED_TRACE(c.pattern + " over " + std::to_string(c.files.size()) + " files");
    const SearchResult result = SearchPattern(tree.Path(c.pattern));
    EXPECT_EQ(static_cast<bool>(result.error), c.error);
    if (c.error) {
      EXPECT_EQ(result.error.message, kPatternSyntaxError);
      EXPECT_TRUE(result.matches.empty());
    }
  }
}

// `prefix`, then `elements` elements: `first`, and `element` for the rest.
std::string longPattern(const std::string& prefix, std::size_t elements, std::string_view first,
                        std::string_view element) {
  std::string pattern = prefix + "/" + std::string(first);
  for (std::size_t i = 1; i < elements; ++i) {
    pattern += '/';
    pattern += element;
  }
  return pattern;
}

TEST(SearchPattern, ElementLimitFromFirstMetacharacter) {
  TempTree tree;
  // A loop, so that a long pattern goes deep until the path grows too long.
  tree.Dir("loop");
  tree.Symlink("loop/s", ".");
  struct Case {
    std::string prefix;  // literal elements, which do not count
    std::size_t elements;
    std::string_view first;
    std::string_view element;
    bool error;
  };
  const std::string deepPrefix = tree.Path("loop/s/s/s/s/s/s/s/s");
  for (const Case& c : std::vector<Case>{{tree.root, 9998, "l*", "s", false},
                                         {tree.root, 10000, "l*", "s", false},
                                         {tree.root, 10000, "?", "?", false},
                                         {deepPrefix, 10000, "?", "s", false},
                                         {tree.root, 10001, "l*", "s", true},
                                         {tree.root, 10001, "?", "?", true},
                                         {tree.root, 10001, "*", "*", true},
                                         {deepPrefix, 10001, "?", "s", true},
                                         {tree.root, 30000, "?", "s", true}}) {
    SCOPED_TRACE(std::to_string(c.elements) + " elements: " + std::string(c.first) + " then " +
                 std::string(c.element) + " after " + c.prefix);
    const std::string pattern = longPattern(c.prefix, c.elements, c.first, c.element);
    const SearchResult result = SearchPattern(pattern);
    EXPECT_EQ(static_cast<bool>(result.error), c.error);
    EXPECT_TRUE(result.matches.empty());
  }
}

// Each level lists the paths that the level below found, however deep;
// paths that grow too long to be queried end the descent quietly.
TEST(SearchPattern, DescendsThroughLinkLoops) {
  TempTree tree;
  tree.Dir("loop");
  tree.Symlink("loop/s", ".");
  expectSearches(tree, {{"loop/s/?/?/s*", {"loop/s/s/s/s"}},
                        {"loop/?/[s]/s/s*", {"loop/s/s/s/s"}}});
  std::string deep = tree.Path("loop");
  for (int i = 0; i < 3000; ++i) deep += "/s*";
  const SearchResult result = SearchPattern(deep);
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(result.matches.empty());
}

}  // namespace
