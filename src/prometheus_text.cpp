#include "prometheus_text.h"

#include <cmath>
#include <span>
#include <string_view>

#include "number.h"
#include "text.h"

namespace {

// Appends `text` as the inside of a quoted label value. The format has
// three escapes; everything else is taken as UTF-8, and the exporter
// refuses a whole file for one invalid byte, so those are replaced.
void appendLabelValue(std::string& out, std::string_view text) {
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
      i += AppendValidUtf8(out, text.substr(i));
      continue;
    }
    ++i;
  }
}

void appendLabel(std::string& out, std::string_view name, std::string_view value) {
  if (out.back() != '{') out += ',';
  out += name;
  out += "=\"";
  appendLabelValue(out, value);
  out += '"';
}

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
  out += metric;
  out += '{';
  appendLabel(out, "device", device.id);
  appendLabel(out, "channel", channel.key);
  appendLabel(out, "chip", device.chip);
  appendLabel(out, "label", channel.label);
}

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

struct Kind {
  std::string_view name;
  const Reading DeviceChannel::*reading;
};

constexpr Kind kAllKinds[] = {
    {"current", &DeviceChannel::current},
    {"high", &DeviceChannel::high},
    {"critical", &DeviceChannel::critical},
    {"alarm", &DeviceChannel::alarm},
};
// The kinds that are temperatures: all but the alarm.
constexpr std::span<const Kind> kTemperatures = std::span(kAllKinds).first(3);

// A reading that the unreadable family reports: a current reading is
// expected of every channel, a limit or an alarm only where its file is.
bool unreadable(const Reading& reading, bool isCurrent) {
  if (reading.present()) return false;
  return isCurrent || reading.absence != Absence::kMissing;
}

}  // namespace

std::string PrometheusText(const std::vector<Device>& devices) {
  std::size_t channels = 0;
  for (const Device& device : devices) channels += device.channels.size();
  std::string out;
  // Four series of some 110 bytes for a typical channel.
  out.reserve(1024 + channels * 440);

  bool begun = false;
  for (const Device& device : devices) {
    for (const DeviceChannel& channel : device.channels) {
      for (const Kind& kind : kTemperatures) {
        const Reading& reading = channel.*kind.reading;
        if (!reading.present()) continue;
        beginFamily(out, begun, "hwmon_temps_celsius",
                    "Temperature of an hwmon channel in degrees Celsius, by kind: current "
                    "reading, high or critical limit.");
        beginChannel(out, "hwmon_temps_celsius", device, channel);
        appendLabel(out, "kind", kind.name);
        out += '}';
        appendValue(out, reading.value);
      }
    }
  }

  begun = false;
  for (const Device& device : devices) {
    for (const DeviceChannel& channel : device.channels) {
      if (!channel.alarm.present()) continue;
      beginFamily(out, begun, "hwmon_temps_alarm",
                  "Alarm flag of an hwmon temperature channel as the kernel gives it (1 when set).");
      beginChannel(out, "hwmon_temps_alarm", device, channel);
      out += '}';
      appendValue(out, channel.alarm.value);
    }
  }

  begun = false;
  for (const Device& device : devices) {
    for (const DeviceChannel& channel : device.channels) {
      for (const Kind& kind : kAllKinds) {
        const Reading& reading = channel.*kind.reading;
        if (!unreadable(reading, kind.reading == &DeviceChannel::current)) continue;
        beginFamily(out, begun, "hwmon_temps_unreadable",
                    "1 for an attribute of an hwmon temperature channel that gives no value: a "
                    "current reading that is missing, or any attribute whose file cannot be read, "
                    "is not a number or out of range.");
        beginChannel(out, "hwmon_temps_unreadable", device, channel);
        appendLabel(out, "kind", kind.name);
        appendLabel(out, "reason", reasonName(reading.absence));
        out += "} 1\n";
      }
    }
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
  return out;
}
