// The command line of check_hwmon_temps: getopt-style short options
// ("-w 80", "-w80", "-vv"), long options ("--warning 80",
// "--warning=80", or any unambiguous prefix: "--warn 80"), and "--"
// ending the options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check.h"

enum class CheckAction {
  kCheck,    // run the check with the settings
  kHelp,     // print the help text, status 0
  kVersion,  // print the version line, status 0
  kBadUsage, // print the message as an UNKNOWN line, status 3
};

struct [[nodiscard]] CheckCommandLine {
  CheckAction action = CheckAction::kCheck;
  CheckSettings settings;
  unsigned timeout = 10;  // seconds; 1 or more
  CheckState timeoutState = CheckState::kUnknown;
  std::string policy;        // --policy FILE ("" for none)
  bool policyGiven = false;  // else the default policy, where it exists
  std::string message;    // for kBadUsage
};

// Parses `args` (the arguments after the program name). Options:
// -w/--warning RANGE, -c/--critical RANGE, -p/--path DIR,
// -i/--include PATTERN and -x/--exclude PATTERN (each repeatable),
// --no-channels=ok|unknown, --suspended=ok|unknown, --policy FILE,
// -t/--timeout SECONDS[:STATE], --output-limit=BYTES, -v/--verbose,
// -h/--help, -V/--version. A later -w, -c, -p or -t replaces an earlier
// one. An operand, an unknown or ambiguous option (the message names the
// candidates), a missing or malformed value (a pattern among them) is
// kBadUsage with a message naming the option. Parsing stops at the first help or
// version request or error.
CheckCommandLine ParseCheckArguments(const std::vector<std::string_view>& args);

// The help text: usage, every option, the range format and an example.
std::string CheckHelp(std::string_view version);
