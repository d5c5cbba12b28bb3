// The command-line option parser: text options bound to strings, one or
// two leading dashes, values inline after "=" or as the next argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct StringOption {
  std::string name;
  std::string help;
  std::string defaultText;  // the bound value at registration, for the usage text
  std::string* value;       // receives the value of every occurrence
};

struct OptionSet {
  std::vector<StringOption> options;
};

// Registers a text option bound to `value`; its current content becomes
// the default shown in the usage text.
void DefineStringOption(OptionSet& set, std::string_view name, std::string* value,
                        std::string_view help);

enum class ParseOutcome {
  kParsed,       // arguments handled; values stored
  kHelp,         // -h, -help, --h or --help: print the usage text, status 0
  kBadArgument,  // print the message line, then the usage text, status 2
};

struct [[nodiscard]] ParseResult {
  ParseOutcome outcome;
  std::string message;  // for kBadArgument, without the line feed
};

// Parses `args` (the arguments after the program name), storing each
// option's value as it is met, so the last occurrence wins. Parsing ends
// at "--" (consumed), at "-", at an empty argument, at any argument that
// does not begin with a dash, and at the first help request or error.
ParseResult ParseArguments(const OptionSet& set, const std::vector<std::string_view>& args);

// The usage text's heading line, "Usage of <program>:\n".
std::string UsageHeading(std::string_view programName);

// The usage text's block of every option, in registration order:
// "  -name string\n    \t<help> (default \"<default>\")\n".
std::string UsageOptions(const OptionSet& set);
