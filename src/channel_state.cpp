#include "channel_state.h"

#include <cmath>

namespace {

// A flag counts when it has a value other than 0; an unreadable one
// counts as not set.
bool isFlag(const Reading& flag) { return flag.present() && flag.value != 0; }

}  // namespace

std::string_view StateName(CheckState state) {
  switch (state) {
    case CheckState::kOk: return "OK";
    case CheckState::kWarning: return "WARNING";
    case CheckState::kCritical: return "CRITICAL";
    case CheckState::kUnknown: return "UNKNOWN";
  }
  return "UNKNOWN";
}

int Badness(CheckState state) {
  switch (state) {
    case CheckState::kOk: return 0;
    case CheckState::kUnknown: return 1;
    case CheckState::kWarning: return 2;
    case CheckState::kCritical: return 3;
  }
  return 1;
}

CheckState WorseState(CheckState a, CheckState b) { return Badness(a) >= Badness(b) ? a : b; }

bool IsUpperLimit(const Reading& limit) {
  return limit.present() && limit.value != 0 && std::isfinite(limit.value);
}

bool IsLowLimit(const Reading& limit) { return limit.present() && std::isfinite(limit.value); }

ChannelState EvaluateChannel(const DeviceChannel& channel, const Thresholds& thresholds, CheckState suspended) {
  if (channel.disabled()) return {CheckState::kOk, Reason::kDisabled};
  if (channel.current.absence == Absence::kSuspended) return {suspended, Reason::kSuspended};
  // An open or shorted diode: whatever the input reads means nothing.
  if (isFlag(channel.fault)) return {CheckState::kUnknown, Reason::kFault};
  if (!channel.current.present() || !std::isfinite(channel.current.value)) {
    return {CheckState::kUnknown, Reason::kNoReading};
  }
  const double value = channel.current.value;
  if (thresholds.hasCritical) {
    if (RangeAlerts(thresholds.critical, value)) return {CheckState::kCritical, Reason::kCriticalRange};
  } else {
    if (IsUpperLimit(channel.critical) && value >= channel.critical.value) {
      return {CheckState::kCritical, Reason::kCritical};
    }
    if (IsUpperLimit(channel.emergency) && value >= channel.emergency.value) {
      return {CheckState::kCritical, Reason::kEmergency};
    }
    if (IsLowLimit(channel.lowCritical) && value < channel.lowCritical.value) {
      return {CheckState::kCritical, Reason::kLowCritical};
    }
    if (isFlag(channel.criticalAlarm)) return {CheckState::kCritical, Reason::kCriticalAlarm};
    if (isFlag(channel.emergencyAlarm)) return {CheckState::kCritical, Reason::kEmergencyAlarm};
    if (isFlag(channel.lowCriticalAlarm)) return {CheckState::kCritical, Reason::kLowCriticalAlarm};
  }
  if (thresholds.hasWarning) {
    if (RangeAlerts(thresholds.warning, value)) return {CheckState::kWarning, Reason::kWarningRange};
  } else {
    if (IsUpperLimit(channel.high) && value >= channel.high.value) return {CheckState::kWarning, Reason::kHigh};
    if (IsLowLimit(channel.low) && value < channel.low.value) return {CheckState::kWarning, Reason::kLow};
    // The chip's own comparison against its limits: which limit, _alarm
    // does not say (see the manual page).
    if (isFlag(channel.alarm)) return {CheckState::kWarning, Reason::kAlarm};
    if (isFlag(channel.highAlarm)) return {CheckState::kWarning, Reason::kHighAlarm};
    if (isFlag(channel.lowAlarm)) return {CheckState::kWarning, Reason::kLowAlarm};
  }
  return {CheckState::kOk, Reason::kNone};
}
