#include "devices.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "attribute.h"
#include "device_id.h"
#include "file.h"
#include "hwmon_devices.h"
#include "path.h"
#include "text.h"
#include "thermal.h"

DeviceScan ScanDevices(const std::string& basepath) {
  DeviceScan result;
  ScanFiles scanFiles;
  HwmonDevices hwmon = ScanHwmonDevices(JoinPath(basepath, kHwmonPattern), scanFiles);
  if (hwmon.error) {
    result.error = std::move(hwmon.error);
    return result;
  }
  // Running out of descriptors or memory fails the whole scan, as it fails
  // the tool's: a list of devices that looks whole and is not would hide
  // the ones left out.
  const auto fail = [&result](Error error) {
    result.devices.clear();
    result.error = std::move(error);
    return std::move(result);
  };
  std::vector<ScannedDevice> found = std::move(hwmon.devices);

  ThermalZoneList zones = ListThermalZones(JoinPath(basepath, kThermalPattern), scanFiles);
  if (zones.error) return fail(std::move(zones.error));
  // A zone with a hwmon device is that device's, and so is every zone of
  // its type, since the kernel gives all zones of one type one hwmon
  // device.
  std::vector<std::string> typesWithHwmon;
  for (const ListedZone& zone : zones.zones) {
    if (zone.hasHwmon) typesWithHwmon.push_back(zone.type);
  }
  for (const ListedZone& zone : zones.zones) {
    if (Listed(typesWithHwmon, zone.type)) continue;
    ThermalZoneRead read = ReadThermalZone(zone, scanFiles);
    if (read.error) return fail(std::move(read.error));
    found.push_back(std::move(read.zone));
  }

  // The identities, told apart where several devices share one.
  std::vector<std::string> ids;
  std::vector<IdTiebreak> tiebreaks;
  Error lookupError;
  for (const ScannedDevice& entry : found) {
    // A thermal zone stands for itself; a hwmon directory for its device.
    const DevicePlace place = entry.device.source == DeviceSource::kThermal ? PlaceOfDevice(entry.resolved)
                                                                            : PlaceOf(entry.resolved);
    const AtaPortLookup ataPort = [&](std::string_view portPlace) -> std::string {
      const std::string portName(LastElement(portPlace));
      const std::string path =
          place.root + "/" + std::string(portPlace) + "/ata_port/" + portName + "/port_no";
      const FileBytes raw = ReadWholeFileInto(path, nullptr, scanFiles.buffer);
      if (raw.outOfResources) lookupError = raw.error;
      if (raw.error) return {};
      const std::string_view text = TrimWhiteSpace(raw.bytes);
      if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return {};
      return std::string(text);
    };
    ids.push_back(BaseDeviceId(place, entry.device.chip, ataPort));
    tiebreaks.push_back({entry.device.chip, PlaceName(place), entry.device.hwmon});
    if (lookupError) return fail(std::move(lookupError));
  }
  UniqueIds(ids, tiebreaks);
  for (std::size_t i = 0; i < found.size(); ++i) {
    found[i].device.id = std::move(ids[i]);
    result.devices.push_back(std::move(found[i].device));
  }
  std::sort(result.devices.begin(), result.devices.end(),
            [](const Device& a, const Device& b) { return a.id < b.id; });
  return result;
}
