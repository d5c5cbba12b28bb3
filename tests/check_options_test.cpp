// The plugin's command line: getopt-style short and long options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_options.h"
#include "testutil.h"

namespace {

// Passes the arguments as string_views that borrow from args, so args must outlive the call. The
// list starts at the first option with no program name, which is why {"check"} comes back as an
// unexpected argument.
CheckCommandLine parse(const std::vector<std::string>& args) {
  std::vector<std::string_view> views(args.begin(), args.end());
  return ParseCheckArguments(views);
}

// The settings as one line, for comparing whole outcomes.
std::string summary(const CheckCommandLine& line) {
  // Writes a field only where it differs from its default, so a bare run reads
  // "path=/sys/class/hwmon t=10". For example, -w 80 -c 90 gives "path=/sys/class/hwmon w=80 c=90
  // t=10".
  const CheckSettings& s = line.settings;
  std::string out = "path=" + s.path;
  if (s.thresholds.hasWarning) {
    out += " w=";
    // AppendRange writes the canonical form of the parsed range, so "-w80" and "-w 80" summarize
    // the same, and "-w -10:" reads back as "w=-10:".
    AppendRange(out, s.thresholds.warning);
  }
  if (s.thresholds.hasCritical) {
    out += " c=";
    AppendRange(out, s.thresholds.critical);
  }
  // Patterns are written in the order they were given, so the cases check that repeated -i and -x
  // collect in order rather than replace one another.
  for (const std::string& p : s.include) out += " i=" + p;
  for (const std::string& p : s.exclude) out += " x=" + p;
  if (s.noChannels == NoChannels::kOk) out += " no-channels=ok";
  if (s.verbose) out += " v";
  out += " t=" + std::to_string(line.timeout);
  // An UNKNOWN timeout state is left unwritten, so "--timeout=7:Unknown" and "-t 7" both summarize
  // as "t=7". Likewise "-t 5:critical -t 6" showing plain "t=6" proves that the later -t reset the
  // state as well as the seconds.
  if (line.timeoutState != CheckState::kUnknown) out += ":" + std::string(StateName(line.timeoutState));
  // 8192 bytes and OK are the values a default run leaves here, so only settings that change them
  // show up in the summary.
  if (s.outputLimit != 8192) out += " limit=" + std::to_string(s.outputLimit);
  if (s.suspended != CheckState::kOk) out += " suspended=" + std::string(StateName(s.suspended));
  return out;
}

// Each case must parse to kCheck and summarize exactly as shown. A later -w, -p, --no-channels or
// --suspended replaces an earlier one. An option that needs a value takes the next argument
// whatever it looks like, so "-p -x" sets the path to "-x". Short options cluster, so "-vt5" is -v
// followed by -t 5 and "-vp/x" is -v followed by -p /x, and "--" ends the options.
TEST(CheckOptions, Accepted) {
  struct Case {
    std::vector<std::string> args;
    std::string settings;
  };
  const Case cases[] = {
      {{}, "path=/sys/class/hwmon t=10"},
      {{"-w", "80", "-c", "90"}, "path=/sys/class/hwmon w=80 c=90 t=10"},
      {{"-w80", "-c90"}, "path=/sys/class/hwmon w=80 c=90 t=10"},
      {{"--warning", "80", "--critical=@1:2"}, "path=/sys/class/hwmon w=80 c=@1:2 t=10"},
      {{"-w", "-10:", "-c", "~:-0.5"}, "path=/sys/class/hwmon w=-10: c=~:-0.5 t=10"},
      {{"-w", "1", "-w", "2"}, "path=/sys/class/hwmon w=2 t=10"},
      {{"-p", "/a", "--path=/b"}, "path=/b t=10"},
      {{"-p", "-x"}, "path=-x t=10"},
      {{"-i", "coretemp/*", "-i", "nvme/composite", "-x", "acpitz/*", "--exclude=b/*"},
       "path=/sys/class/hwmon i=coretemp/* i=nvme/composite x=acpitz/* x=b/* t=10"},
      {{"--no-channels=ok"}, "path=/sys/class/hwmon no-channels=ok t=10"},
      {{"--no-channels", "ok", "--no-channels=unknown"}, "path=/sys/class/hwmon t=10"},
      {{"-t", "3"}, "path=/sys/class/hwmon t=3"},
      {{"--timeout=86400"}, "path=/sys/class/hwmon t=86400"},
      {{"-t", "5:critical"}, "path=/sys/class/hwmon t=5:CRITICAL"},
      {{"-t", "5:OK"}, "path=/sys/class/hwmon t=5:OK"},
      {{"-t5:1"}, "path=/sys/class/hwmon t=5:WARNING"},
      {{"--timeout=7:Unknown"}, "path=/sys/class/hwmon t=7"},
      {{"-t", "5:critical", "-t", "6"}, "path=/sys/class/hwmon t=6"},  // a later -t replaces it whole
      {{"--output-limit=0"}, "path=/sys/class/hwmon t=10 limit=0"},
      {{"--output-limit", "1024"}, "path=/sys/class/hwmon t=10 limit=1024"},
      {{"-i", "[!a]*/[[:digit:]]", "-x", "[]]\\["}, "path=/sys/class/hwmon i=[!a]*/[[:digit:]] x=[]]\\[ t=10"},
      {{"-v"}, "path=/sys/class/hwmon v t=10"},
      {{"-vv", "--verbose"}, "path=/sys/class/hwmon v t=10"},
      {{"-vt5"}, "path=/sys/class/hwmon v t=5"},
      {{"-vp/x"}, "path=/x v t=10"},
      {{"-p", "", "--"}, "path= t=10"},
      {{"--suspended=unknown"}, "path=/sys/class/hwmon t=10 suspended=UNKNOWN"},
      {{"--suspended", "unknown", "--suspended=ok"}, "path=/sys/class/hwmon t=10"},
      // Long options by any unambiguous prefix, as getopt_long takes them.
      {{"--warn", "80", "--crit=90"}, "path=/sys/class/hwmon w=80 c=90 t=10"},
      {{"--w=1", "--c", "2", "--p=/x", "--i", "a/*", "--e=b/*", "--t=3"},
       "path=/x w=1 c=2 i=a/* x=b/* t=3"},
      {{"--no=ok", "--o=0", "--s=unknown", "--verb"},
       "path=/sys/class/hwmon no-channels=ok v t=10 limit=0 suspended=UNKNOWN"},
      {{"--output-lim", "2048"}, "path=/sys/class/hwmon t=10 limit=2048"},
      // Every option of the table under its whole long name, and under its
      // letter where it has one.
      {{"--warning=1", "--critical=2", "--path=/x", "--include=a/*", "--exclude=b/*", "--timeout=3:warning",
        "--no-channels=ok", "--suspended=unknown", "--output-limit=4096", "--verbose"},
       "path=/x w=1 c=2 i=a/* x=b/* no-channels=ok v t=3:WARNING limit=4096 suspended=UNKNOWN"},
      {{"-w", "1", "-c", "2", "-p", "/x", "-i", "a/*", "-x", "b/*", "-t", "3:warning", "-v"},
       "path=/x w=1 c=2 i=a/* x=b/* v t=3:WARNING"},
  };
  for (const Case& c : cases) {
    const CheckCommandLine line = parse(c.args);
    // The casts to int let EXPECT_EQ print the action on failure, and the parser's message is
    // printed to show why a case was refused.
    EXPECT_EQ(static_cast<int>(line.action), static_cast<int>(CheckAction::kCheck))
        << DescribeArgs(c.args) << ": " << line.message;
    EXPECT_EQ(summary(line), c.settings) << DescribeArgs(c.args);
  }
}

// A help or version request stops parsing where it appears, so "-h --bogus" gives help. An error
// met before the request wins, so "--bogus -h" is bad usage. "-vh" shows -h taking effect inside a
// cluster, and "--he" and "--vers" are prefixes that match one option only.
TEST(CheckOptions, HelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    CheckAction action;
  };
  const Case cases[] = {
      {{"-h"}, CheckAction::kHelp},
      {{"--help"}, CheckAction::kHelp},
      {{"-V"}, CheckAction::kVersion},
      {{"--version"}, CheckAction::kVersion},
      {{"--he"}, CheckAction::kHelp},
      {{"--vers"}, CheckAction::kVersion},
      {{"-vh"}, CheckAction::kHelp},
      {{"-h", "--bogus"}, CheckAction::kHelp},     // parsing stops at the request
      {{"--bogus", "-h"}, CheckAction::kBadUsage},  // and at the first error
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(parse(c.args).action), static_cast<int>(c.action)) << DescribeArgs(c.args);
  }
}

