// The check of check_hwmon_temps: threshold ranges, the state of each
// channel, and the plugin's output (status line, long output, performance
// data) for the engines of the Nagios family.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "hwmon.h"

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

// True when `value` raises an alert against `range`.
bool RangeAlerts(const Range& range, double value);

// Appends `range` in the same format, each number in its shortest form:
// "80", "10:", "~:10", "10:20", "@10:20".
void AppendRange(std::string& out, const Range& range);

// The thresholds of a check: a range replaces the channels' own limits.
struct Thresholds {
  bool hasWarning = false;
  Range warning{};
  bool hasCritical = false;
  Range critical{};
};

// Why a channel is not OK.
enum class Reason {
  kNone,
  kHigh,           // at or above its High
  kCritical,       // at or above its Critical
  kAlarm,          // its alarm flag set
  kWarningRange,   // alerts against -w
  kCriticalRange,  // alerts against -c
  kNoReading,      // the reading is not a finite number
};

struct ChannelState {
  CheckState state;
  Reason reason;
};

// The state of one channel. With no range given, WARNING at or above High
// when High is not 0, CRITICAL at or above Critical when Critical is not 0
// and when Alarm is not 0. A range replaces the limit of its level; the
// alarm flag counts only while no critical range is given. A reading that
// is not a finite number is UNKNOWN.
ChannelState EvaluateChannel(const Temp& temp, const Thresholds& thresholds);

// Appends `text` for the plugin's output: every control character
// (U+0000..U+001F, U+007F) and "|" as "_", every byte that begins no
// valid UTF-8 sequence as U+FFFD, with `quote` ("'" or 0) doubled.
void AppendPluginText(std::string& out, std::string_view text, char quote = 0);

// One selection pattern of -i or -x, matched against "chip/label".
struct [[nodiscard]] Selection {
  bool selected;
  Error error;  // "syntax error in pattern: PATTERN"
};

// Whether the channel `name` ("chip/label") is checked: it matches one of
// `include` (or `include` is empty) and none of `exclude`.
Selection SelectChannel(const std::vector<std::string>& include,
                        const std::vector<std::string>& exclude, std::string_view name);

// What the plugin does when no channel is checked.
enum class NoChannels { kUnknown, kOk };

struct CheckSettings {
  std::string path = "/sys/class/hwmon";
  Thresholds thresholds;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  NoChannels noChannels = NoChannels::kUnknown;
  bool verbose = false;
};

struct [[nodiscard]] CheckOutput {
  CheckState state;
  std::string text;  // the status line and the long output, each line ended by "\n"
};

// The plugin's whole output for the scan's `report`:
// "HWMON_TEMPS <STATE> - <summary> | <perfdata>\n", then with `verbose`
// one line per checked channel.
CheckOutput CheckReport(const SensorReport& report, const CheckSettings& settings);

// The output for a check that could not be made: "HWMON_TEMPS UNKNOWN - "
// and `message`, one line.
CheckOutput UnknownOutput(std::string_view message);

// Arms the time limit: after `seconds`, the process writes
// "HWMON_TEMPS UNKNOWN - timed out after N seconds" to `outFd` and ends
// with status 3, whatever it was doing.
void ArmTimeout(unsigned seconds, int outFd);

// Disarms the time limit armed by ArmTimeout.
void DisarmTimeout();
