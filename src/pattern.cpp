#include "pattern.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "file.h"
#include "text.h"

namespace {

constexpr std::string_view kMetaChars = "*?[\\";

// The search depth at which a pattern is given up as too long.
constexpr std::size_t kMaxLevels = 10000;

ElementMatch syntaxError() { return {false, Error{std::string(kPatternSyntaxError)}}; }

// One segment of an element pattern: a run of "*" and the terms after it,
// up to the next "*" outside a bracket expression.
struct Segment {
  bool star;               // the run of "*" was not empty
  std::string_view terms;  // may be empty only at the end of the pattern
};

// Takes the leading segment off `pattern`.
Segment takeSegment(std::string_view& pattern) {
  std::size_t i = 0;
  while (i < pattern.size() && pattern[i] == '*') ++i;
  const std::size_t termsStart = i;
  // Only a rough bracket state: enough to tell which "*" ends the segment.
  // Whether the brackets are well-formed is for stepTerm to say.
  bool inBracket = false;
  for (; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      inBracket = true;
    } else if (c == ']') {
      inBracket = false;
    } else if (c == '*' && !inBracket) {
      break;
    }
  }
  const Segment segment{termsStart > 0, pattern.substr(termsStart, i - termsStart)};
  pattern.remove_prefix(i);
  return segment;
}

struct ClassChar {
  char32_t rune;
  bool error;
};

// Reads the character of a bracket expression that starts at terms[pos]
// and moves `pos` past it.
ClassChar readClassChar(std::string_view terms, std::size_t& pos) {
  if (pos == terms.size() || terms[pos] == '-' || terms[pos] == ']') return {0, true};
  if (terms[pos] == '\\') {
    ++pos;
    if (pos == terms.size()) return {0, true};
  }
  const DecodedRune decoded = DecodeUtf8(terms.substr(pos));
  pos += decoded.size;
  const bool invalidByte = decoded.rune == kReplacementChar && decoded.size == 1;
  // A character that ends the segment leaves its expression unclosed.
  return {decoded.rune, invalidByte || pos == terms.size()};
}

// Reads the term that starts at terms[p] and moves `p` past it; unless
// `failed` is set, also matches it against the text at text[t], moving `t`
// past what it took and setting `failed` when it does not fit. False when
// the term is malformed.
bool stepTerm(std::string_view terms, std::size_t& p, std::string_view text, std::size_t& t,
              bool& failed) {
  if (t == text.size()) failed = true;
  switch (terms[p]) {
    case '[': {
      ++p;
      char32_t rune = 0;
      if (!failed) {
        const DecodedRune decoded = DecodeUtf8(text.substr(t));
        rune = decoded.rune;
        t += decoded.size;
      }
      const bool negated = p < terms.size() && terms[p] == '^';
      if (negated) ++p;
      bool inItem = false;
      for (std::size_t items = 0;; ++items) {
        if (items > 0 && p < terms.size() && terms[p] == ']') {
          ++p;
          break;
        }
        const ClassChar lo = readClassChar(terms, p);
        if (lo.error) return false;
        ClassChar hi = lo;
        // readClassChar has made sure that something follows.
        if (terms[p] == '-') {
          ++p;
          hi = readClassChar(terms, p);
          if (hi.error) return false;
        }
        if (lo.rune <= rune && rune <= hi.rune) inItem = true;
      }
      if (inItem == negated) failed = true;
      return true;
    }
    case '?':
      ++p;
      if (!failed) {
        if (text[t] == '/') failed = true;
        t += DecodeUtf8(text.substr(t)).size;
      }
      return true;
    case '\\':
      ++p;
      if (p == terms.size()) return false;
      [[fallthrough]];
    default:
      if (!failed) {
        if (text[t] != terms[p]) failed = true;
        ++t;
      }
      ++p;
      return true;
  }
}

struct Attempt {
  bool fits;
  bool error;
  std::size_t taken;  // bytes of the text that the terms took, when they fit
};

