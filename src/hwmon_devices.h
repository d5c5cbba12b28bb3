// The hwmon device scan: each hwmon device directory turned into a device
// of the model with every temperature channel of its own, nothing merged
// and nothing read as 0 that could not be read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "attribute.h"
#include "error.h"

// The hwmon devices' directories below the base path.
inline constexpr std::string_view kHwmonPattern = "hwmon*";

struct [[nodiscard]] HwmonDevices {
  std::vector<ScannedDevice> devices;  // in the order of the pattern's matches
  Error error;                         // set with no devices
};

// The devices of the directories matching `pattern` (BASE/hwmon*). A
// directory is a device when it has at least one channel (tempN_*) and a
// readable name (without a name file: its `device` directory's name and
// attributes, the older registration). Its channels come by channel
// number (temp1, temp2, temp10), each listed attribute file read once and
// scaled to the model's units; a runtime-suspended device's reading files
// are not opened (kSuspended). Fails on a malformed pattern, and when
// descriptors or memory run out.
HwmonDevices ScanHwmonDevices(const std::string& pattern, ScanFiles& files);
