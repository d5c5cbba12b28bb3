// The thermal-zone scan: the zones of /sys/class/thermal listed with their
// type, and a zone read as a device of the model with one channel. Which
// zones are read (those that no hwmon device stands for) is the device
// composition's to say (devices.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "attribute.h"
#include "error.h"

// The thermal zones beside the hwmon devices, below the base path.
inline constexpr std::string_view kThermalPattern = "../thermal/thermal_zone*";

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

// A zone as its directory listing shows it.
struct ListedZone {
  std::string dir;
  std::vector<std::string> names;  // the directory's entries
  std::string type;                // the trimmed type file, never empty
  bool hasHwmon = false;           // a hwmonN entry: a hwmon device shows the zone
};

struct [[nodiscard]] ThermalZoneList {
  std::vector<ListedZone> zones;  // in the order of the pattern's matches
  Error error;  // only when the process ran out of descriptors or memory
};

// The zones matching `pattern` (BASE/../thermal/thermal_zone*), each
// listed and its type read; a zone without a readable type is left out.
// Nothing else of a zone is read.
ThermalZoneList ListThermalZones(const std::string& pattern, ScanFiles& files);

struct [[nodiscard]] ThermalZoneRead {
  ScannedDevice zone;  // source kThermal
  Error error;  // only when the process ran out of descriptors or memory
};

// The zone as a device with one channel, temp1: its temp as the current
// reading and its trip points as limits (TripLimitOf; of several trips of
// one limit the lowest counts), read once each, and none of them when the
// zone is runtime-suspended.
ThermalZoneRead ReadThermalZone(const ListedZone& zone, ScanFiles& files);
