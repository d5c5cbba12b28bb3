/*
 * Renders scanned devices as text-format gauge families by appending to one reserved string. Each
 * series line is built from small pieces. beginFamily writes a family's HELP and TYPE lines once,
 * guarded by a per-family flag. beginChannel opens the line with the channel labels, appendLabel
 * adds further labels, and the caller closes the braces and writes either a value through
 * appendValue or a literal " 1". Each family is written by its own pass over every device and
 * channel, so a family's series stay together and keep the devices' order. With an active policy,
 * its three families are appended after the device families.
 */
#include "prometheus_text.h"

#include <cmath>
#include <string_view>

#include "number.h"
#include "text.h"

namespace {

// Appends `text` as the inside of a quoted label value. The format has
// three escapes; everything else is taken as UTF-8, and the exporter
// refuses a whole file for one invalid byte, so those are replaced.
void appendLabelValue(std::string& out, std::string_view text) {
  // ASCII bytes are handled one at a time. For any byte from 0x80 up, AppendValidUtf8 reports how
  // many bytes it took, and the loop needs that count to be at least one to move on.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\\') {
      out += "\\\\";
    } else if (b == '"') {
      out += "\\\"";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      // The whole rest of the text is passed so that a multi-byte sequence can be read past i. The
      // continue skips the ++i below, because the returned count has already moved i.
      i += AppendValidUtf8(out, text.substr(i));
      continue;
    }
    ++i;
  }
}

void appendLabel(std::string& out, std::string_view name, std::string_view value) {
  // A comma goes before every label but the first. beginChannel has just written "{", so out is
  // never empty here, and the first label sees that brace as the last byte.
  if (out.back() != '{') out += ',';
  out += name;
  out += "=\"";
  appendLabelValue(out, value);
  out += '"';
}

// Finishes a series line with a space, the value and the newline. Non-finite values are spelled
// out here rather than passed to AppendFloat.
void appendValue(std::string& out, double x) {
  out += ' ';
  if (std::isnan(x)) {
    out += "NaN";
  } else if (std::isinf(x)) {
    out += x > 0 ? "+Inf" : "-Inf";
  } else {
    AppendFloat(out, x);
  }
  out += '\n';
}

// Appends the family's HELP and TYPE lines before its first series: a
// family without series is left out.
void beginFamily(std::string& out, bool& begun, std::string_view name, std::string_view help) {
  // `begun` belongs to the caller and is reset between families, so a family's header appears
  // exactly once, and only when a series follows it.
  if (begun) return;
  begun = true;
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += " gauge\n";
}

// Starts a series line: the metric name and the labels that name a channel.
void beginChannel(std::string& out, std::string_view metric, const Device& device,
                  const DeviceChannel& channel) {
  // The line is left open: the caller adds any further labels and then the closing "}". For
  // example, it gives hwmon_temps_alarm{device="…",channel="…",chip="…",label="…".
  out += metric;
  out += '{';
  appendLabel(out, "device", device.id);
  appendLabel(out, "channel", channel.key);
  appendLabel(out, "chip", device.chip);
  appendLabel(out, "label", channel.label);
}

// kNone, and any value the switch does not name, give an empty reason.
std::string_view reasonName(Absence absence) {
  switch (absence) {
    case Absence::kMissing: return "missing";
    case Absence::kUnreadable: return "unreadable";
    case Absence::kNotANumber: return "not_a_number";
    case Absence::kOutOfRange: return "out_of_range";
    case Absence::kSuspended: return "suspended";
    case Absence::kTooLarge: return "too_large";
    case Absence::kNone: break;
  }
  return "";
}

// A reading that the unreadable family reports: a current reading is
// expected of every channel, any other attribute only where its file is.
// A suspended device was not read, and a disabled channel's readings mean
// nothing: neither is unreadable.
bool unreadable(const Reading& reading, bool isCurrent) {
  // Worked cases: a missing high limit gives false, because its file is simply absent. A missing
  // current reading gives true, as does an unreadable high limit. A suspended reading gives false
  // whatever the attribute.
  if (reading.present() || reading.absence == Absence::kSuspended) return false;
  return isCurrent || reading.absence != Absence::kMissing;
}

// The attributes of one family: those of `role` (and, for the alarms,
// with or without a limit of their own).
struct Family {
  std::string_view name;
  std::string_view help;
  AttributeRole role;
  bool byKind;      // a kind label tells the family's series of a channel apart
  bool ofLimit;     // the kind is the limit's name (hysteresis, limit alarms)
};

bool inFamily(const AttributeKind& kind, const Family& family) {
  // The temperatures family is recognised by its name, not its role, because it gathers four
  // roles. Renaming its entry in kFamilies would send it to the role test below, which would keep
  // only kReading.
  if (family.name == "hwmon_temps_celsius") {
    return kind.role == AttributeRole::kReading || kind.role == AttributeRole::kLimit ||
           kind.role == AttributeRole::kHistory || kind.role == AttributeRole::kRated;
  }
  if (kind.role != family.role) return false;
  // Two families share the alarm role. The channel's own alarm has an empty limit name, while a
  // limit's alarm names its limit, and ofLimit picks which of the two a family takes.
  if (family.role == AttributeRole::kAlarm) return family.ofLimit ? !kind.limit.empty() : kind.limit.empty();
  return true;
}

