/*
 * Ranks the check's states and judges one channel by walking an ordered table of policy rows; the
 * first row whose predicate holds gives the state and reason. The table's order is its precedence:
 * disabled, suspended, fault and missing input first, then the critical range, limits and flags,
 * then the warning ones, and unusable limits last. EvaluateChannel skips a limit row when the -c
 * or -w range of its severity is given, so a range and the channel's own limits never both decide.
 * UnusableLimit serves the table's last row and also check.cpp, which calls it again to name the
 * limit.
 */
#include "channel_state.h"

#include <cmath>

namespace {

// A flag counts when it has a value other than 0; an unreadable one
// counts as not set.
bool isFlag(const Reading& flag) { return flag.present() && flag.value != 0; }

}  // namespace

// The trailing return covers a value outside the four enumerators, which the switch alone would
// leave without a result.
std::string_view StateName(CheckState state) {
  switch (state) {
    case CheckState::kOk: return "OK";
    case CheckState::kWarning: return "WARNING";
    case CheckState::kCritical: return "CRITICAL";
    case CheckState::kUnknown: return "UNKNOWN";
  }
  return "UNKNOWN";
}

// Badness is not the enum's number: UNKNOWN is 3 as an exit status but ranks 1 here, below
// WARNING.
int Badness(CheckState state) {
  switch (state) {
    case CheckState::kOk: return 0;
    case CheckState::kUnknown: return 1;
    case CheckState::kWarning: return 2;
    case CheckState::kCritical: return 3;
  }
  return 1;
}

// Ties keep a. For example, WorseState(kWarning, kUnknown) compares 2 with 1 and gives kWarning.
CheckState WorseState(CheckState a, CheckState b) { return Badness(a) >= Badness(b) ? a : b; }

// With high at 0 and a reading of 40000, the kHigh row does not fire; a NaN or infinite limit is
// ignored the same way.
bool IsUpperLimit(const Reading& limit) {
  return limit.present() && limit.value != 0 && std::isfinite(limit.value);
}

bool IsLowLimit(const Reading& limit) { return limit.present() && std::isfinite(limit.value); }

const Reading* UnusableLimit(const DeviceChannel& channel, const Thresholds& thresholds, std::string_view* name) {
  struct Limit {
    const Reading DeviceChannel::* member;
    std::string_view name;
    bool critical;
  };
  // The array's order is the search order, so with both Critical and High unreadable the reason
  // names Critical.
  static constexpr Limit kLimits[] = {
      {&DeviceChannel::critical, "Critical", true},    {&DeviceChannel::emergency, "Emergency", true},
      {&DeviceChannel::lowCritical, "Low Critical", true}, {&DeviceChannel::high, "High", false},
      {&DeviceChannel::low, "Low", false},
  };
  for (const Limit& limit : kLimits) {
    // A limit whose severity has a -c or -w range is never examined, so an unreadable limit that
    // the range replaces cannot make the channel UNKNOWN.
    if (limit.critical ? thresholds.hasCritical : thresholds.hasWarning) continue;
    const Reading& reading = channel.*(limit.member);
    // Missing is no limit; a suspended device's files were not read.
    if (reading.present() || !reading.exists() || reading.absence == Absence::kSuspended) continue;
    if (name != nullptr) *name = limit.name;
    return &reading;
  }
  return nullptr;
}

