#include "check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "channel_names.h"
#include "check_fit.h"
#include "number.h"
#include "text.h"

namespace {

// `name` (already made of AppendNamePart's text) with `quote` doubled.
void appendQuoted(std::string& out, std::string_view name, char quote) {
  for (const char c : name) {
    out += c;
    if (c == quote) out += quote;
  }
}

// A channel's reading in the output; "U", the guidelines' value for a
// reading that could not be made, where the input has no value.
void appendValue(std::string& out, const Reading& reading) {
  if (reading.present() && std::isfinite(reading.value)) {
    AppendPlainNumber(out, reading.value);
  } else {
    out += 'U';
  }
}

// The channel's own limit as a threshold of the performance data: the
// check alerts at or above it, which is the range "@LIMIT:" (inside
// LIMIT..infinity); "80" would mean 0..80 and alert below 0 but not at 80.
void appendLimitRange(std::string& out, const Reading& limit) {
  if (!IsUpperLimit(limit)) return;
  out += '@';
  AppendPlainNumber(out, limit.value);
  out += ':';
}

// A low limit as a threshold, where the channel has no upper one: the
// check alerts strictly below it, the range "LIMIT:" (outside
// LIMIT..infinity; "@~:LIMIT" would alert at LIMIT too). A range cannot
// say "below LOW or at or above HIGH", so where both exist the upper one
// is written (see the manual page).
void appendLowLimitRange(std::string& out, const Reading& limit) {
  if (!IsLowLimit(limit)) return;
  AppendPlainNumber(out, limit.value);
  out += ':';
}

std::string_view absenceText(Absence absence) {
  switch (absence) {
    case Absence::kNone: return "present";
    case Absence::kMissing: return "missing";
    case Absence::kUnreadable: return "unreadable";
    case Absence::kNotANumber: return "not a number";
    case Absence::kOutOfRange: return "out of range";
    case Absence::kSuspended: return "suspended";
    case Absence::kTooLarge: return "too large";
  }
  return "unreadable";
}

struct Checked {
  const DeviceChannel* channel;
  const ChannelNames* names;
  ChannelState state;
};

void appendReason(std::string& out, const Checked& c, const Thresholds& thresholds) {
  const DeviceChannel& channel = *c.channel;
  switch (c.state.reason) {
    case Reason::kNone: return;
    case Reason::kHigh:
      out += " (High ";
      AppendPlainNumber(out, channel.high.value);
      out += ')';
      return;
    case Reason::kCritical:
      out += " (Critical ";
      AppendPlainNumber(out, channel.critical.value);
      out += ')';
      return;
    case Reason::kEmergency:
      out += " (Emergency ";
      AppendPlainNumber(out, channel.emergency.value);
      out += ')';
      return;
    case Reason::kLow:
      out += " (Low ";
      AppendPlainNumber(out, channel.low.value);
      out += ')';
      return;
    case Reason::kLowCritical:
      out += " (Low Critical ";
      AppendPlainNumber(out, channel.lowCritical.value);
      out += ')';
      return;
    case Reason::kAlarm: out += " (alarm)"; return;
    case Reason::kHighAlarm: out += " (High alarm)"; return;
    case Reason::kLowAlarm: out += " (Low alarm)"; return;
    case Reason::kCriticalAlarm: out += " (Critical alarm)"; return;
    case Reason::kLowCriticalAlarm: out += " (Low Critical alarm)"; return;
    case Reason::kEmergencyAlarm: out += " (Emergency alarm)"; return;
    case Reason::kFault: out += " (sensor fault)"; return;
    case Reason::kSuspended: out += " (device suspended, not read)"; return;
    case Reason::kDisabled: out += " (disabled)"; return;
    case Reason::kWarningRange:
      out += " (warning range ";
      AppendRange(out, thresholds.warning);
      out += ')';
      return;
    case Reason::kCriticalRange:
      out += " (critical range ";
      AppendRange(out, thresholds.critical);
      out += ')';
      return;
    case Reason::kUnusableLimit: {
      std::string_view name;
      const Reading* limit = UnusableLimit(channel, thresholds, &name);
      out += " (";
      out += name;
      out += ' ';
      out += absenceText(limit != nullptr ? limit->absence : Absence::kUnreadable);
      out += ')';
      return;
    }
    case Reason::kNoReading:
      out += " (input ";
      out += absenceText(channel.current.present() ? Absence::kOutOfRange : channel.current.absence);
      out += ')';
      return;
  }
}

// A checked channel's reading; "U" for a faulty sensor, whose input
// means nothing.
void appendCheckedValue(std::string& out, const Checked& c) {
  if (c.state.reason == Reason::kFault) {
    out += 'U';
  } else {
    appendValue(out, c.channel->current);
  }
}

void appendChannel(std::string& out, const Checked& c, const Thresholds& thresholds, std::size_t nameRoom) {
  AppendShortened(out, c.names->shown, nameRoom);
  if (c.state.reason == Reason::kDisabled) {
    out += " disabled";
    return;
  }
  out += ' ';
  appendCheckedValue(out, c);
  out += ' ';
  out += StateName(c.state.state);
  appendReason(out, c, thresholds);
}

void appendPerfdata(std::string& out, const Checked& c, const Thresholds& thresholds, std::size_t nameRoom) {
  std::string name;
  AppendShortened(name, c.names->shown, nameRoom);
  out += '\'';
  appendQuoted(out, name, '\'');
  out += "'=";
  appendCheckedValue(out, c);
  out += ';';
  const DeviceChannel& channel = *c.channel;
  if (thresholds.hasWarning) {
    AppendRange(out, thresholds.warning);
  } else if (IsUpperLimit(channel.high)) {
    appendLimitRange(out, channel.high);
  } else {
    appendLowLimitRange(out, channel.low);
  }
  out += ';';
  if (thresholds.hasCritical) {
    AppendRange(out, thresholds.critical);
  } else if (IsUpperLimit(channel.critical) || IsUpperLimit(channel.emergency)) {
    // The lower of the two is where CRITICAL begins.
    const bool both = IsUpperLimit(channel.critical) && IsUpperLimit(channel.emergency);
    const Reading& first = !IsUpperLimit(channel.critical) || (both && channel.emergency.value < channel.critical.value)
                               ? channel.emergency
                               : channel.critical;
    appendLimitRange(out, first);
  } else {
    appendLowLimitRange(out, channel.lowCritical);
  }
}

// The channels that the status line names, at most.
constexpr std::size_t kSummaryChannels = 3;

}  // namespace

