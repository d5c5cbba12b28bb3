// Device-level readings: every hwmon device below a base path with every
// temperature channel of its own, nothing merged and nothing read as 0
// that could not be read. The plugin and the engine recipes are built on
// these; the tool's document keeps its own merged form (hwmon.h).
#pragma once

#include <string>
#include <vector>

#include "error.h"

// Why an attribute has no value.
enum class Absence {
  kNone,        // the attribute has a value
  kMissing,     // no such file
  kUnreadable,  // the file exists but could not be opened or read
  kNotANumber,  // its text is not a number
  kOutOfRange,  // a number, but not a finite one once scaled
};

// One attribute of a channel: a value, or why there is none.
struct Reading {
  double value = 0;  // meaningful only when absence is kNone
  Absence absence = Absence::kMissing;

  bool present() const { return absence == Absence::kNone; }
};

// One temperature channel of one device.
struct DeviceChannel {
  std::string key;    // the attribute prefix: "temp1", "temp12"
  std::string label;  // as the tool's document forms it (the key when no label)
  Reading current;    // tempN_input, degrees Celsius
  Reading high;       // tempN_max, degrees Celsius
  Reading critical;   // tempN_crit, degrees Celsius
  Reading alarm;      // tempN_alarm as the kernel writes it: 0 or 1
};

// One hwmon device directory.
struct Device {
  std::string id;     // stable, unique on the host; see ScanDevices
  std::string chip;   // the name file's text, trimmed as the document trims it
  std::string hwmon;  // the directory's own name ("hwmon3"): for people only,
                      // it changes with probe order
  std::vector<DeviceChannel> channels;  // by channel number: temp1, temp2, temp10
};

struct [[nodiscard]] DeviceScan {
  std::vector<Device> devices;  // ordered by id, in raw byte order
  Error error;                  // set with no devices, as GetSensorTempratures fails
};

// Scans `basepath`/hwmon*/temp* as GetSensorTempratures does (the base path
// is part of the pattern) and returns every device that has at least one
// temperature channel and a readable name file. Each id is made from where
// the device sits below /sys/devices (device_id.h): one readlink per
// device. Fails as GetSensorTempratures fails: on a malformed pattern, and
// when descriptors or memory run out.
DeviceScan ScanDevices(const std::string& basepath);
