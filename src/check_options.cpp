/*
 * Turns the arguments after argv[0] into a CheckCommandLine. Long options are matched by exact
 * name or unique prefix, short letters come in clusters, and a value is given inline or as the
 * next argument. Each value goes through apply, which parses it into the settings or marks the
 * line as bad usage with a message. The first bad option, -h or -V ends parsing at once, so at
 * most one message is reported and later arguments are never looked at. CheckHelp builds the usage
 * text that the help action prints.
 */
#include "check_options.h"

#include <cstdint>

#include "pattern.h"
#include "range.h"

namespace {

// The tag that apply switches on, one for each entry of kValueOptions.
enum class OptionId {
  kWarning,
  kCritical,
  kPath,
  kInclude,
  kExclude,
  kTimeout,
  kNoChannels,
  kSuspended,
  kOutputLimit,
  kPolicy,
  kVerbose,
  kHelp,
  kVersion,
};

// The options, by short letter and long name.
struct ValueOption {
  OptionId id;
  char letter;  // 0: long form only
  std::string_view name;
  // False only for -v, -h and -V, which ParseCheckArguments handles itself; apply returns true for
  // them and changes nothing.
  bool takesValue = true;
  // Only its whole name: an option added later must not make a prefix
  // that scripts already use ambiguous ("--p" stays --path).
  bool wholeNameOnly = false;
};

// The order here is the order in which findByName lists candidates: "--v" matches verbose and
// version and gives "option --v is ambiguous (--verbose, --version)", while "--p" finds only path
// because policy is whole-name-only.
constexpr ValueOption kValueOptions[] = {
    {OptionId::kWarning, 'w', "warning"},
    {OptionId::kCritical, 'c', "critical"},
    {OptionId::kPath, 'p', "path"},
    {OptionId::kInclude, 'i', "include"},
    {OptionId::kExclude, 'x', "exclude"},
    {OptionId::kTimeout, 't', "timeout"},
    {OptionId::kNoChannels, 0, "no-channels"},
    {OptionId::kSuspended, 0, "suspended"},
    {OptionId::kOutputLimit, 0, "output-limit"},
    {OptionId::kPolicy, 0, "policy", true, true},
    {OptionId::kVerbose, 'v', "verbose", false},
    {OptionId::kHelp, 'h', "help", false},
    {OptionId::kVersion, 'V', "version", false},
};

// The letter != 0 test keeps a 0 letter from finding the long-only entries, whose letter is 0.
const ValueOption* findByLetter(char letter) {
  for (const ValueOption& option : kValueOptions) {
    if (option.letter == letter && letter != 0) return &option;
  }
  return nullptr;
}

// Either option is set and error is empty, or option is null and error holds the message.
struct [[nodiscard]] FoundOption {
  const ValueOption* option;  // null when none or several match
  Error error;                // "unknown option: --NAME" or "option --NAME is ambiguous (...)"
};

// The long option `name` names, as getopt_long finds it: the option of
// that exact name, else the only one that begins with it.
FoundOption findByName(std::string_view name) {
  const ValueOption* found = nullptr;
  std::string candidates;
  std::size_t matches = 0;
  for (const ValueOption& option : kValueOptions) {
    if (option.name == name) return {&option, {}};
    // An empty name, as from "--=x", is a prefix of nothing here, so it ends as "unknown option:
    // --".
    if (name.empty() || option.wholeNameOnly || option.name.substr(0, name.size()) != name) continue;
    found = &option;
    ++matches;
    candidates += candidates.empty() ? "--" : ", --";
    candidates += option.name;
  }
  if (matches == 1) return {found, {}};
  if (matches == 0) return {nullptr, Error{"unknown option: --" + std::string(name)}};
  return {nullptr, Error{"option --" + std::string(name) + " is ambiguous (" + candidates + ")"}};
}

// Seconds from 1 to 86400, at most five decimal digits and no sign:
// "000010" is refused as too long, and no number wraps around.
bool parseSeconds(std::string_view text, unsigned& seconds) {
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // With at most five digits the value is at most 99999, so the uint32 never wraps; 0 is refused
  // because alarm(0) would arm no limit.
  if (value == 0 || value > 86400) return false;
  seconds = value;
  return true;
}

// A state as -t takes it: a name in any letter case, or its number.
bool parseState(std::string_view text, CheckState& state) {
  // A name is compared letter by letter after lowering ASCII capitals, and a number is compared
  // exactly: "Critical" and "2" give CRITICAL, while "02" or " 2" give nothing.
  static constexpr struct {
    std::string_view name, number;
    CheckState state;
  } kStates[] = {{"ok", "0", CheckState::kOk},
                 {"warning", "1", CheckState::kWarning},
                 {"critical", "2", CheckState::kCritical},
                 {"unknown", "3", CheckState::kUnknown}};
  for (const auto& s : kStates) {
    bool same = text.size() == s.name.size();
    for (std::size_t i = 0; same && i < text.size(); ++i) {
      const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
      same = c == s.name[i];
    }
    if (same || text == s.number) {
      state = s.state;
      return true;
    }
  }
  return false;
}

// A number of bytes, 0 to 99999999 decimal digits.
bool parseBytes(std::string_view text, std::size_t& bytes) {
  // Eight digits at most keeps the value at or below 99999999, so the size_t never wraps; the
  // caller checks the lower bound.
  if (text.empty() || text.size() > 8) return false;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  bytes = value;
  return true;
}

// Stores the value of one option; false with the message set when the
// value is not one that the option takes.
bool apply(CheckCommandLine& line, const ValueOption& option, std::string_view value) {
  CheckSettings& settings = line.settings;
  // Sets the bad-usage action and message and returns false, so the caller returns the line
  // without reading further arguments.
  const auto bad = [&](std::string_view what) {
    line.action = CheckAction::kBadUsage;
    line.message.assign(what);
    return false;
  };
  switch (option.id) {
    case OptionId::kWarning:
    case OptionId::kCritical: {
      const bool warning = option.id == OptionId::kWarning;
      // A repeated -w or -c replaces the earlier range, so the last one wins; the has flags tell
      // the check that the option was given.
      ParsedRange parsed = ParseRange(value);
      if (parsed.error) {
        return bad((warning ? "-w/--warning: " : "-c/--critical: ") + parsed.error.message);
      }
      if (warning) {
        settings.thresholds.hasWarning = true;
        settings.thresholds.warning = parsed.range;
      } else {
        settings.thresholds.hasCritical = true;
        settings.thresholds.critical = parsed.range;
      }
      return true;
    }
    case OptionId::kPath: settings.path.assign(value); return true;
    case OptionId::kInclude:
    case OptionId::kExclude: {
      // Checked here, so that a malformed pattern fails whatever the tree holds.
      const bool include = option.id == OptionId::kInclude;
      if (const Error error = CheckPattern(value)) {
        return bad((include ? "-i/--include: " : "-x/--exclude: ") + error.message);
      }
      (include ? settings.include : settings.exclude).emplace_back(value);
      return true;
    }
    case OptionId::kTimeout: {
      // "30:critical" splits into "30" and CRITICAL; with no colon, substr(0, npos) is the whole
      // text and the state stays UNKNOWN. "30:" fails on the empty state, and the state is checked
      // before the seconds, so "x:bogus" reports the state.
      const std::size_t colon = value.find(':');
      const std::string_view seconds = value.substr(0, colon);
      CheckState state = CheckState::kUnknown;
      if (colon != std::string_view::npos && !parseState(value.substr(colon + 1), state)) {
        return bad("-t/--timeout: the state after \":\" is none of ok, warning, critical, unknown, 0 to 3: " +
                   std::string(value));
      }
      if (!parseSeconds(seconds, line.timeout)) {
        return bad("-t/--timeout: not a number of seconds from 1 to 86400: " + std::string(value));
      }
      // The state is stored only once both parts are parsed; line.timeout is written by
      // parseSeconds only on success.
      line.timeoutState = state;
      return true;
    }
    case OptionId::kOutputLimit:
      // Accepted values are 0, meaning no limit, and 1024 to 99999999: "512" and "100000000" are
      // refused.
      if (!parseBytes(value, settings.outputLimit) || (settings.outputLimit != 0 && settings.outputLimit < 1024)) {
        return bad("--output-limit: neither 0 nor a number of bytes from 1024 to 99999999: " + std::string(value));
      }
      return true;
    case OptionId::kPolicy:
      // policyGiven tells an explicit --policy '' (no policy) apart from no option at all, which
      // makes run load the default path instead.
      line.policy.assign(value);
      line.policyGiven = true;
      return true;
    case OptionId::kSuspended:
      if (value == "ok") {
        settings.suspended = CheckState::kOk;
      } else if (value == "unknown") {
        settings.suspended = CheckState::kUnknown;
      } else {
        return bad("--suspended: neither ok nor unknown: " + std::string(value));
      }
      return true;
    // Unreachable from ParseCheckArguments, which never passes an option that takes no value to
    // apply.
    case OptionId::kVerbose:
    case OptionId::kHelp:
    case OptionId::kVersion: return true;
    case OptionId::kNoChannels:
      if (value == "ok") {
        settings.noChannels = NoChannels::kOk;
      } else if (value == "unknown") {
        settings.noChannels = NoChannels::kUnknown;
      } else {
        return bad("--no-channels: neither ok nor unknown: " + std::string(value));
      }
      return true;
  }
  return true;
}

}  // namespace