// The order of this table is the order in which the families appear in the output.
constexpr Family kFamilies[] = {
    {"hwmon_temps_celsius",
     "Temperature of an hwmon channel in degrees Celsius, by kind: current reading, a limit (high, "
     "critical, emergency, low, low_critical) or the lowest or highest reading seen.",
     AttributeRole::kReading, true, false},
    {"hwmon_temps_hysteresis_celsius",
     "Temperature in degrees Celsius at which the alarm of an hwmon channel's limit (kind) clears.",
     AttributeRole::kHysteresis, true, true},
    {"hwmon_temps_alarm",
     "Alarm flag of an hwmon temperature channel as the kernel gives it (1 when set).",
     AttributeRole::kAlarm, false, false},
    {"hwmon_temps_limit_alarm",
     "Alarm flag of one limit (kind) of an hwmon temperature channel as the kernel gives it (1 when set).",
     AttributeRole::kAlarm, true, true},
    {"hwmon_temps_fault",
     "1 when the sensor of an hwmon temperature channel is faulty (an open or shorted diode): its "
     "reading means nothing.",
     AttributeRole::kFault, false, false},
    {"hwmon_temps_enabled",
     "0 for an hwmon temperature channel that its driver switched off, 1 for one switched on.",
     AttributeRole::kEnable, false, false},
    {"hwmon_temps_offset_celsius",
     "Degrees Celsius that the chip adds to the readings of an hwmon temperature channel.",
     AttributeRole::kOffset, false, false},
    {"hwmon_temps_sensor_type",
     "The sensor type number of an hwmon temperature channel as the kernel gives it (1 CPU diode, 2 "
     "transistor, 3 thermal diode, 4 thermistor, 5 AMD AMDSI, 6 Intel PECI).",
     AttributeRole::kType, false, false},
};

}  // namespace

namespace {

// Writes three families, each in its own pass with its own begun flag. policy.channels is indexed
// in step with devices and their channels, so the policy must come from ApplyPolicy for this same
// vector.
void appendPolicyFamilies(std::string& out, const std::vector<Device>& devices, const AppliedPolicy& policy) {
  bool begun = false;
  for (std::size_t d = 0; d < devices.size(); ++d) {
    for (std::size_t c = 0; c < devices[d].channels.size(); ++c) {
      const DeviceChannel& channel = devices[d].channels[c];
      const ChannelPolicy& applied = policy.channels[d][c];
      for (std::size_t i = 0; i < kPolicyLimitCount; ++i) {
        const LimitOrigin& origin = applied.limits[i];
        // A chip-sourced limit is listed only where the chip has its file. Site and distrusted
        // limits are always listed, even where the chip has none.
        if (origin.source == LimitSource::kChip && !(channel.*PolicyLimitMember(i)).exists()) continue;
        beginFamily(out, begun, "hwmon_temps_limit_source",
                    "1 for each limit of an hwmon temperature channel (kind), by where its value comes "
                    "from: the chip, the site policy (site, with the setting's line) or nowhere because "
                    "the site distrusts the chip's (distrusted).");
        beginChannel(out, "hwmon_temps_limit_source", devices[d], channel);
        appendLabel(out, "kind", PolicyLimitName(i));
        appendLabel(out, "source", LimitSourceName(origin.source));
        // A chip value has no rule line, so its rule_line label is still written, with empty text.
        appendLabel(out, "rule_line", origin.source == LimitSource::kChip ? "" : std::to_string(origin.line));
        out += "} 1\n";
      }
    }
  }
  begun = false;
  for (std::size_t d = 0; d < devices.size(); ++d) {
    for (std::size_t c = 0; c < devices[d].channels.size(); ++c) {
      const DeviceChannel& channel = devices[d].channels[c];
      const ChannelPolicy& applied = policy.channels[d][c];
      for (std::size_t i = 0; i < kPolicyLimitCount; ++i) {
        const LimitOrigin& origin = applied.limits[i];
        // Only limits that the site overrides, and only where the chip gave a value. The chip's
        // own value would otherwise be lost, since hwmon_temps_celsius carries the effective one.
        if (origin.source == LimitSource::kChip || !origin.chip.present()) continue;
        beginFamily(out, begun, "hwmon_temps_chip_limit_celsius",
                    "The chip's own value in degrees Celsius of a limit (kind) of an hwmon temperature "
                    "channel that the site policy sets or distrusts.");
        beginChannel(out, "hwmon_temps_chip_limit_celsius", devices[d], channel);
        appendLabel(out, "kind", PolicyLimitName(i));
        out += '}';
        appendValue(out, origin.chip.value);
      }
    }
  }
  begun = false;
  for (std::size_t d = 0; d < devices.size(); ++d) {
    for (std::size_t c = 0; c < devices[d].channels.size(); ++c) {
      const ChannelPolicy& applied = policy.channels[d][c];
      // ApplyPolicy sets relabelled when a matching rule has a label; chipLabel then holds the
      // scan's label.
      if (!applied.relabelled) continue;
      beginFamily(out, begun, "hwmon_temps_chip_label_info",
                  "1 for each hwmon temperature channel that the site policy labels: label is the "
                  "site's, chip_label the one the chip gives.");
      beginChannel(out, "hwmon_temps_chip_label_info", devices[d], devices[d].channels[c]);
      appendLabel(out, "chip_label", applied.chipLabel);
      out += "} 1\n";
    }
  }
}

}  // namespace

