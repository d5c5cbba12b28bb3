#include "hwmon_devices.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "path.h"
#include "pattern.h"

namespace {

// A channel's file: "temp12_max_hyst" is channel "temp12", suffix
// "max_hyst". Names that are not temp<digits>_<suffix> (the chip-wide
// temp_samples, temp_reset_history) belong to no channel.
struct ChannelFile {
  bool valid = false;
  std::string_view key;
  std::string_view suffix;
};

ChannelFile channelFileOf(std::string_view name) {
  constexpr std::string_view kPrefix = "temp";
  const NumberedFile file = NumberedFileOf(name, kPrefix);
  if (!file.valid) return {};
  return {true, name.substr(0, kPrefix.size() + file.number.size()), file.rest};
}

// A channel as the listing shows it: which of its files are there.
struct ListedChannel {
  std::string_view key;
  bool label = false;
  std::uint32_t files = 0;  // bit i: kTemperatureAttributes[i]
};
static_assert(kTemperatureAttributeCount <= 32);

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

// A reading in the unit of the outputs: degrees for the temperatures, the
// kernel's own number for flags and the type. A number that is not finite
// there cannot be used, and a fault or enable flag is 0 or 1 or nothing
// (the check must not take a 2 for either).
Reading scaled(Reading reading, const AttributeKind& kind) {
  if (!reading.present()) return reading;
  const double value = reading.value / kind.divisor;
  if (!std::isfinite(value)) return {0, Absence::kOutOfRange};
  const bool flag = kind.role == AttributeRole::kFault || kind.role == AttributeRole::kEnable;
  if (flag && value != 0 && value != 1) return {0, Absence::kOutOfRange};
  return {value, Absence::kNone};
}

// The channels of a listing, by channel number.
std::vector<ListedChannel> channelsOf(const std::vector<std::string>& names) {
  std::vector<ListedChannel> channels;
  for (const std::string& name : names) {
    const ChannelFile file = channelFileOf(name);
    if (!file.valid) continue;
    // A driver creates a channel's files one after another: the last
    // channel is nearly always the one.
    ListedChannel* channel = nullptr;
    if (!channels.empty() && channels.back().key == file.key) {
      channel = &channels.back();
    } else {
      for (ListedChannel& c : channels) {
        if (c.key == file.key) channel = &c;
      }
    }
    if (channel == nullptr) channel = &channels.emplace_back(ListedChannel{file.key});
    if (file.suffix == "label") {
      channel->label = true;
    } else if (const AttributeKind* kind = FindAttribute(file.suffix)) {
      channel->files |= std::uint32_t{1} << (kind - kTemperatureAttributes);
    }
  }
  std::sort(channels.begin(), channels.end(),
            [](const ListedChannel& a, const ListedChannel& b) { return channelBefore(a.key, b.key); });
  return channels;
}

// The paths that every read of one scan reuses.
struct Paths {
  std::string file;
};

// Reads the channels of the attribute directory `dir` (listed as `names`)
// into `device`: each listed attribute file once, none of them when the
// device is suspended; the labels always.
Error readChannels(const std::string& dir, const std::vector<std::string>& names, Device& device,
                   ScanFiles& files, Paths& paths) {
  for (const ListedChannel& listedChannel : channelsOf(names)) {
    DeviceChannel channel;
    channel.key = std::string(listedChannel.key);
    if (listedChannel.label) {
      JoinPathInto(paths.file, dir, channel.key + "_label");
      ChannelLabel label = ReadListedLabel(paths.file, channel.key, files);
      if (label.error) return std::move(label.error);
      channel.label = std::move(label.label);
      channel.driverLabel = std::move(label.text);
    } else {
      channel.label = channel.key;
    }
    JoinPathInto(paths.file, dir, channel.key);
    paths.file.push_back('_');
    const std::size_t prefixLength = paths.file.size();
    for (std::size_t i = 0; i < kTemperatureAttributeCount; ++i) {
      if ((listedChannel.files & (std::uint32_t{1} << i)) == 0) continue;
      const AttributeKind& kind = kTemperatureAttributes[i];
      Reading& reading = channel.*kind.member;
      if (device.suspended()) {
        reading = {0, Absence::kSuspended};
        continue;
      }
      paths.file.resize(prefixLength);
      paths.file.append(kind.suffix);
      AttributeRead read = ReadListedAttribute(paths.file, files);
      if (read.error) return std::move(read.error);
      reading = scaled(read.reading, kind);
    }
    device.channels.push_back(std::move(channel));
  }
  return {};
}

}  // namespace

HwmonDevices ScanHwmonDevices(const std::string& pattern, ScanFiles& scanFiles) {
  HwmonDevices result;
  SearchResult hwmonDirs = SearchPattern(pattern, &scanFiles.dirs);
  if (hwmonDirs.error) {
    result.error = std::move(hwmonDirs.error);
    return result;
  }
  const auto fail = [&result](Error error) {
    result.devices.clear();
    result.error = std::move(error);
    return std::move(result);
  };

  Paths paths;
  for (const std::string& hwmonDir : hwmonDirs.matches) {
    DirectoryListing listing = ListDirectory(hwmonDir, &scanFiles.dirs);
    if (listing.outOfResources) return fail(std::move(listing.error));
    // The older registration: a hwmon directory without a name of its own
    // has its name and attributes in the device's directory, as lm-sensors
    // reads them.
    std::string attributeDir = hwmonDir;
    // The power state is the device's (its `device` link), else the
    // directory's own.
    const std::string powerDir = Listed(listing.names, "device") ? JoinPath(hwmonDir, "device") : hwmonDir;
    std::vector<std::string> names;
    if (Listed(listing.names, "name")) {
      names = std::move(listing.names);
    } else {
      if (powerDir == hwmonDir) continue;
      attributeDir = powerDir;
      DirectoryListing deviceListing = ListDirectory(attributeDir, &scanFiles.dirs);
      if (deviceListing.outOfResources) return fail(std::move(deviceListing.error));
      if (!Listed(deviceListing.names, "name")) continue;
      names = std::move(deviceListing.names);
    }
    if (std::none_of(names.begin(), names.end(),
                     [](const std::string& name) { return channelFileOf(name).valid; })) {
      continue;
    }
    ChipName name = ReadBoundedChipName(JoinPath(attributeDir, "name"), scanFiles);
    if (name.error) return fail(std::move(name.error));
    // As in the tool's document: a directory without a readable name is no
    // device.
    if (!name.readable) continue;

    ScannedDevice entry;
    entry.device.chip = std::string(name.chip);
    entry.device.hwmon = std::string(LastElement(hwmonDir));
    // Before any reading file is opened: opening one of a suspended
    // device's wakes it.
    PowerRead power = ReadPowerState(powerDir, scanFiles);
    if (power.error) return fail(std::move(power.error));
    entry.device.power = power.power;
    if (Error error = readChannels(attributeDir, names, entry.device, scanFiles, paths)) {
      return fail(std::move(error));
    }

    // The directory as the listing named it, which is how it is kept open.
    ResolvedPath where = ResolveDirectory(hwmonDir, &scanFiles.dirs);
    if (where.outOfResources) return fail(std::move(where.error));
    entry.resolved = where.error ? hwmonDir : std::move(where.path);
    result.devices.push_back(std::move(entry));
  }
  return result;
}