// Arguments are read left to right, and each option's effect is applied as soon as it is read.
CheckCommandLine ParseCheckArguments(const std::vector<std::string_view>& args) {
  CheckCommandLine line;
  const auto bad = [&line](std::string message) {
    line.action = CheckAction::kBadUsage;
    line.message = std::move(message);
    return line;
  };
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string_view arg = args[next++];
    // Nothing may follow "--", because the plugin takes no positional arguments.
    if (arg == "--") {
      if (next < args.size()) return bad("unexpected argument: " + std::string(args[next]));
      break;
    }
    // A lone "-" or any word not starting with "-" is refused for the same reason.
    if (arg.size() < 2 || arg[0] != '-') return bad("unexpected argument: " + std::string(arg));

    if (arg[1] == '-') {
      std::string_view name = arg.substr(2);
      std::string_view value;
      bool hasValue = false;
      // The split is at the first "=", so "--path=/a=b" gives the value "/a=b", and "--verbose=1"
      // is refused below as taking no value.
      if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
        hasValue = true;
      }
      const FoundOption found = findByName(name);
      if (found.error) return bad(found.error.message);
      const ValueOption& option = *found.option;
      // Messages use the full name, so a bare "--warn" at the end reports "option --warning needs
      // a value".
      const std::string spelled = "--" + std::string(option.name);
      if (!option.takesValue) {
        if (hasValue) return bad("option " + spelled + " takes no value");
        if (option.id == OptionId::kVerbose) {
          line.settings.verbose = true;
          continue;
        }
        line.action = option.id == OptionId::kHelp ? CheckAction::kHelp : CheckAction::kVersion;
        return line;
      }
      if (!hasValue) {
        if (next == args.size()) return bad("option " + spelled + " needs a value");
        // The next argument is taken even when it starts with "-", so "--warning -5:80" gets a
        // negative range.
        value = args[next++];
      }
      if (!apply(line, option, value)) return line;
      continue;
    }

    // A cluster of short options; a letter that takes a value takes the
    // rest of the cluster, or else the next argument.
    for (std::size_t i = 1; i < arg.size(); ++i) {
      // "-vw80" sets verbose and then gives -w the value "80"; "-vh" ends in help; "-wv" gives -w
      // the value "v".
      const char letter = arg[i];
      if (letter == 'v') {
        line.settings.verbose = true;
        continue;
      }
      if (letter == 'h' || letter == 'V') {
        line.action = letter == 'h' ? CheckAction::kHelp : CheckAction::kVersion;
        return line;
      }
      const ValueOption* option = findByLetter(letter);
      // Only v, h and V take no value, and they are handled above, so this refuses letters with no
      // entry.
      if (option == nullptr || !option->takesValue) return bad("unknown option: -" + std::string(1, letter));
      std::string_view value = arg.substr(i + 1);
      if (value.empty()) {
        if (next == args.size()) return bad("option -" + std::string(1, letter) + " needs a value");
        value = args[next++];
      }
      if (!apply(line, *option, value)) return line;
      // The rest of the cluster, or the next argument, was used as the value, so no more letters
      // are read from this argument.
      break;
    }
  }
  return line;
}

