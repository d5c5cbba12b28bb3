// The JSON form of the device-level readings: what hwmon-temps-devices
// prints by default (doc/devices.md).
#pragma once

#include <string>
#include <vector>

#include "device.h"
#include "site_policy.h"

// {"channels":[...]} and "\n": one object per channel of every device, in
// the order given, each attribute a number or null with its reason of
// absence under "absent". With an active `policy` (as ApplyPolicy gave it
// for these devices) the limits are the effective ones, a distrusted one
// null with reason "distrusted", and each channel has a "policy" object:
// the lines of the rules that matched, per limit its source and, where the
// source is not the chip, the setting's line and the chip's own value,
// and the chip's label where the site gave one.
std::string DevicesJson(const std::vector<Device>& devices, const AppliedPolicy* policy = nullptr);

// The name of a reason of absence in that form: "missing", "unreadable",
// "not_a_number", "out_of_range" ("" for none).
const char* AbsenceName(Absence absence);
