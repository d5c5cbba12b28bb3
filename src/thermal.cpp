/*
 * Turns Linux thermal zones into devices with one channel each, beside the hwmon scan.
 * ListThermalZones keeps the directories matching the pattern that have a readable, non-empty type
 * file. ReadThermalZone then reads each listed zone into a device named after that type, with
 * source kThermal. Its temperature and its "hot" and "critical" trip points are converted from
 * millidegrees. Any error, or a listing that runs out of resources, ends the call with an error.
 */
#include "thermal.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "path.h"
#include "pattern.h"
#include "text.h"

namespace {

constexpr double kMillidegrees = 1000;

Reading degrees(Reading reading) {
  // An absent reading keeps its reason of absence; 45000 becomes 45 degrees.
  if (!reading.present()) return reading;
  const double value = reading.value / kMillidegrees;
  if (!std::isfinite(value)) return {0, Absence::kOutOfRange};
  return {value, Absence::kNone};
}

// Of two trips of one limit, the one reached first counts; a value
// before any reason of absence.
void takeLimit(Reading& limit, const Reading& trip) {
  // A limit with no file yet takes the first trip even if it is absent. For two present "hot"
  // trips of 95000 and 90000, high ends at 90.
  if (!limit.exists()) {
    limit = trip;
  } else if (trip.present() && (!limit.present() || trip.value < limit.value)) {
    limit = trip;
  }
}

}  // namespace

TripLimit TripLimitOf(std::string_view type) {
  if (type == "critical") return TripLimit::kCritical;
  if (type == "hot") return TripLimit::kHigh;
  return TripLimit::kNone;
}

ThermalZoneList ListThermalZones(const std::string& pattern, ScanFiles& files) {
  ThermalZoneList result;
  SearchResult dirs = SearchPattern(pattern, &files.dirs);
  const auto fail = [&result](Error error) {
    // A failure returns no zones at all, never a partial list.
    result.zones.clear();
    result.error = std::move(error);
    return std::move(result);
  };
  // A base without thermal zones beside it finds nothing and no error.
  if (dirs.error) return fail(std::move(dirs.error));

  for (const std::string& dir : dirs.matches) {
    DirectoryListing listing = ListDirectory(dir, &files.dirs);
    if (listing.outOfResources) return fail(std::move(listing.error));
    if (!Listed(listing.names, "type")) continue;
    // The type file is the thermal core's own string: reading it wakes
    // nothing.
    ChipName type = ReadBoundedChipName(JoinPath(dir, "type"), files);
    if (type.error) return fail(std::move(type.error));
    if (!type.readable || type.chip.empty()) continue;
    ListedZone zone{dir, std::move(listing.names), std::string(type.chip)};
    // A name like "hwmon3" marks a zone whose hwmon device may also be scanned; a bare "hwmon"
    // does not count.
    zone.hasHwmon = std::any_of(zone.names.begin(), zone.names.end(), [](const std::string& name) {
      return name.size() > 5 && name.compare(0, 5, "hwmon") == 0;
    });
    result.zones.push_back(std::move(zone));
  }
  return result;
}

ThermalZoneRead ReadThermalZone(const ListedZone& zone, ScanFiles& files) {
  ThermalZoneRead result;
  const auto fail = [&result](Error error) {
    result.error = std::move(error);
    return std::move(result);
  };
  std::string path;
  Device& device = result.zone.device;
  device.chip = zone.type;
  device.hwmon = std::string(LastElement(zone.dir));
  device.source = DeviceSource::kThermal;
  PowerRead power =
      ReadPowerState(Listed(zone.names, "device") ? JoinPath(zone.dir, "device") : zone.dir, files);
  if (power.error) return fail(std::move(power.error));
  device.power = power.power;

  DeviceChannel channel;
  channel.key = "temp1";
  channel.label = "temp1";
  const auto read = [&](std::string_view name) -> AttributeRead {
    // Missing is checked before suspended, and a suspended device has none of its files read.
    if (!Listed(zone.names, name)) return {{0, Absence::kMissing}, {}};
    if (device.suspended()) return {{0, Absence::kSuspended}, {}};
    JoinPathInto(path, zone.dir, name);
    return ReadListedAttribute(path, files);
  };
  AttributeRead temp = read("temp");
  if (temp.error) return fail(std::move(temp.error));
  channel.current = degrees(temp.reading);

  std::vector<std::string_view> trips;
  for (const std::string& name : zone.names) {
    // The trip point number of "trip_point_3_type".
    const NumberedFile trip = NumberedFileOf(name, "trip_point_");
    if (trip.valid && trip.rest == "type") trips.push_back(trip.number);
  }
  // The numbers sort as text. Order only decides which reason of absence stays when no trip of a
  // limit is present.
  std::sort(trips.begin(), trips.end());
  for (const std::string_view number : trips) {
    const std::string stem = "trip_point_" + std::string(number) + "_";
    ChipName type = ReadBoundedChipName(JoinPath(zone.dir, stem + "type"), files);
    if (type.error) return fail(std::move(type.error));
    // Unreadable types and types other than "hot" and "critical" set no limit.
    const TripLimit limit = type.readable ? TripLimitOf(type.chip) : TripLimit::kNone;
    if (limit == TripLimit::kNone) continue;
    AttributeRead value = read(stem + "temp");
    if (value.error) return fail(std::move(value.error));
    takeLimit(limit == TripLimit::kCritical ? channel.critical : channel.high, degrees(value.reading));
  }
  device.channels.push_back(std::move(channel));

  ResolvedPath where = ResolveDirectory(zone.dir, &files.dirs);
  if (where.outOfResources) return fail(std::move(where.error));
  // When the directory cannot be resolved, its path as listed stands in.
  result.zone.resolved = where.error ? zone.dir : std::move(where.path);
  return result;
}
