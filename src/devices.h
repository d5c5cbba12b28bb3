// A host's devices: the hwmon devices below a base path and the thermal
// zones that no hwmon device shows, each under a stable identity, in the
// order of their ids. The plugin and the engine recipes are built on
// these; the tool's document keeps its own merged form (hwmon.h).
#pragma once

#include <string>
#include <vector>

#include "device.h"
#include "error.h"

struct [[nodiscard]] DeviceScan {
  std::vector<Device> devices;  // ordered by id, in raw byte order
  Error error;                  // set with no devices, as GetSensorTempratures fails
};

// Scans the hwmon devices of `basepath` (`basepath`/hwmon*, the base path
// is part of the pattern as in GetSensorTempratures) and the thermal zones
// of `basepath`/../thermal that have no hwmon device. A device is listed
// when it has at least one channel (tempN_*) and a readable name (a hwmon
// directory without a name file: its `device` directory's name and
// attributes, the older registration). Each attribute file is read once;
// a runtime-suspended device's reading files are not opened. Each id is
// made from where the device sits below /sys/devices (device_id.h).
// Fails as GetSensorTempratures fails: on a malformed pattern, and when
// descriptors or memory run out.
DeviceScan ScanDevices(const std::string& basepath);