std::string PrometheusText(const std::vector<Device>& devices, const AppliedPolicy* policy) {
  std::size_t channels = 0;
  // Counted only to size the reservation. For example, 10 channels reserve 1024 + 10 × 440 = 5424
  // bytes; a longer output simply grows the string.
  for (const Device& device : devices) channels += device.channels.size();
  std::string out;
  // Four series of some 110 bytes for a typical channel.
  out.reserve(1024 + channels * 440);

  // Family-major order: each family scans every channel before the next one starts, so the lines
  // of one family are never interleaved with another's, as the format requires.
  for (const Family& family : kFamilies) {
    bool begun = false;
    for (const Device& device : devices) {
      for (const DeviceChannel& channel : device.channels) {
        for (const AttributeKind& kind : kTemperatureAttributes) {
          if (!inFamily(kind, family)) continue;
          // The kind names a Reading member of DeviceChannel through a pointer to member. An
          // absent reading gives no series.
          const Reading& reading = channel.*kind.member;
          if (!reading.present()) continue;
          beginFamily(out, begun, family.name, family.help);
          beginChannel(out, family.name, device, channel);
          // Hysteresis and limit alarms are labelled with their limit's name (for example
          // "critical"), and the temperatures family with the attribute's own name.
          if (family.byKind) appendLabel(out, "kind", family.ofLimit ? kind.limit : kind.name);
          out += '}';
          appendValue(out, reading.value);
        }
      }
    }
  }

  bool begun = false;
  for (const Device& device : devices) {
    for (const DeviceChannel& channel : device.channels) {
      // Disabled channels are skipped only here. Their present readings still appear in the
      // families above.
      if (channel.disabled()) continue;
      for (const AttributeKind& kind : kTemperatureAttributes) {
        const Reading& reading = channel.*kind.member;
        // Only a current reading is expected of every channel; for other attributes a missing file
        // is not reported.
        if (!unreadable(reading, kind.role == AttributeRole::kReading)) continue;
        beginFamily(out, begun, "hwmon_temps_unreadable",
                    "1 for an attribute of an hwmon temperature channel that gives no value: a "
                    "current reading that is missing, or any attribute whose file cannot be read, "
                    "is not a number, out of range or longer than a page. Never for a suspended "
                    "device or a disabled channel.");
        beginChannel(out, "hwmon_temps_unreadable", device, channel);
        appendLabel(out, "kind", kind.name);
        appendLabel(out, "reason", reasonName(reading.absence));
        out += "} 1\n";
      }
    }
  }

  begun = false;
  for (const Device& device : devices) {
    for (const DeviceChannel& channel : device.channels) {
      // A channel with no driver label text gets no info series.
      if (channel.driverLabel.empty()) continue;
      beginFamily(out, begun, "hwmon_temps_driver_label_info",
                  "1 for each hwmon temperature channel with a label file: driver_label is its text as "
                  "the driver wrote it, label the tool's form of it.");
      beginChannel(out, "hwmon_temps_driver_label_info", device, channel);
      appendLabel(out, "driver_label", channel.driverLabel);
      out += "} 1\n";
    }
  }

  begun = false;
  // This family and device_info have one series per device, so their headers appear whenever at
  // least one device is given.
  for (const Device& device : devices) {
    beginFamily(out, begun, "hwmon_temps_device_suspended",
                "1 for an hwmon device that is runtime-suspended (its readings were not read, so as "
                "not to wake it), 0 for one that is active.");
    out += "hwmon_temps_device_suspended{";
    appendLabel(out, "device", device.id);
    appendLabel(out, "chip", device.chip);
    out += device.suspended() ? "} 1\n" : "} 0\n";
  }

  begun = false;
  for (const Device& device : devices) {
    beginFamily(out, begun, "hwmon_temps_device_info",
                "1 for each hwmon device, with its hwmon directory, which may change at boot.");
    out += "hwmon_temps_device_info{";
    appendLabel(out, "device", device.id);
    appendLabel(out, "chip", device.chip);
    appendLabel(out, "hwmon", device.hwmon);
    out += "} 1\n";
  }
  // A null or inactive policy adds nothing. Otherwise the policy families come after all the
  // device families.
  if (policy != nullptr && policy->active()) appendPolicyFamilies(out, devices, *policy);
  return out;
}
