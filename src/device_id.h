// The identity of a hwmon device: made from where the device sits below
// /sys/devices, never from the hwmonN number or the numbers that the
// kernel hands out in probe order. The rule is written down in
// hwmon-temps-devices(1), section DEVICE IDENTITY; these are its pure
// parts, apart from the file system.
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

// The same for the resolved path of a device that has no hwmon directory
// and stands for itself, such as a thermal zone without a hwmon device
// (".../virtual/thermal/thermal_zone3": place "virtual/thermal/thermal_zone3").
DevicePlace PlaceOfDevice(std::string_view resolvedPath);

// What one name of a place is to the identity rule.
enum class NameKind {
  kOther,
  kPciRoot,       // pci0000:00
  kPciFunction,   // 0000:3d:00.0
  kAcpi,          // ATK0110:00 (a 4- to 8-character id and an instance)
  kPnp,           // 00:05
  kI2cAdapter,    // i2c-1
  kI2cClient,     // 1-0048
  kAtaPort,       // ata3
  kScsiDevice,    // 2:0:0:0
  kScsiTarget,    // target2:0:0
  kScsiHost,      // host2
  kUsbDevice,     // 2-1.4
  kUsbInterface,  // 2-1.4:1.0
};

// The kind of one name of a place, by its shape alone (a device-tree unit
// address, which counts only below "platform", is not among them).
NameKind KindOfName(std::string_view name);

// `text` matches `shape`. In a shape "%x" is one lower-case hex digit,
// "%d" one or more decimal digits, and every other byte is itself; a "%"
// before anything else matches nothing.
bool FitsShape(std::string_view text, std::string_view shape);

// The ATA port number (1 for a controller's first port) of the port
// directory `portPlace` (below the root: ".../0000:00:17.0/ata3"), "" when
// unknown.
using AtaPortLookup = std::function<std::string(std::string_view portPlace)>;

// The identity of the device at `place` whose chip name (a thermal zone's
// type) is `chip`, before the devices of one host are told apart
// (UniqueIds).
std::string BaseDeviceId(const DevicePlace& place, std::string_view chip,
                         const AtaPortLookup& ataPort);

// What tells apart devices whose base identities are the same.
struct IdTiebreak {
  std::string chip;
  std::string placeName;  // PlaceName of the device's place
  std::string hwmon;      // the hwmon directory's name ("hwmon3"); "" for
                          // a device without one
};

// The last name of the place ("thermal_zone1", "nvme0"), "" for none.
std::string PlaceName(const DevicePlace& place);

// Makes `ids` unique, in place, by the suffix rule of DEVICE IDENTITY:
// every id that several devices share gets "-CHIP" unless it ends in it;
// those still shared get "-" and their place's name where the names
// differ; what still repeats (one chip at one place) gets "-2", "-3", the
// smallest ordinal that no other device has, in the order of the hwmon
// numbers, the first without. The result depends on no order of `ids`.
void UniqueIds(std::vector<std::string>& ids, const std::vector<IdTiebreak>& devices);
