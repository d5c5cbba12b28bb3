// Thermal zones as devices of the device scan: the zones of
// /sys/class/thermal that no hwmon device stands for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "attribute.h"
#include "devices.h"
#include "error.h"

// What a trip point of a zone is among a channel's attributes.
enum class TripLimit {
  kNone,      // not a limit: "passive" and "active" are where the kernel
              // starts cooling (the zone working as designed), and a type
              // the kernel does not define is not one
  kHigh,      // "hot": the platform is told to act before the critical trip
  kCritical,  // "critical": the kernel shuts the system down
};

// The limit of a trip point of type `type` (the trimmed type file).
TripLimit TripLimitOf(std::string_view type);

struct ThermalZone {
  Device device;         // id not yet set; source kThermal
  std::string resolved;  // where the zone's directory really is
};

struct [[nodiscard]] ThermalZones {
  std::vector<ThermalZone> zones;
  Error error;  // only when the process ran out of descriptors or memory
};

// The zones matching `pattern` (BASE/../thermal/thermal_zone*) that have
// no hwmon device: a zone with one (a hwmonN entry in its directory) is
// that device's, and so is every zone of its type, since the kernel gives
// all zones of one type one hwmon device. A zone without a readable type
// is left out. Each is a device with one channel, temp1: its temp as the
// current reading and its trip points as limits (TripLimitOf; of several
// trips of one limit the lowest counts), read once each, and none of them
// when the zone is runtime-suspended.
ThermalZones ScanThermalZones(const std::string& pattern, ScanFiles& files);