// The version follows the program name on the first line, and the rest is fixed text; run writes
// it whole with status 0.
std::string CheckHelp(std::string_view version) {
  std::string text = "check_hwmon_temps ";
  text += version;
  text += R"( - check every hwmon temperature channel against its limits

Usage: check_hwmon_temps [-w RANGE] [-c RANGE] [-p DIR] [-i PATTERN]... [-x PATTERN]...
                         [--no-channels=ok|unknown] [--suspended=ok|unknown]
                         [-t SECONDS[:STATE]] [--output-limit=BYTES] [--policy FILE] [-v]
       check_hwmon_temps -h | -V

Every temperature channel of every hwmon device is checked, each under its
own name CHIP[@DEVICE]/LABEL[@CHANNEL]: "@DEVICE" (the device's identity,
from its place on its bus) only where several devices share the chip name,
"@CHANNEL" (temp1...) only where several channels of a device share the
label. A channel is CRITICAL at or above its Critical or Emergency, below
its Low Critical, or with its Critical, Emergency or Low Critical alarm
set; WARNING at or above its High, below its Low, or with its alarm, High
alarm or Low alarm set; UNKNOWN when its sensor reports a fault or its
input is missing, unreadable or not a number ("U" as its performance
data). An upper limit of 0 is no limit; a Low or Low Critical of 0 is one.
A channel its driver disabled is not
checked (listed as disabled); the channels of a runtime-suspended device
are not read and are OK (see --suspended).

Options:
  -w, --warning RANGE     WARNING when a channel's reading alerts against RANGE,
                          in place of its High and Low and their alarms
                          (default: the channel's own)
  -c, --critical RANGE    CRITICAL when a channel's reading alerts against RANGE,
                          in place of its Critical, Emergency and Low Critical
                          and their alarms (default: the channel's own)
  -p, --path DIR          the directory holding the hwmon* devices
                          (default /sys/class/hwmon; a file-name pattern)
  -i, --include PATTERN   check only the channels with a name that matches
                          PATTERN; repeatable
  -x, --exclude PATTERN   do not check the channels with a name that matches
                          PATTERN; repeatable; wins over --include
      --no-channels=ok|unknown
                          the state when no channel is checked (default
                          unknown); a missing DIR is UNKNOWN all the same
      --suspended=ok|unknown
                          the state of the channels of a runtime-suspended
                          device, which are not read (default ok)
  -t, --timeout SECONDS[:STATE]
                          STATE (ok, warning, critical, unknown or 0 to 3;
                          default unknown) after SECONDS, 1 to 86400
                          (default 10)
      --output-limit=BYTES
                          the most the output may hold: 1024 or more, 0 for no
                          limit (default 8192, what NRPE 3 and Nagios 3 pass
                          on); what does not fit is left out, the worst
                          channels kept, and the output says so
      --policy FILE       the site policy: limits set or distrusted, channels
                          ignored or labelled (default /etc/hwmon-temps/policy
                          where it exists; '' for none); -w and -c replace its
                          limits as they replace the chip's
  -v, --verbose           one line per checked channel after the status line
  -h, --help              this text
  -V, --version           the version

Long options may be shortened to any unambiguous prefix (--warn, --crit),
but for --policy.

Ranges, in degrees Celsius: START:END alerts outside START..END, bounds
included; "10" is 0:10, "10:" is 10 to infinity, "~:10" minus infinity to 10,
"@10:20" alerts inside 10..20. Numbers may be negative and have decimals;
"-w 5:80" is WARNING below 5 and above 80. The performance data give a
channel's own High and Critical (or Emergency) as "@HIGH:": alert at HIGH or
above, as the check does; a Low or Low Critical, where the channel has no
upper limit of that level, as "LOW:": alert below LOW.

Patterns are shell patterns (fnmatch with FNM_PATHNAME): "*" any run of
characters, "?" one character, "[...]" one of a set ("[!...]" or "[^...]"
one outside it), "\" quotes the next character; none of them matches "/".
A pattern selects a channel when it matches its name with or without
"@DEVICE" and with or without "@CHANNEL": "acpitz/*" is every channel of
every acpitz device, "nvme@pci-0000:3e:00.0/*" the channels of one drive,
"*@pci-0000:3e:00.0/*" every chip of that device.

Exit status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.

Example:
  check_hwmon_temps -x 'acpitz/*' -w 75 -c 90
)";
  return text;
}
