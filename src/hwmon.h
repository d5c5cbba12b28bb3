// The hardware-monitor scan: every temperature channel below a base path,
// grouped by chip name and label.
#pragma once

#include <map>
#include <string>

#include "error.h"

// One channel's readings in degrees Celsius (the alarm flag divided the
// same way); 0 where an attribute is missing or unusable.
struct Temp {
  double Current;
  double High;
  double Critical;
  double Alarm;
};

// One chip's channels by label. Maps of std::string iterate in raw
// unsigned byte order.
using Sensor = std::map<std::string, Temp>;

// All chips by chip name.
using SensorReport = std::map<std::string, Sensor>;

struct [[nodiscard]] ScanResult {
  SensorReport report;
  Error error;  // set with an empty report: see GetSensorTempratures
};

// Scans `basepath`/hwmon*/temp*. The base path is part of the pattern, so
// its metacharacters count. Unreadable files never fail the scan; it fails
// on a malformed pattern, and with the system's text ("Too many open
// files", "Cannot allocate memory") when a file or directory cannot be
// opened, read or queried because descriptors or memory ran out.
ScanResult GetSensorTempratures(const std::string& basepath);