namespace {

using Row = PolicyRow;

// The reading of a channel that the kFirst rows let through.
double readingOf(const DeviceChannel& channel) { return channel.current.value; }

constexpr std::string_view kWarnings = "2m";  // the holds: one sample past a limit never pages
constexpr std::string_view kCriticals = "1m";

// kNoReading sits above every kByLimits row, so by the time those rows run the reading is finite
// and readingOf needs no check. kUnusableLimit sits below them all, so a channel past a readable
// limit reports that limit rather than the unreadable one.
constexpr Row kPolicy[] = {
    {Reason::kDisabled, "channel disabled (_enable 0)", CheckState::kOk, Judged::kFirst,
     [](const DeviceChannel& c, const Thresholds&) { return c.disabled(); }, "", "", "", "", ""},
    {Reason::kSuspended, "device runtime-suspended", CheckState::kOk, Judged::kFirst,
     [](const DeviceChannel& c, const Thresholds&) { return c.current.absence == Absence::kSuspended; },
     "", "", "", "", ""},
    // An open or shorted diode: whatever the input reads means nothing.
    {Reason::kFault, "_fault 1 (open or shorted diode)", CheckState::kUnknown, Judged::kFirst,
     [](const DeviceChannel& c, const Thresholds&) { return isFlag(c.fault); },
     "HwmonSensorFault", "warning", "sensor fault", "AVERAGE", kWarnings},
    {Reason::kNoReading, "reading unreadable", CheckState::kUnknown, Judged::kFirst,
     [](const DeviceChannel& c, const Thresholds&) { return !c.current.present() || !std::isfinite(c.current.value); },
     "HwmonTemperatureUnreadable", "warning", "no reading", "AVERAGE", kWarnings},

    {Reason::kCriticalRange, "", CheckState::kCritical, Judged::kByRange,
     [](const DeviceChannel& c, const Thresholds& t) { return t.hasCritical && RangeAlerts(t.critical, readingOf(c)); },
     "", "", "", "", ""},
    {Reason::kCritical, "reading >= critical (_crit) or emergency (_emergency)", CheckState::kCritical,
     Judged::kByLimits,
     [](const DeviceChannel& c, const Thresholds&) {
       // The test is at or above: a reading of 85000 with a critical limit of 85000 is CRITICAL.
       return IsUpperLimit(c.critical) && readingOf(c) >= c.critical.value;
     },
     "HwmonTemperatureCritical", "critical", "temperature at its critical limit", "HIGH", kCriticals},
    {Reason::kEmergency, "reading >= critical (_crit) or emergency (_emergency)", CheckState::kCritical,
     Judged::kByLimits,
     [](const DeviceChannel& c, const Thresholds&) {
       return IsUpperLimit(c.emergency) && readingOf(c) >= c.emergency.value;
     },
     "HwmonTemperatureCritical", "critical", "temperature at its emergency limit", "HIGH", kCriticals},
    {Reason::kLowCritical, "reading < low critical (_lcrit)", CheckState::kCritical, Judged::kByLimits,
     [](const DeviceChannel& c, const Thresholds&) {
       // The test is strictly below: with a low critical of 0, a reading of 0 stays OK and -1000
       // is CRITICAL.
       return IsLowLimit(c.lowCritical) && readingOf(c) < c.lowCritical.value;
     },
     "HwmonTemperatureLowCritical", "critical", "temperature at its low critical limit", "HIGH", kCriticals},
    {Reason::kCriticalAlarm, "_crit_alarm, _lcrit_alarm or _emergency_alarm 1", CheckState::kCritical,
     Judged::kByLimits, [](const DeviceChannel& c, const Thresholds&) { return isFlag(c.criticalAlarm); },
     "HwmonLimitAlarm", "critical", "critical alarm flag set", "HIGH", kCriticals},
    {Reason::kEmergencyAlarm, "_crit_alarm, _lcrit_alarm or _emergency_alarm 1", CheckState::kCritical,
     Judged::kByLimits, [](const DeviceChannel& c, const Thresholds&) { return isFlag(c.emergencyAlarm); },
     "HwmonLimitAlarm", "critical", "critical alarm flag set", "HIGH", kCriticals},
    {Reason::kLowCriticalAlarm, "_crit_alarm, _lcrit_alarm or _emergency_alarm 1", CheckState::kCritical,
     Judged::kByLimits, [](const DeviceChannel& c, const Thresholds&) { return isFlag(c.lowCriticalAlarm); },
     "HwmonLimitAlarm", "critical", "critical alarm flag set", "HIGH", kCriticals},

    {Reason::kWarningRange, "", CheckState::kWarning, Judged::kByRange,
     [](const DeviceChannel& c, const Thresholds& t) { return t.hasWarning && RangeAlerts(t.warning, readingOf(c)); },
     "", "", "", "", ""},
    {Reason::kHigh, "reading >= high (_max)", CheckState::kWarning, Judged::kByLimits,
     [](const DeviceChannel& c, const Thresholds&) { return IsUpperLimit(c.high) && readingOf(c) >= c.high.value; },
     "HwmonTemperatureHigh", "warning", "temperature at its high limit", "WARNING", kWarnings},
    {Reason::kLow, "reading < low (_min)", CheckState::kWarning, Judged::kByLimits,
     [](const DeviceChannel& c, const Thresholds&) { return IsLowLimit(c.low) && readingOf(c) < c.low.value; },
     "HwmonTemperatureLow", "warning", "temperature at its low limit", "WARNING", kWarnings},
    // The chip's own comparison against its limits: which limit, _alarm
    // does not say (see the manual page).
    {Reason::kAlarm, "_alarm, _max_alarm or _min_alarm 1", CheckState::kWarning, Judged::kByLimits,
     [](const DeviceChannel& c, const Thresholds&) { return isFlag(c.alarm); },
     "HwmonAlarm", "warning", "alarm flag set", "WARNING", kWarnings},
    {Reason::kHighAlarm, "_alarm, _max_alarm or _min_alarm 1", CheckState::kWarning, Judged::kByLimits,
     [](const DeviceChannel& c, const Thresholds&) { return isFlag(c.highAlarm); },
     "HwmonAlarm", "warning", "alarm flag set", "WARNING", kWarnings},
    {Reason::kLowAlarm, "_alarm, _max_alarm or _min_alarm 1", CheckState::kWarning, Judged::kByLimits,
     [](const DeviceChannel& c, const Thresholds&) { return isFlag(c.lowAlarm); },
     "HwmonAlarm", "warning", "alarm flag set", "WARNING", kWarnings},

    // Past no limit it can read, but a limit that gives no value might be
    // the one it is past: unknown, as an input without a value is.
    {Reason::kUnusableLimit, "limit gives no value (unreadable, not a number)", CheckState::kUnknown,
     Judged::kLast,
     [](const DeviceChannel& c, const Thresholds& t) { return UnusableLimit(c, t) != nullptr; },
     "HwmonTemperatureUnreadable", "warning", "limit unreadable", "AVERAGE", kWarnings},
};

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const PolicyRow> AlertingPolicy() { return kPolicy; }

ChannelState EvaluateChannel(const DeviceChannel& channel, const Thresholds& thresholds, CheckState suspended) {
  for (const PolicyRow& row : kPolicy) {
    if (row.judged == Judged::kByLimits) {
      // A row's severity picks which range replaces it: CRITICAL rows yield to -c and WARNING rows
      // to -w. kByRange rows test their own flag inside their predicate.
      const bool replaced = row.state == CheckState::kCritical ? thresholds.hasCritical : thresholds.hasWarning;
      if (replaced) continue;
    }
    if (!row.holds(channel, thresholds)) continue;
    // Only the suspended row takes its state from the caller's `suspended`; every other row keeps
    // its own.
    return {row.reason == Reason::kSuspended ? suspended : row.state, row.reason};
  }
  // No row held, as for a channel with a finite reading, no usable limit passed and no flag set.
  return {CheckState::kOk, Reason::kNone};
}