// Tries the terms of one segment at the start of `text`. All terms are read
// even after one has failed to fit, so that a malformed term is reported
// whatever the text.
Attempt tryTerms(std::string_view terms, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  bool failed = false;
  while (p < terms.size()) {
    if (!stepTerm(terms, p, text, t, failed)) return {false, true, 0};
  }
  if (failed) return {false, false, 0};
  return {true, false, t};
}

// The first segment of `pattern`, which must be well-formed: where it ends
// and where each of its terms begins, as positions in `pattern`.
struct FirstSegment {
  std::size_t end;
  std::vector<std::size_t> termStarts;
};

FirstSegment readFirstSegment(std::string_view pattern) {
  std::string_view rest = pattern;
  const Segment segment = takeSegment(rest);
  const std::size_t offset = static_cast<std::size_t>(segment.terms.data() - pattern.data());
  FirstSegment first{pattern.size() - rest.size(), {}};
  std::size_t p = 0;
  std::size_t t = 0;
  bool failed = true;
  while (p < segment.terms.size()) {
    first.termStarts.push_back(offset + p);
    // Cannot fail on a well-formed segment; the test only ends the loop.
    if (!stepTerm(segment.terms, p, {}, t, failed)) break;
  }
  return first;
}

std::string joinName(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (dir == "/") return "/" + name;
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir).append(1, '/').append(name);
  return path;
}

// Appends to `matches` the paths of the entries of `dir` whose names match
// `element`, in byte order of the names. Fails on a syntax error, which
// ends the listing at once, and when the process runs out of descriptors
// or memory, which no listing of the search could get past.
Error listMatches(const std::string& dir, std::string_view element,
                  std::vector<std::string>& matches, ListedDirectories* keep) {
  const FileStatus status = QueryStatus(dir);
  if (status == FileStatus::kOutOfMemory) return Error{std::strerror(ENOMEM)};
  if (status != FileStatus::kDirectory) return {};
  // A failed listing still carries the names read before the failure, and
  // those count; a directory that did not open carries none.
  DirectoryListing listing = ListDirectory(dir, keep);
  if (listing.outOfResources) return std::move(listing.error);
  std::sort(listing.names.begin(), listing.names.end());
  for (const std::string& name : listing.names) {
    const ElementMatch match = MatchElement(element, name);
    if (match.error) return match.error;
    if (match.matched) matches.push_back(joinName(dir, name));
  }
  return {};
}

// The plugin's include and exclude patterns are fnmatch(3)'s, not the
// element syntax above: their bracket expressions may name POSIX classes.

// The POSIX character classes of a bracket expression.
constexpr std::string_view kClasses[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                         "lower", "print", "punct", "space", "upper", "xdigit"};

// Reads the bracket expression that opens at pattern[open] ("[") and
// returns the index just past its "]", or npos when it is not closed or
// names an unknown class.
std::size_t bracketEnd(std::string_view pattern, std::size_t open, bool& badClass) {
  std::size_t i = open + 1;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) ++i;
  // A "]" right after the opening (and its negation) is a member.
  if (i < pattern.size() && pattern[i] == ']') ++i;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == ']') return i + 1;
    if (c == '\\') {
      if (i + 1 >= pattern.size()) return std::string_view::npos;
      i += 2;
      continue;
    }
    if (c == '[' && i + 1 < pattern.size() &&
        (pattern[i + 1] == ':' || pattern[i + 1] == '=' || pattern[i + 1] == '.')) {
      const char kind = pattern[i + 1];
      const char closing[] = {kind, ']', 0};
      const std::size_t close = pattern.find(closing, i + 2);
      if (close == std::string_view::npos) return std::string_view::npos;
      if (kind == ':') {
        const std::string_view name = pattern.substr(i + 2, close - (i + 2));
        bool known = false;
        for (const std::string_view k : kClasses) known = known || k == name;
        if (!known) {
          badClass = true;
          return std::string_view::npos;
        }
      }
      i = close + 2;
      continue;
    }
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace

ElementMatch MatchElement(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    const Segment segment = takeSegment(pattern);
    const bool last = pattern.empty();
    if (segment.terms.empty()) return {name.find('/') == std::string_view::npos, {}};
    const Attempt here = tryTerms(segment.terms, name);
    if (here.fits && (here.taken == name.size() || !last)) {
      name.remove_prefix(here.taken);
      continue;
    }
    // The syntax of the terms does not depend on the text, so the attempt
    // above has found any error that the later attempts could meet.
    if (here.error) return syntaxError();
    bool found = false;
    if (segment.star) {
      for (std::size_t skip = 0; skip < name.size() && name[skip] != '/' && !found; ++skip) {
        const std::string_view rest = name.substr(skip + 1);
        const Attempt there = tryTerms(segment.terms, rest);
        if (there.fits && (there.taken == rest.size() || !last)) {
          name = rest.substr(there.taken);
          found = true;
        }
      }
    }
    // Without a fit the rest of the pattern is left unread, its errors too.
    if (!found) return {false, {}};
  }
  return {name.empty(), {}};
}

bool HasMeta(std::string_view path) {
  return path.find_first_of(kMetaChars) != std::string_view::npos;
}

SearchResult SearchPattern(std::string_view pattern, ListedDirectories* keep) {
  const SearchResult failure{{}, Error{std::string(kPatternSyntaxError)}};
  // Each level searches the directory part of the level above, which is a
  // prefix of the whole pattern, so a level is the pattern cut short and
  // its directory part holds a metacharacter exactly when it reaches past
  // the first metacharacter of the whole pattern. The levels are walked
  // here from the top down for their checks, and then listed from the
  // deepest up, without recursion: patterns may have thousands of levels.
  const std::size_t firstMeta = pattern.find_first_of(kMetaChars);
  // A deeper level's own first segment is that of the whole pattern cut at
  // the level's end, which lies at a "/". Cut between two of its terms, it
  // is well-formed when the whole one is; cut inside a term (a bracket
  // expression holding the "/", or a backslash before it), it is not. So
  // one reading of the whole first segment serves all levels, where
  // matching each level against the empty name would take time quadratic
  // in the length of a pattern without an early "*".
  if (MatchElement(pattern, "").error) return failure;
  const FirstSegment first = readFirstSegment(pattern);
  std::vector<std::string_view> elements;  // the last element of each level
  std::string_view level = pattern;
  std::string_view literalDir;
  for (;;) {
    const std::size_t slash = level.rfind('/');
    if (slash == std::string_view::npos) {
      elements.push_back(level);
      literalDir = ".";
      break;
    }
    elements.push_back(level.substr(slash + 1));
    if (slash == 0) {
      literalDir = "/";
      break;
    }
    if (firstMeta == std::string_view::npos || firstMeta >= slash) {
      literalDir = level.substr(0, slash);
      break;
    }
    level = level.substr(0, slash);
    if (elements.size() == kMaxLevels) return failure;
    const bool wellFormed = slash >= first.end || std::binary_search(first.termStarts.begin(),
                                                                     first.termStarts.end(), slash);
    if (!wellFormed) return failure;
  }

  std::vector<std::string> dirs{std::string(literalDir)};
  for (auto element = elements.rbegin(); element != elements.rend(); ++element) {
    std::vector<std::string> matches;
    // Only the directories that hold the matches are worth keeping.
    ListedDirectories* const keepHere = element + 1 == elements.rend() ? keep : nullptr;
    for (const std::string& dir : dirs) {
      if (Error error = listMatches(dir, *element, matches, keepHere)) return {{}, std::move(error)};
    }
    dirs = std::move(matches);
  }
  return {std::move(dirs), {}};
}

Error CheckPattern(std::string_view pattern) {
  const auto syntaxError = [&](std::string_view what) {
    std::string message = "syntax error in pattern (";
    message += what;
    message += "): ";
    AppendPluginText(message, pattern);
    return Error{std::move(message)};
  };
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 >= pattern.size()) return syntaxError("\\ at the end");
      i += 2;
    } else if (c == '[') {
      bool badClass = false;
      const std::size_t end = bracketEnd(pattern, i, badClass);
      if (end == std::string_view::npos) {
        return syntaxError(badClass ? "unknown character class" : "[ without its ]");
      }
      i = end;
    } else {
      ++i;
    }
  }
  return {};
}
