// The check of check_hwmon_temps: threshold ranges, the state of each
// channel, and the plugin's output (status line, long output, performance
// data) for the engines of the Nagios family.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "devices.h"

// The plugin's states, numbered as its exit statuses.
enum class CheckState { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
std::string_view StateName(CheckState state);

// The worse of two states: CRITICAL over WARNING over UNKNOWN over OK.
CheckState WorseState(CheckState a, CheckState b);

// A threshold range: [@]start:end, where an absent start is 0, "~" is
// minus infinity and an absent end is plus infinity.
struct Range {
  double start;
  double end;
  bool inside;  // "@": alert inside start..end (bounds included), else outside it
};

struct [[nodiscard]] ParsedRange {
  Range range;
  Error error;  // "invalid range: TEXT" when malformed
};

// Parses `text` in the range format of the Monitoring Plugins guidelines:
// "10" (0:10), "10:" (10 to infinity), "~:10", "10:20", "@10:20". The
// numbers are decimal, optionally signed, with a fraction and an
// exponent; start must not exceed end.
ParsedRange ParseRange(std::string_view text);

// Appends finite `x` in plain decimal, never with an exponent: the fewest
// significant digits that read back as x ("0.0000001", "1000000000000000000000").
void AppendPlainNumber(std::string& out, double x);

// True when `value` raises an alert against `range`.
bool RangeAlerts(const Range& range, double value);

// Appends `range` in the same format, each number as AppendPlainNumber
// writes it: "80", "10:", "~:10", "10:20", "@10:20".
void AppendRange(std::string& out, const Range& range);

// The thresholds of a check: a range replaces the channels' own limits.
struct Thresholds {
  bool hasWarning = false;
  Range warning{};
  bool hasCritical = false;
  Range critical{};
};

// Why a channel is not OK (or not checked).
enum class Reason {
  kNone,
  kHigh,            // at or above its High (_max)
  kCritical,        // at or above its Critical (_crit)
  kEmergency,       // at or above its Emergency (_emergency)
  kLow,             // below its Low (_min)
  kLowCritical,     // below its Low Critical (_lcrit)
  kAlarm,           // _alarm set
  kHighAlarm,       // _max_alarm set
  kLowAlarm,        // _min_alarm set
  kCriticalAlarm,   // _crit_alarm set
  kLowCriticalAlarm,  // _lcrit_alarm set
  kEmergencyAlarm,  // _emergency_alarm set
  kWarningRange,    // alerts against -w
  kCriticalRange,   // alerts against -c
  kFault,           // _fault set: the sensor itself is broken
  kNoReading,       // its input has no value (missing, unreadable, not a number)
  kSuspended,       // its device is runtime-suspended: nothing was read
  kDisabled,        // _enable 0: not checked
};

struct ChannelState {
  CheckState state;
  Reason reason;
};

// The state of one channel, by the alerting policy: a disabled channel
// (_enable 0) is OK with kDisabled, and not checked; a channel of a
// suspended device is `suspended` (OK or UNKNOWN) with kSuspended; _fault
// set is UNKNOWN, as is an input without a value. Then CRITICAL at or
// above its Critical or Emergency, below its Low Critical, or with
// _crit_alarm, _emergency_alarm or _lcrit_alarm set; WARNING at or above
// its High, below its Low, or with _alarm, _max_alarm or _min_alarm set.
// A limit that is absent is no limit, and an upper one of 0 (drivers
// without one write 0); a low limit of 0 is a limit. A flag counts when it
// reads other than 0. -c replaces every CRITICAL limit and flag, -w every
// WARNING limit and flag: a range has both bounds ("-w 5:80").
ChannelState EvaluateChannel(const DeviceChannel& channel, const Thresholds& thresholds,
                             CheckState suspended = CheckState::kOk);

// Appends `text` for the plugin's output: every control character
// (U+0000..U+001F, U+007F) and "|" as "_", every byte that begins no
// valid UTF-8 sequence as U+FFFD, with `quote` ("'" or 0) doubled.
void AppendPluginText(std::string& out, std::string_view text, char quote = 0);

// Appends one part of a channel's name (a chip, a device id, a label):
// "%", "/", "@", "=", "|", the control characters and the bytes that
// begin no valid UTF-8 sequence as "%" and two upper-case hex digits, any
// other byte itself. Distinct texts stay distinct.
void AppendNamePart(std::string& out, std::string_view text);

// The names of one channel: CHIP[@DEVICE]/LABEL[@CHANNEL], each part
// written by AppendNamePart.
struct ChannelNames {
  std::string shown;  // "@DEVICE" only where the chip name repeats on the
                      // host, "@CHANNEL" only where the label repeats on
                      // the device: unique among the scan's channels
  // The four spellings that -i and -x match: without and with "@DEVICE",
  // without and with "@CHANNEL" (shown is one of them).
  std::string spellings[4];
};

// The names of every channel of `devices`, device by device and channel
// by channel.
std::vector<ChannelNames> NameChannels(const std::vector<Device>& devices);

// Checks that `pattern` is a well-formed shell pattern: every "[" opens a
// bracket expression closed by its "]", every character class named in
// one is a POSIX class, and no "\" ends the pattern.
Error CheckPattern(std::string_view pattern);

// Whether a channel is checked: one of its spellings matches one of
// `include` (or `include` is empty) and none matches any of `exclude`.
// Patterns match as fnmatch(3) with FNM_PATHNAME: no wildcard and no
// bracket expression matches the "/" between chip and label.
bool SelectChannel(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                   const ChannelNames& names);

// What the plugin does when no channel is checked.
enum class NoChannels { kUnknown, kOk };

// The output that every path of the Nagios family passes on whole: NRPE 3
// and Nagios 3 cut a plugin's output at 8 KiB (Nagios 4 and Icinga 2 keep
// more; NRPE 2 keeps 1 KiB).
inline constexpr std::size_t kDefaultOutputLimit = 8192;

struct CheckSettings {
  std::string path = "/sys/class/hwmon";
  Thresholds thresholds;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  NoChannels noChannels = NoChannels::kUnknown;
  CheckState suspended = CheckState::kOk;  // the state of a runtime-suspended device's channels
  bool verbose = false;
  std::size_t outputLimit = kDefaultOutputLimit;  // 0: no limit
};

struct [[nodiscard]] CheckOutput {
  CheckState state;
  std::string text;  // the status line and the long output, each line ended by "\n"
};

// The plugin's whole output for the channels of `devices`:
// "HWMON_TEMPS <STATE> - <summary> | <perfdata>\n" where the summary names
// at most three channels that are not OK (the worst first, then by name)
// and how many more there are; the performance data in device order;
// then the long output: every channel with -v, else every channel that is
// not OK when the summary leaves one out. When that exceeds the output
// limit, the summary stays, then come the performance data of channels
// that are not OK (CRITICAL, UNKNOWN, WARNING), their lines, the
// performance data of OK channels, their lines; notes say what is left
// out; names longer
// than an eighth of the limit are shortened, ending in "...". The output
// never exceeds the limit and never ends in a bare "|".
CheckOutput CheckDevices(const std::vector<Device>& devices, const CheckSettings& settings);

// Cuts `text` (a whole output) to at most `limit` bytes (0: no limit)
// when it is longer: the status line alone, without its performance
// data, shortened with "..." if it must be.
void CapOutput(std::string& text, std::size_t limit);

// The output for a check that could not be made: "HWMON_TEMPS UNKNOWN - "
// and `message`, one line.
CheckOutput UnknownOutput(std::string_view message);

// Arms the time limit: after `seconds`, the process writes
// "HWMON_TEMPS <STATE> - timed out after N seconds" to `outFd` and ends
// with `state`'s status, whatever it was doing.
void ArmTimeout(unsigned seconds, int outFd, CheckState state = CheckState::kUnknown);

// Disarms the time limit armed by ArmTimeout.
void DisarmTimeout();
