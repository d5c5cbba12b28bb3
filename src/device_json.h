// The JSON form of the device-level readings: what hwmon-temps-devices
// prints by default (doc/devices.md).
#pragma once

#include <string>
#include <vector>

#include "device.h"

// {"channels":[...]} and "\n": one object per channel of every device, in
// the order given, each attribute a number or null with its reason of
// absence under "absent".
std::string DevicesJson(const std::vector<Device>& devices);

// The name of a reason of absence in that form: "missing", "unreadable",
// "not_a_number", "out_of_range" ("" for none).
const char* AbsenceName(Absence absence);
