// The device model: what every scan gives and every output reads. A
// device, its temperature channels, each attribute a value or why there is
// none, and the kernel's table of the temperature attributes. Plain types
// only: nothing here reads a file.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// Why an attribute has no value.
enum class Absence {
  kNone,        // the attribute has a value
  kMissing,     // no such file
  kUnreadable,  // the file exists but could not be opened or read
  kNotANumber,  // its text is not a number
  kOutOfRange,  // a number, but not a finite one once scaled
  kSuspended,   // the device is runtime-suspended: the file was not opened
  kTooLarge,    // a regular file longer than one page: not an attribute
};

// One attribute of a channel: a value, or why there is none.
struct Reading {
  double value = 0;  // meaningful only when absence is kNone
  Absence absence = Absence::kMissing;

  bool present() const { return absence == Absence::kNone; }
  // The file is there (whether or not it gave a value).
  bool exists() const { return absence != Absence::kMissing; }
};

// One temperature channel of one device: every attribute of the kernel's
// temperature ABI, each a value or why there is none (kMissing where the
// channel has no such file).
struct DeviceChannel {
  std::string key;    // "temp1", "temp12": a channel is temp<digits>
  std::string label;  // as the tool's document forms it (the key when no label)
  std::string driverLabel;  // the label file's text as the driver wrote it, only
                            // trimmed ("" without a label file or text)
  Reading current;    // tempN_input, degrees Celsius
  Reading high;       // tempN_max
  Reading critical;   // tempN_crit
  Reading alarm;      // tempN_alarm as the kernel writes it: 0 or 1
  Reading emergency;  // tempN_emergency
  Reading low;        // tempN_min
  Reading lowCritical;  // tempN_lcrit
  Reading lowest;     // tempN_lowest: the lowest reading since the history was reset
  Reading highest;    // tempN_highest
  Reading offset;     // tempN_offset: what the chip adds to its readings
  Reading ratedMin;   // tempN_rated_min: the lowest temperature the sensor is rated for
  Reading ratedMax;   // tempN_rated_max
  Reading highHyst;   // tempN_max_hyst, degrees (absolute, as the kernel gives it)
  Reading criticalHyst;
  Reading emergencyHyst;
  Reading lowHyst;
  Reading lowCriticalHyst;
  Reading highAlarm;  // tempN_max_alarm, 0 or 1
  Reading criticalAlarm;
  Reading emergencyAlarm;
  Reading lowAlarm;
  Reading lowCriticalAlarm;
  Reading fault;      // tempN_fault, 0 or 1: 1 when the sensor itself is broken
  Reading enabled;    // tempN_enable, 0 or 1: 0 when the driver switched the channel off
  Reading type;       // tempN_type: the sensor type number

  // A channel whose driver switched it off (tempN_enable 0).
  bool disabled() const { return enabled.present() && enabled.value == 0; }
};

// What an attribute means.
enum class AttributeRole {
  kReading,     // a temperature measured now (input)
  kLimit,       // a threshold set in the chip, degrees
  kHysteresis,  // the temperature at which a limit's alarm clears, degrees
  kHistory,     // the lowest or highest reading seen, degrees
  kRated,       // the range the sensor is rated for, degrees
  kOffset,      // degrees added to the readings
  kAlarm,       // a flag, 0 or 1
  kFault,       // a flag, 0 or 1
  kEnable,      // a flag, 0 or 1
  kType,        // a number naming the sensor type
};

// One attribute of the kernel's temperature ABI (tempN_SUFFIX).
struct AttributeKind {
  std::string_view suffix;   // after "tempN_": "input", "max_hyst"
  std::string_view name;     // in every output: "current", "high_hyst"
  double divisor;            // kernel units per output unit: 1000 (millidegrees) or 1
  AttributeRole role;
  // For hysteresis and alarms of one limit: that limit's output name
  // ("high" for max_hyst and max_alarm); "" otherwise.
  std::string_view limit;
  Reading DeviceChannel::*member;
};