// Every case must come back as kBadUsage with exactly this message. Lookup errors name the option
// as typed: "--ver" is a prefix of both --verbose and --version. Once a prefix has resolved,
// errors use the whole name, so "--verb=1" reports --verbose. Errors in a value name both the
// short and long spelling where the option has both.
TEST(CheckOptions, RejectedWithMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-w", "20:10"}, "-w/--warning: invalid range: 20:10"},
      {{"--critical=abc"}, "-c/--critical: invalid range: abc"},
      {{"-c", ""}, "-c/--critical: invalid range: "},
      {{"-w"}, "option -w needs a value"},
      {{"--include"}, "option --include needs a value"},
      {{"-q"}, "unknown option: -q"},
      {{"--warnings=1"}, "unknown option: --warnings"},
      {{"--ver"}, "option --ver is ambiguous (--verbose, --version)"},
      {{"--v"}, "option --v is ambiguous (--verbose, --version)"},
      {{"--=1"}, "unknown option: --"},
      {{"--verb=1"}, "option --verbose takes no value"},
      {{"--he=1"}, "option --help takes no value"},
      {{"--crit"}, "option --critical needs a value"},
      {{"--suspended=UNKNOWN"}, "--suspended: neither ok nor unknown: UNKNOWN"},
      {{"--suspended=critical"}, "--suspended: neither ok nor unknown: critical"},
      // Too long, and a value that wraps around to 10 in 32 bits.
      {{"-t", "000010"}, "-t/--timeout: not a number of seconds from 1 to 86400: 000010"},
      {{"-t", "4294967306"}, "-t/--timeout: not a number of seconds from 1 to 86400: 4294967306"},
      {{"--timeout=4294967306:ok"}, "-t/--timeout: not a number of seconds from 1 to 86400: 4294967306:ok"},
      {{"-t", "99999"}, "-t/--timeout: not a number of seconds from 1 to 86400: 99999"},
      // The tool's own spelling: -p takes "ath", leaving an operand.
      {{"-path", "/x"}, "unexpected argument: /x"},
      {{"--no-channels=OK"}, "--no-channels: neither ok nor unknown: OK"},
      {{"--no-channels"}, "option --no-channels needs a value"},
      {{"-t", "0"}, "-t/--timeout: not a number of seconds from 1 to 86400: 0"},
      {{"-t", "86401"}, "-t/--timeout: not a number of seconds from 1 to 86400: 86401"},
      {{"-t", "1.5"}, "-t/--timeout: not a number of seconds from 1 to 86400: 1.5"},
      {{"-t", "-1"}, "-t/--timeout: not a number of seconds from 1 to 86400: -1"},
      {{"-t", "5:"}, "-t/--timeout: the state after \":\" is none of ok, warning, critical, unknown, 0 to 3: 5:"},
      {{"-t", "5:4"}, "-t/--timeout: the state after \":\" is none of ok, warning, critical, unknown, 0 to 3: 5:4"},
      {{"-t", ":critical"}, "-t/--timeout: not a number of seconds from 1 to 86400: :critical"},
      {{"--output-limit=1023"}, "--output-limit: neither 0 nor a number of bytes from 1024 to 99999999: 1023"},
      {{"--output-limit=1e4"}, "--output-limit: neither 0 nor a number of bytes from 1024 to 99999999: 1e4"},
      // Patterns fail when parsed, naming the option.
      {{"-x", "zzz*["}, "-x/--exclude: syntax error in pattern ([ without its ]): zzz*["},
      {{"-i", "ok/*", "--include=a\\"}, "-i/--include: syntax error in pattern (\\ at the end): a\\"},
      {{"--help=yes"}, "option --help takes no value"},
      {{"check"}, "unexpected argument: check"},
      {{"-", "-v"}, "unexpected argument: -"},
      {{"--", "x"}, "unexpected argument: x"},
  };
  // The timeout cases must all be refused. 4294967306 is 4294967296 + 10, which a 32-bit wrap
  // would read as 10, and "000010" is refused as too long even though its value is 10.
  for (const Case& c : cases) {
    const CheckCommandLine line = parse(c.args);
    EXPECT_EQ(static_cast<int>(line.action), static_cast<int>(CheckAction::kBadUsage)) << DescribeArgs(c.args);
    EXPECT_EQ(line.message, c.message) << DescribeArgs(c.args);
  }
}

// The help must begin with the tool name and the version passed in, and contain each phrase
// somewhere: every option of the table, the range notation with its examples, and the pattern
// rules.
TEST(CheckOptions, HelpNamesEveryOptionAndTheRangeFormat) {
  const std::string help = CheckHelp("9.8.7");
  // rfind starting at position 0 can only match at 0, so this checks that help starts with the
  // given text.
  EXPECT_EQ(help.rfind("check_hwmon_temps 9.8.7 - ", 0), 0u) << help;
  for (const char* word : {"-w, --warning RANGE", "-c, --critical RANGE", "-p, --path DIR",
                           "-i, --include PATTERN", "-x, --exclude PATTERN",
                           "--no-channels=ok|unknown", "--suspended=ok|unknown", "-t, --timeout SECONDS[:STATE]", "--output-limit=BYTES",
                           "-v, --verbose", "CHIP[@DEVICE]/LABEL[@CHANNEL]", "FNM_PATHNAME", "@HIGH:",
                           "-h, --help", "-V, --version", "@10:20", "~:10", "Example:"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
