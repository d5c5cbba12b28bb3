#include "devices.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <numeric>
#include <string_view>
#include <utility>

#include "attribute.h"
#include "device_id.h"
#include "path.h"
#include "pattern.h"
#include "text.h"

namespace {

constexpr double kDivisor = 1000;
constexpr std::string_view kAttributeSuffixes[] = {"_input", "_max", "_crit", "_alarm"};

// The channel number of "temp12" (12), or none for a key without one.
struct ChannelNumber {
  bool numbered;
  std::size_t digits;  // without leading zeros
  std::string_view value;
};

ChannelNumber numberOf(std::string_view key) {
  constexpr std::string_view kPrefix = "temp";
  if (key.size() <= kPrefix.size() || key.substr(0, kPrefix.size()) != kPrefix) return {false, 0, {}};
  std::string_view digits = key.substr(kPrefix.size());
  for (const char c : digits) {
    if (c < '0' || c > '9') return {false, 0, {}};
  }
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return {true, digits.size(), digits};
}

// temp1, temp2, temp10 by number (of any length), then keys without a
// number in byte order.
bool channelBefore(std::string_view a, std::string_view b) {
  const ChannelNumber na = numberOf(a);
  const ChannelNumber nb = numberOf(b);
  if (na.numbered != nb.numbered) return na.numbered;
  if (na.numbered) {
    if (na.digits != nb.digits) return na.digits < nb.digits;
    if (na.value != nb.value) return na.value < nb.value;
  }
  return a < b;
}

// A reading in the unit of the document: degrees for the temperatures,
// the kernel's own number for the alarm flag. A number that is not finite
// there cannot be used.
Reading scaled(Reading reading, double divisor) {
  if (!reading.present()) return reading;
  const double value = reading.value / divisor;
  if (!std::isfinite(value)) return {0, Absence::kOutOfRange};
  return {value, Absence::kNone};
}

// What is left of a device directory's scan for the identity.
struct Found {
  Device device;
  std::string resolved;  // where the directory really is
};

}  // namespace

const AttributeKind* FindAttribute(std::string_view suffix) {
  for (const AttributeKind& kind : kTemperatureAttributes) {
    if (kind.suffix == suffix) return &kind;
  }
  return nullptr;
}

DeviceScan ScanDevices(const std::string& basepath) {
  DeviceScan result;
  ScanFiles scanFiles;
  SearchResult files = SearchPattern(JoinPath(basepath, kTemperaturePattern), &scanFiles.dirs);
  if (files.error) {
    result.error = std::move(files.error);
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

  std::vector<Found> found;
  std::vector<std::string_view> keys;
  std::string namePath;
  std::string labelPath;
  std::string attributePath;
  // Matches come directory by directory: one run of matches is one device.
  for (std::size_t first = 0; first < files.matches.size();) {
    const std::string& file = files.matches[first];
    const std::string_view dirText = std::string_view(file).substr(0, file.rfind('/') + 1);
    std::size_t end = first + 1;
    while (end < files.matches.size() && std::string_view(files.matches[end]).substr(0, dirText.size()) == dirText &&
           files.matches[end].find('/', dirText.size()) == std::string::npos) {
      ++end;
    }
    keys.clear();
    for (std::size_t i = first; i < end; ++i) {
      const std::string_view last = LastElement(files.matches[i]);
      keys.push_back(last.substr(0, last.find('_')));
    }
    first = end;

    const std::string baseDir = DirPart(file);
    namePath = JoinPath(baseDir, "name");
    ChipName name = ReadChipName(namePath, scanFiles);
    if (name.error) return fail(std::move(name.error));
    // As in the tool's document: a directory without a readable name is no
    // device.
    if (!name.readable) continue;

    Found entry;
    entry.device.chip = std::string(name.chip);
    entry.device.hwmon = std::string(LastElement(baseDir));
    std::sort(keys.begin(), keys.end(), channelBefore);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const std::string_view key : keys) {
      DeviceChannel channel;
      channel.key = std::string(key);
      JoinPathInto(labelPath, baseDir, channel.key + "_label");
      ChannelLabel label = ReadChannelLabel(labelPath, key, scanFiles);
      if (label.error) return fail(std::move(label.error));
      channel.label = std::move(label.label);

      Reading* const readings[] = {&channel.current, &channel.high, &channel.critical, &channel.alarm};
      JoinPathInto(attributePath, baseDir, key);
      const std::size_t prefixLength = attributePath.size();
      for (std::size_t i = 0; i < std::size(kAttributeSuffixes); ++i) {
        attributePath.resize(prefixLength);
        attributePath.append(kAttributeSuffixes[i]);
        AttributeRead read = ReadAttribute(attributePath, scanFiles);
        if (read.error) return fail(std::move(read.error));
        // The alarm flag stays the kernel's 0 or 1.
        *readings[i] = scaled(read.reading, i == 3 ? 1 : kDivisor);
      }
      entry.device.channels.push_back(std::move(channel));
    }

    // The directory as the listing named it, which is how it is kept open.
    ResolvedPath where = ResolveDirectory(std::string(dirText.substr(0, dirText.size() - 1)), &scanFiles.dirs);
    if (where.outOfResources) return fail(std::move(where.error));
    entry.resolved = where.error ? baseDir : std::move(where.path);
    found.push_back(std::move(entry));
  }

  // The identities, told apart where several devices share one.
  std::vector<std::string> ids;
  std::vector<IdTiebreak> tiebreaks;
  Error lookupError;
  for (const Found& entry : found) {
    const DevicePlace place = PlaceOf(entry.resolved);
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