// The temperature attributes, in the order every output gives them: the
// document's four first, then limits, hysteresis, history, alarms, flags.
inline constexpr AttributeKind kTemperatureAttributes[] = {
    {"input", "current", 1000, AttributeRole::kReading, "", &DeviceChannel::current},
    {"max", "high", 1000, AttributeRole::kLimit, "", &DeviceChannel::high},
    {"crit", "critical", 1000, AttributeRole::kLimit, "", &DeviceChannel::critical},
    {"alarm", "alarm", 1, AttributeRole::kAlarm, "", &DeviceChannel::alarm},
    {"emergency", "emergency", 1000, AttributeRole::kLimit, "", &DeviceChannel::emergency},
    {"min", "low", 1000, AttributeRole::kLimit, "", &DeviceChannel::low},
    {"lcrit", "low_critical", 1000, AttributeRole::kLimit, "", &DeviceChannel::lowCritical},
    {"lowest", "lowest", 1000, AttributeRole::kHistory, "", &DeviceChannel::lowest},
    {"highest", "highest", 1000, AttributeRole::kHistory, "", &DeviceChannel::highest},
    {"offset", "offset", 1000, AttributeRole::kOffset, "", &DeviceChannel::offset},
    {"rated_min", "rated_min", 1000, AttributeRole::kRated, "", &DeviceChannel::ratedMin},
    {"rated_max", "rated_max", 1000, AttributeRole::kRated, "", &DeviceChannel::ratedMax},
    {"max_hyst", "high_hyst", 1000, AttributeRole::kHysteresis, "high", &DeviceChannel::highHyst},
    {"crit_hyst", "critical_hyst", 1000, AttributeRole::kHysteresis, "critical", &DeviceChannel::criticalHyst},
    {"emergency_hyst", "emergency_hyst", 1000, AttributeRole::kHysteresis, "emergency",
     &DeviceChannel::emergencyHyst},
    {"min_hyst", "low_hyst", 1000, AttributeRole::kHysteresis, "low", &DeviceChannel::lowHyst},
    {"lcrit_hyst", "low_critical_hyst", 1000, AttributeRole::kHysteresis, "low_critical",
     &DeviceChannel::lowCriticalHyst},
    {"max_alarm", "high_alarm", 1, AttributeRole::kAlarm, "high", &DeviceChannel::highAlarm},
    {"crit_alarm", "critical_alarm", 1, AttributeRole::kAlarm, "critical", &DeviceChannel::criticalAlarm},
    {"emergency_alarm", "emergency_alarm", 1, AttributeRole::kAlarm, "emergency",
     &DeviceChannel::emergencyAlarm},
    {"min_alarm", "low_alarm", 1, AttributeRole::kAlarm, "low", &DeviceChannel::lowAlarm},
    {"lcrit_alarm", "low_critical_alarm", 1, AttributeRole::kAlarm, "low_critical",
     &DeviceChannel::lowCriticalAlarm},
    {"fault", "fault", 1, AttributeRole::kFault, "", &DeviceChannel::fault},
    {"enable", "enabled", 1, AttributeRole::kEnable, "", &DeviceChannel::enabled},
    {"type", "type", 1, AttributeRole::kType, "", &DeviceChannel::type},
};
inline constexpr std::size_t kTemperatureAttributeCount = std::size(kTemperatureAttributes);
// The first four are the document's: every channel carries them in every
// output, the rest only where the channel has their file.
inline constexpr std::size_t kAlwaysShownAttributes = 4;

// The attribute of `suffix` ("max_hyst"), or nullptr for one the ABI does
// not give a temperature channel (e.g. "label").
constexpr const AttributeKind* FindAttribute(std::string_view suffix) {
  for (const AttributeKind& kind : kTemperatureAttributes) {
    if (kind.suffix == suffix) return &kind;
  }
  return nullptr;
}

// A device's runtime power state, read without waking it.
enum class PowerState {
  kActive,     // read as usual (also when the state cannot be read)
  kSuspended,  // runtime-suspended: none of its reading files is opened
};

// Where a device was found.
enum class DeviceSource {
  kHwmon,    // a hwmon device (class/hwmon/hwmonN)
  kThermal,  // a thermal zone without a hwmon device (class/thermal/thermal_zoneN)
};

// One hwmon device directory, or one thermal zone.
struct Device {
  std::string id;     // stable, unique on the host; see ScanDevices (devices.h)
  std::string chip;   // the name file's text, trimmed as the document trims it
                      // (a thermal zone: its type)
  std::string hwmon;  // the directory's own name ("hwmon3", "thermal_zone2"):
                      // for people only, it changes with probe order
  std::vector<DeviceChannel> channels;  // by channel number: temp1, temp2, temp10
  PowerState power = PowerState::kActive;
  DeviceSource source = DeviceSource::kHwmon;

  bool suspended() const { return power == PowerState::kSuspended; }
};
