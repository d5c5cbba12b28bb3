// The alerting policy as one table (the ALERTING POLICY of
// hwmon-temps-devices(1)): each condition of a channel with the check's
// state for it and what the shipped engine recipes raise, and one
// channel's state by it, from its limits and flags or from the -w and -c
// ranges that replace them.
#pragma once

#include <span>
#include <string_view>

#include "device.h"
#include "range.h"

// The plugin's states, numbered as its exit statuses.
enum class CheckState { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
std::string_view StateName(CheckState state);

// How bad a state is: 3 CRITICAL, 2 WARNING, 1 UNKNOWN, 0 OK.
int Badness(CheckState state);

// The worse of two states: CRITICAL over WARNING over UNKNOWN over OK.
CheckState WorseState(CheckState a, CheckState b);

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
  kUnusableLimit,   // a limit's file is there but gives no value: the limit cannot be judged
  kSuspended,       // its device is runtime-suspended: nothing was read
  kDisabled,        // _enable 0: not checked
};

struct ChannelState {
  CheckState state;
  Reason reason;
};

// An upper limit (high, critical, emergency) counts when it has a finite
// value other than 0: drivers without one write 0 for it.
bool IsUpperLimit(const Reading& limit);

// A lower limit (low, low critical) counts whenever it has a finite value:
// 0 degrees is a real low limit (jc42's and the lm90 family's power-on
// value), never "not set".
bool IsLowLimit(const Reading& limit);

// How a row of the policy is tried.
enum class Judged {
  kFirst,     // before any limit: a channel not judged by its limits
  kByLimits,  // by the channel's own limit or flag: -c takes the place of
              // every CRITICAL row, -w of every WARNING one
  kByRange,   // by the -w or -c range, where it is given
  kLast,      // after every limit and range: a channel that none found past
};

// One row of the alerting policy.
struct PolicyRow {
  Reason reason;
  // The manual page's condition, its key in the table there.
  std::string_view condition;
  CheckState state;  // the kSuspended row's: --suspended, OK by default
  Judged judged;
  // Whether the row's condition holds. A kByLimits row is tried only on a
  // channel with a finite reading.
  bool (*holds)(const DeviceChannel& channel, const Thresholds& thresholds);
  // What the engine recipes raise: "" where they raise nothing.
  std::string_view alert;     // the Prometheus alert
  std::string_view severity;  // its severity label
  std::string_view trigger;   // the Zabbix trigger prototype, after "{#CHIP} {#LABEL} on {#DEVICE}: "
  std::string_view priority;  // its priority
  std::string_view hold;      // how long the condition must last before it pages
};

// The rows in the order the check tries them: the first that holds gives
// a channel's state and reason; where none holds it is OK.
std::span<const PolicyRow> AlertingPolicy();

// The state of one channel, by the alerting policy's table: a disabled channel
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
// The first limit of `channel` whose file is there but gives no value, and
// that the thresholds do not replace (critical, emergency, low critical,
// then high, low): nullptr where there is none. `name` is its name in the
// check's output ("Critical").
const Reading* UnusableLimit(const DeviceChannel& channel, const Thresholds& thresholds,
                             std::string_view* name = nullptr);

ChannelState EvaluateChannel(const DeviceChannel& channel, const Thresholds& thresholds,
                             CheckState suspended = CheckState::kOk);
