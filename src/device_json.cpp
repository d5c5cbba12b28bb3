#include "device_json.h"

#include <cmath>
#include <utility>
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
  std::string out = "{\"channels\":[";
  bool firstChannel = true;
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
      const std::pair<std::string_view, const Reading*> readings[] = {
          {"current", &channel.current},
          {"high", &channel.high},
          {"critical", &channel.critical},
          {"alarm", &channel.alarm}};
      for (const auto& [name, reading] : readings) {
        out.append(",\"").append(name).append("\":");
        // The scan gives finite values only; the check keeps the document
        // valid whatever a caller hands in.
        if (reading->present() && std::isfinite(reading->value)) {
          AppendFloat(out, reading->value);
        } else {
          out.append("null");
        }
      }
      out.append(",\"absent\":{");
      bool firstAbsent = true;
      for (const auto& [name, reading] : readings) {
        if (reading->present() && std::isfinite(reading->value)) continue;
        if (!firstAbsent) out.push_back(',');
        firstAbsent = false;
        out.append("\"").append(name).append("\":\"");
        out.append(reading->present() ? "out_of_range" : AbsenceName(reading->absence));
        out.push_back('"');
      }
      out.append("}}");
    }
  }
  out.append("]}\n");
  return out;
}