CheckOutput CheckDevices(const std::vector<Device>& devices, const CheckSettings& settings) {
  const std::vector<ChannelNames> names = NameChannels(devices);
  std::vector<Checked> checked;
  std::vector<Checked> listed;  // selected and checked or disabled, in device order
  std::size_t n = 0;
  std::size_t disabled = 0;
  std::size_t suspended = 0;
  for (const Device& device : devices) {
    for (const DeviceChannel& channel : device.channels) {
      const ChannelNames& channelNames = names[n++];
      if (!SelectChannel(settings.include, settings.exclude, channelNames)) continue;
      const Checked c{&channel, &channelNames, EvaluateChannel(channel, settings.thresholds, settings.suspended)};
      listed.push_back(c);
      if (c.state.reason == Reason::kDisabled) {
        ++disabled;
        continue;
      }
      if (c.state.reason == Reason::kSuspended) ++suspended;
      checked.push_back(c);
    }
  }

  CheckOutput output{CheckState::kOk, std::string(kPluginPrefix)};
  std::string& out = output.text;
  if (checked.empty()) {
    output.state = settings.noChannels == NoChannels::kOk ? CheckState::kOk : CheckState::kUnknown;
    out += StateName(output.state);
    out += " - no temperature channel checked under ";
    AppendPluginText(out, settings.path);
    out += '\n';
    return output;
  }

  std::size_t counts[4] = {0, 0, 0, 0};
  for (const Checked& c : checked) {
    output.state = WorseState(output.state, c.state.state);
    ++counts[static_cast<int>(c.state.state)];
  }
  // The channels that are not OK: the worst state first, then by name.
  std::vector<const Checked*> alerts;
  for (const Checked& c : checked) {
    if (c.state.state != CheckState::kOk) alerts.push_back(&c);
  }
  std::stable_sort(alerts.begin(), alerts.end(), [](const Checked* a, const Checked* b) {
    if (a->state.state != b->state.state) return Badness(a->state.state) > Badness(b->state.state);
    return a->names->shown < b->names->shown;
  });

  // Names are shortened so that a few long labels cannot take the room
  // of every other channel: an eighth of the limit each.
  const std::size_t nameRoom = settings.outputLimit == 0 ? SIZE_MAX : settings.outputLimit / 8;
  std::string summary(StateName(output.state));
  summary += " - ";
  AppendFloat(summary, static_cast<double>(checked.size()));
  summary += checked.size() == 1 ? " channel checked" : " channels checked";
  for (const auto& [count, what] : {std::pair{suspended, " suspended"}, std::pair{disabled, " disabled"}}) {
    if (count == 0) continue;
    summary += ", ";
    AppendFloat(summary, static_cast<double>(count));
    summary += what;
  }
  if (alerts.empty()) {
    // The hottest channel with a reading, the first of equals in scan order.
    const Checked* hottest = nullptr;
    for (const Checked& c : checked) {
      if (!c.channel->current.present()) continue;
      if (hottest == nullptr || c.channel->current.value > hottest->channel->current.value) hottest = &c;
    }
    if (hottest != nullptr) {
      summary += ", hottest ";
      AppendShortened(summary, hottest->names->shown, nameRoom);
      summary += ' ';
      appendValue(summary, hottest->channel->current);
    }
  } else {
    const char* separator = ", ";
    for (const CheckState level : {CheckState::kCritical, CheckState::kWarning, CheckState::kUnknown}) {
      const std::size_t count = counts[static_cast<int>(level)];
      if (count == 0) continue;
      summary += separator;
      separator = ", ";
      AppendFloat(summary, static_cast<double>(count));
      summary += ' ';
      summary += StateName(level);
    }
    separator = ": ";
    for (std::size_t i = 0; i < alerts.size() && i < kSummaryChannels; ++i) {
      summary += separator;
      separator = ", ";
      appendChannel(summary, *alerts[i], settings.thresholds, nameRoom);
    }
    if (alerts.size() > kSummaryChannels) {
      summary += " and ";
      AppendFloat(summary, static_cast<double>(alerts.size() - kSummaryChannels));
      summary += " more";
    }
  }

  std::vector<std::string> perfdata;
  std::vector<CheckState> perfdataStates;
  perfdata.reserve(checked.size());
  perfdataStates.reserve(checked.size());
  for (const Checked& c : checked) {
    std::string entry;
    appendPerfdata(entry, c, settings.thresholds, nameRoom);
    perfdata.push_back(std::move(entry));
    perfdataStates.push_back(c.state.state);
  }
  std::vector<OutputLine> lines;
  const auto addLine = [&](const Checked& c) {
    lines.push_back({{}, c.state.state});
    appendChannel(lines.back().text, c, settings.thresholds, nameRoom);
  };
  if (settings.verbose) {
    for (const Checked& c : listed) addLine(c);
  } else {
    if (alerts.size() > kSummaryChannels) {
      for (const Checked* c : alerts) addLine(*c);
    }
    // A suspended device is OK, but the output says why it has no reading.
    for (const Checked& c : checked) {
      if (c.state.reason == Reason::kSuspended && c.state.state == CheckState::kOk) addLine(c);
    }
  }

  out.clear();
  AppendFitted(out, summary, perfdata, perfdataStates, lines, settings.outputLimit);
  CapOutput(out, settings.outputLimit);
  return output;
}

CheckOutput UnknownOutput(std::string_view message) {
  CheckOutput output{CheckState::kUnknown, std::string(kPluginPrefix)};
  output.text += "UNKNOWN - ";
  AppendPluginText(output.text, message);
  output.text += '\n';
  return output;
}
