/*
 * Tests option parsing and usage text. Each parse case builds a fresh OptionSet with one string
 * option bound to a local that starts at the default. It runs ParseArguments and checks the
 * outcome, the message and what the local holds afterwards. Parsing stops at the first argument
 * that is not a flag, including "--", "-" and "". Help stops it too, and an error stops it with a
 * message. The usage tests check the heading and the option block, which quotes the default with
 * quotes and backslashes escaped.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace {

// One table row; message stays empty except for kBadArgument, and path is the bound string's value
// once parsing returns, assigned or not.
struct ParseCase {
  std::vector<std::string_view> args;
  ParseOutcome outcome;
  std::string message;  // for kBadArgument
  std::string path;     // the bound value afterwards
};

// Brackets each argument so empty or flag-like ones are visible in failure traces, e.g. {"", "-h"}
// gives "args: [] [-h]".
std::string describe(const std::vector<std::string_view>& args) {
  std::string out = "args:";
  for (std::string_view arg : args) {
    out += " [";
    out += arg;
    out += "]";
  }
  return out;
}

TEST(ParseArguments, FormsOutcomesAndMessages) {
  const std::string kDefault = "/sys/class/hwmon";
  // Rules the rows fix: the word after "-path" is taken even when it looks like a flag; names
  // match exactly and case-sensitively; one or two dashes are the same, and errors name the flag
  // with one dash ("--x" reports "-x"); assignments made before help or an error stay ("-path=/a",
  // "-x" leaves "/a"); flags after the first non-flag argument are ignored.
  const std::vector<ParseCase> cases = {
      {{}, ParseOutcome::kParsed, "", kDefault},
      {{"-path", "/a"}, ParseOutcome::kParsed, "", "/a"},
      {{"--path", "/a"}, ParseOutcome::kParsed, "", "/a"},
      {{"-path=/a"}, ParseOutcome::kParsed, "", "/a"},
      {{"--path=/a=b"}, ParseOutcome::kParsed, "", "/a=b"},
      {{"-path="}, ParseOutcome::kParsed, "", ""},
      {{"-path", ""}, ParseOutcome::kParsed, "", ""},
      {{"-path", "-h"}, ParseOutcome::kParsed, "", "-h"},
      {{"-path", "--"}, ParseOutcome::kParsed, "", "--"},
      {{"-path", "-x"}, ParseOutcome::kParsed, "", "-x"},
      {{"-path", "/a", "-path", "/b"}, ParseOutcome::kParsed, "", "/b"},
      {{"-path", "/a", "extra", "-path", "/b"}, ParseOutcome::kParsed, "", "/a"},
      {{"extra", "-path", "/a"}, ParseOutcome::kParsed, "", kDefault},
      {{"--", "-path", "/a"}, ParseOutcome::kParsed, "", kDefault},
      {{"-", "-path", "/a"}, ParseOutcome::kParsed, "", kDefault},
      {{"", "-path", "/a"}, ParseOutcome::kParsed, "", kDefault},
      {{"-path=/a", "--", "-x"}, ParseOutcome::kParsed, "", "/a"},
      {{"-h"}, ParseOutcome::kHelp, "", kDefault},
      {{"-help"}, ParseOutcome::kHelp, "", kDefault},
      {{"--h"}, ParseOutcome::kHelp, "", kDefault},
      {{"--help"}, ParseOutcome::kHelp, "", kDefault},
      {{"-help=1"}, ParseOutcome::kHelp, "", kDefault},
      {{"--h="}, ParseOutcome::kHelp, "", kDefault},
      {{"-h", "-x"}, ParseOutcome::kHelp, "", kDefault},
      {{"-path=/a", "-h", "-path=/b"}, ParseOutcome::kHelp, "", "/a"},
      {{"-x", "-h"}, ParseOutcome::kBadArgument, "flag provided but not defined: -x", kDefault},
      {{"-x=1"}, ParseOutcome::kBadArgument, "flag provided but not defined: -x", kDefault},
      {{"--x"}, ParseOutcome::kBadArgument, "flag provided but not defined: -x", kDefault},
      {{"-P"}, ParseOutcome::kBadArgument, "flag provided but not defined: -P", kDefault},
      {{"-Path"}, ParseOutcome::kBadArgument, "flag provided but not defined: -Path", kDefault},
      {{"-H"}, ParseOutcome::kBadArgument, "flag provided but not defined: -H", kDefault},
      {{"-HELP"}, ParseOutcome::kBadArgument, "flag provided but not defined: -HELP", kDefault},
      {{"-pat"}, ParseOutcome::kBadArgument, "flag provided but not defined: -pat", kDefault},
      {{"-paths=1"}, ParseOutcome::kBadArgument, "flag provided but not defined: -paths", kDefault},
      {{"-="}, ParseOutcome::kBadArgument, "bad flag syntax: -=", kDefault},
      {{"-=x"}, ParseOutcome::kBadArgument, "bad flag syntax: -=x", kDefault},
      {{"--=x"}, ParseOutcome::kBadArgument, "bad flag syntax: --=x", kDefault},
      {{"---x"}, ParseOutcome::kBadArgument, "bad flag syntax: ---x", kDefault},
      {{"---"}, ParseOutcome::kBadArgument, "bad flag syntax: ---", kDefault},
      {{"-path"}, ParseOutcome::kBadArgument, "flag needs an argument: -path", kDefault},
      {{"--path"}, ParseOutcome::kBadArgument, "flag needs an argument: -path", kDefault},
      {{"-path=/a", "-path"}, ParseOutcome::kBadArgument, "flag needs an argument: -path", "/a"},
      {{"-path=/a", "-x", "-path=/b"}, ParseOutcome::kBadArgument,
       "flag provided but not defined: -x", "/a"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(describe(c.args));
    // Reset per case so a value assigned by one row cannot carry into the next row's expectation.
    std::string path = "/sys/class/hwmon";
    OptionSet set;
    // Registration takes the pointer and records the current value as the default shown in usage.
    DefineStringOption(set, "path", &path, "Path where libsensor stores it's information");
    const ParseResult result = ParseArguments(set, c.args);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(path, c.path);
  }
}

TEST(Usage, HeadingCarriesTheProgramNameAsGiven) {
  EXPECT_EQ(UsageHeading("./x"), "Usage of ./x:\n");
  EXPECT_EQ(UsageHeading(""), "Usage of :\n");
  EXPECT_EQ(UsageHeading("/usr/bin/hwmon-temps"), "Usage of /usr/bin/hwmon-temps:\n");
}

// Parses a different value first to show the block reports the default captured at registration,
// not the value held later.
TEST(Usage, OptionBlockShowsTheDefaultTakenAtRegistration) {
  std::string path = "/sys/class/hwmon";
  OptionSet set;
  DefineStringOption(set, "path", &path, "Path where libsensor stores it's information");
  const ParseResult result = ParseArguments(set, {"-path=/elsewhere"});
  ASSERT_EQ(result.outcome, ParseOutcome::kParsed);
  const std::string block = UsageOptions(set);
  EXPECT_EQ(block,
            "  -path string\n    \tPath where libsensor stores it's information "
            "(default \"/sys/class/hwmon\")\n");
  // 15 bytes for "  -path string\n", 5 for the indent and tab, 45 for the usage text and space, 28
  // for the quoted default and 1 for the final newline make 94.
  EXPECT_EQ(block.size(), 94u);
}

TEST(Usage, DefaultIsQuotedWithItsQuotesAndBackslashesEscaped) {
  // Only double quotes and backslashes gain a backslash; e.g. the two bytes \" become \\\" inside
  // the quotes.
  const struct {
    std::string value;
    std::string shown;
  } cases[] = {
      {"a\"b", "(default \"a\\\"b\")"},
      {"a\\b", "(default \"a\\\\b\")"},
      {"\\\"", "(default \"\\\\\\\"\")"},
      // Other bytes stand as they are.
      {"\t\n", "(default \"\t\n\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("default " + c.value);
    std::string path = c.value;
    OptionSet set;
    DefineStringOption(set, "path", &path, "Where");
    EXPECT_EQ(UsageOptions(set), "  -path string\n    \tWhere " + c.shown + "\n");
  }
}

}  // namespace
