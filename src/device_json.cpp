#include "device_json.h"

#include <cmath>
#include <string_view>

#include "number.h"
#include "report.h"

const char* AbsenceName(Absence absence) {
  switch (absence) {
    case Absence::kNone: return "";
    case Absence::kMissing: return "missing";
    case Absence::kUnreadable: return "unreadable";
    case Absence::kNotANumber: return "not_a_number";
    case Absence::kOutOfRange: return "out_of_range";
    case Absence::kSuspended: return "suspended";
    case Absence::kTooLarge: return "too_large";
  }
  return "";
}

std::string DevicesJson(const std::vector<Device>& devices) {
  std::string out = "{\"version\":2,\"channels\":[";
  bool firstChannel = true;
  // The scan gives finite values only; the check keeps the document valid
  // whatever a caller hands in.
  const auto usable = [](const Reading& reading) { return reading.present() && std::isfinite(reading.value); };
  for (const Device& device : devices) {
    for (const DeviceChannel& channel : device.channels) {
      if (!firstChannel) out.push_back(',');
      firstChannel = false;
      out.append("{\"device\":");
      AppendJsonString(out, device.id);
      out.append(",\"chip\":");
      AppendJsonString(out, device.chip);
      out.append(",\"hwmon\":");
      AppendJsonString(out, device.hwmon);
      out.append(",\"channel\":");
      AppendJsonString(out, channel.key);
      out.append(",\"label\":");
      AppendJsonString(out, channel.label);
      // The document's four always, the others where their file is.
      for (std::size_t i = 0; i < kTemperatureAttributeCount; ++i) {
        const AttributeKind& kind = kTemperatureAttributes[i];
        const Reading& reading = channel.*kind.member;
        if (i >= kAlwaysShownAttributes && !reading.exists()) continue;
        out.append(",\"").append(kind.name).append("\":");
        if (usable(reading)) {
          AppendFloat(out, reading.value);
        } else {
          out.append("null");
        }
      }
      out.append(",\"power\":\"").append(device.suspended() ? "suspended" : "active");
      out.append("\",\"source\":\"").append(device.source == DeviceSource::kThermal ? "thermal" : "hwmon");
      out.append("\",\"absent\":{");
      bool firstAbsent = true;
      for (std::size_t i = 0; i < kTemperatureAttributeCount; ++i) {
        const AttributeKind& kind = kTemperatureAttributes[i];
        const Reading& reading = channel.*kind.member;
        if (usable(reading) || (i >= kAlwaysShownAttributes && !reading.exists())) continue;
        if (!firstAbsent) out.push_back(',');
        firstAbsent = false;
        out.append("\"").append(kind.name).append("\":\"");
        out.append(reading.present() ? "out_of_range" : AbsenceName(reading.absence));
        out.push_back('"');
      }
      out.append("}}");
    }
  }
  out.append("]}\n");
  return out;
}
