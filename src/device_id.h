// The identity of a hwmon device: made from where the device sits below
// /sys/devices, never from the hwmonN number or the numbers that the
// kernel hands out in probe order. The rule is written down in
// doc/devices.md; these are its pure parts, apart from the file system.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct DevicePlace {
  // The resolved path up to and including its "devices" directory; "" when
  // the path has none (a copied tree whose links became directories).
  std::string root;
  // Below `root` (or, without one, below the last "class" directory): the
  // device that the hwmon directory belongs to, without the hwmon
  // directory itself and the "hwmon" directory that groups them:
  // "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0".
  std::string place;
};

// Splits the resolved path of a hwmon device directory as DevicePlace says;
// the nearest "devices" directory counts.
DevicePlace PlaceOf(std::string_view resolvedPath);

// The ATA port number (1 for a controller's first port) of the port
// directory `portPlace` (below the root: ".../0000:00:17.0/ata3"), "" when
// unknown.
using AtaPortLookup = std::function<std::string(std::string_view portPlace)>;

// The identity of the device at `place` whose chip name is `chip`, before
// duplicates on one host are told apart (UniqueIds).
std::string BaseDeviceId(const DevicePlace& place, std::string_view chip,
                         const AtaPortLookup& ataPort);

// Makes `ids` unique, in place: every id that several devices share gets
// "-" and the device's chip name; those that still repeat get "-2", "-3"
// after the first, in the order given.
void UniqueIds(std::vector<std::string>& ids, const std::vector<std::string>& chips);
