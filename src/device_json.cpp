/*
 * Renders scanned devices as the default JSON document, appended into one string. DevicesJson
 * writes one object per channel, with each attribute as a number or null, then an "absent" object
 * that gives each null its reason. appendPolicy adds a "policy" object when an active applied
 * policy is given. Both attribute loops consult the same distrusted bit mask, so they agree on
 * which optional attributes appear.
 */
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
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "";
}

namespace {

// Bit `attribute` of setAside marks a distrusted attribute: attribute 2 is distrusted when
// setAside has bit value 4. With no policy, nothing is distrusted.
bool distrusted(const ChannelPolicy* policy, std::size_t attribute) {
  return policy != nullptr && (policy->setAside >> attribute & 1) != 0;
}

void appendPolicy(std::string& out, const ChannelPolicy& policy, const DeviceChannel& channel) {
  out.append(",\"policy\":{\"rules\":[");
  for (std::size_t i = 0; i < policy.rules.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendFloat(out, static_cast<double>(policy.rules[i]));
  }
  out.append("],\"limits\":{");
  bool first = true;
  for (std::size_t i = 0; i < kPolicyLimitCount; ++i) {
    const LimitOrigin& origin = policy.limits[i];
    // A limit still taken from the chip is skipped where the chip has no file for it.
    if (origin.source == LimitSource::kChip && !(channel.*PolicyLimitMember(i)).exists()) continue;
    if (!first) out.push_back(',');
    first = false;
    out.append("\"").append(PolicyLimitName(i)).append("\":{\"source\":\"");
    out.append(LimitSourceName(origin.source)).append("\"");
    // Only an overridden limit carries the setting's line and the chip's own value, which is null
    // where the chip gave none or a non-finite one.
    if (origin.source != LimitSource::kChip) {
      out.append(",\"rule_line\":");
      AppendFloat(out, static_cast<double>(origin.line));
      out.append(",\"chip\":");
      if (origin.chip.present() && std::isfinite(origin.chip.value)) {
        AppendFloat(out, origin.chip.value);
      } else {
        out.append("null");
      }
    }
    out.push_back('}');
  }
  out.push_back('}');
  if (policy.relabelled) {
    out.append(",\"chip_label\":");
    AppendJsonString(out, policy.chipLabel);
  }
  out.push_back('}');
}

}  // namespace

std::string DevicesJson(const std::vector<Device>& devices, const AppliedPolicy* policy) {
  // An inactive policy is treated as none, so there are no "policy" objects and no "distrusted"
  // reasons.
  if (policy != nullptr && !policy->active()) policy = nullptr;
  std::string out = "{\"version\":2,\"channels\":[";
  bool firstChannel = true;
  // The scan gives finite values only; the check keeps the document valid
  // whatever a caller hands in.
  const auto usable = [](const Reading& reading) { return reading.present() && std::isfinite(reading.value); };
  for (std::size_t d = 0; d < devices.size(); ++d) {
    const Device& device = devices[d];
    for (std::size_t c = 0; c < device.channels.size(); ++c) {
      const DeviceChannel& channel = device.channels[c];
      // The policy is indexed by device and channel, so it must have been applied to these same
      // devices in this order.
      const ChannelPolicy* channelPolicy = policy != nullptr ? &policy->channels[d][c] : nullptr;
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
      if (!channel.driverLabel.empty()) {
        out.append(",\"driver_label\":");
        AppendJsonString(out, channel.driverLabel);
      }
      // The document's four always, the others where their file is.
      for (std::size_t i = 0; i < kTemperatureAttributeCount; ++i) {
        const AttributeKind& kind = kTemperatureAttributes[i];
        const Reading& reading = channel.*kind.member;
        // The first kAlwaysShownAttributes are written for every channel; later ones only where
        // their file exists or the policy distrusts them.
        if (i >= kAlwaysShownAttributes && !reading.exists() && !distrusted(channelPolicy, i)) continue;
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
        const bool isDistrusted = distrusted(channelPolicy, i);
        // Skips the same optional attributes as the loop above, so every null written there gets
        // exactly one reason here.
        if (usable(reading) || (i >= kAlwaysShownAttributes && !reading.exists() && !isDistrusted)) continue;
        if (!firstAbsent) out.push_back(',');
        firstAbsent = false;
        out.append("\"").append(kind.name).append("\":\"");
        // Distrust wins over other reasons, and a present but non-finite value reads
        // "out_of_range".
        out.append(isDistrusted ? "distrusted" : reading.present() ? "out_of_range" : AbsenceName(reading.absence));
        out.push_back('"');
      }
      out.push_back('}');
      if (channelPolicy != nullptr) appendPolicy(out, *channelPolicy, channel);
      out.push_back('}');
    }
  }
  out.append("]}\n");
  return out;
}
