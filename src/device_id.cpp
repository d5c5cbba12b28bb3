#include "device_id.h"

#include <cstddef>
#include <algorithm>
#include <iterator>
#include <map>
#include <set>

namespace {

std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string join(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to,
                 char separator) {
  std::string joined;
  for (std::size_t i = from; i < to; ++i) {
    if (!joined.empty()) joined.push_back(separator);
    joined.append(parts[i]);
  }
  return joined;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }
bool isUpperOrDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || c == '_'; }

bool hasDigit(std::string_view text) {
  for (const char c : text) {
    if (isDigit(c)) return true;
  }
  return false;
}

// An ACPI device: its hardware id (4 to 8 upper-case letters, digits or
// "_") and instance, "ATK0110:00", "PNP0C14:01".
bool isAcpi(std::string_view c) {
  const std::size_t colon = c.find(':');
  if (colon == std::string_view::npos || colon < 4 || colon > 8 || c.size() != colon + 3) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isUpperOrDigit(c[i])) return false;
  }
  return isHex(c[colon + 1]) && isHex(c[colon + 2]);
}
// A USB device by its port path, "2-1.4", and one of its interfaces,
// "2-1.4:1.0".
bool isUsbDevice(std::string_view c) {
  const std::size_t dash = c.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == c.size()) return false;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (i != dash && !isDigit(c[i]) && !(i > dash && c[i] == '.' && isDigit(c[i - 1]))) return false;
  }
  return isDigit(c.back());
}
bool isUsbInterface(std::string_view c) {
  const std::size_t colon = c.find(':');
  return colon != std::string_view::npos && isUsbDevice(c.substr(0, colon)) &&
         FitsShape(c.substr(colon + 1), "%d.%d");
}
// A device-tree node by its unit address, "18000000.wifi".
bool isUnitAddress(std::string_view c) {
  const std::size_t dot = c.find('.');
  if (dot == 0 || dot == std::string_view::npos) return false;
  for (std::size_t i = 0; i < dot; ++i) {
    if (!isHex(c[i])) return false;
  }
  return true;
}

// "0x48" for the client "0-0048", "0x1050" for a ten-bit "0-1050".
std::string i2cAddress(std::string_view client) {
  std::string_view hex = client.substr(client.find('-') + 1);
  if (hex.substr(0, 2) == "00") hex.remove_prefix(2);
  return "0x" + std::string(hex);
}

}  // namespace

bool FitsShape(std::string_view text, std::string_view shape) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '%') {
      const char cls = i + 1 < shape.size() ? shape[++i] : '\0';
      if (cls == 'x') {
        if (at == text.size() || !isHex(text[at])) return false;
        ++at;
      } else if (cls == 'd') {
        if (at == text.size() || !isDigit(text[at])) return false;
        while (at < text.size() && isDigit(text[at])) ++at;
      } else {
        return false;
      }
    } else {
      if (at == text.size() || text[at] != shape[i]) return false;
      ++at;
    }
  }
  return at == text.size();
}

NameKind KindOfName(std::string_view c) {
  // In this order: an I2C client "1-0048" is also the shape of a USB port
  // path, and the kernel's port paths never take four digits.
  if (FitsShape(c, "pci%x%x%x%x:%x%x")) return NameKind::kPciRoot;
  if (FitsShape(c, "%x%x%x%x:%x%x:%x%x.%x")) return NameKind::kPciFunction;
  if (isAcpi(c)) return NameKind::kAcpi;
  if (FitsShape(c, "%x%x:%x%x")) return NameKind::kPnp;
  if (FitsShape(c, "i2c-%d")) return NameKind::kI2cAdapter;
  if (FitsShape(c, "%d-%x%x%x%x")) return NameKind::kI2cClient;
  if (FitsShape(c, "ata%d")) return NameKind::kAtaPort;
  if (FitsShape(c, "%d:%d:%d:%d")) return NameKind::kScsiDevice;
  if (FitsShape(c, "target%d:%d:%d")) return NameKind::kScsiTarget;
  if (FitsShape(c, "host%d")) return NameKind::kScsiHost;
  if (isUsbDevice(c)) return NameKind::kUsbDevice;
  if (isUsbInterface(c)) return NameKind::kUsbInterface;
  return NameKind::kOther;
}

namespace {

DevicePlace placeOf(std::string_view resolvedPath, bool hwmonDirectory) {
  std::vector<std::string_view> parts = split(resolvedPath);
  // The hwmon directory itself, and the directory that groups a device's
  // hwmon directories.
  if (hwmonDirectory) {
    if (!parts.empty()) parts.pop_back();
    if (!parts.empty() && parts.back() == "hwmon") parts.pop_back();
  }

  DevicePlace place;
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (parts[i] == "devices") {
      place.root = (resolvedPath.substr(0, 1) == "/" ? "/" : "") + join(parts, 0, i + 1, '/');
      place.place = join(parts, i + 1, parts.size(), '/');
      return place;
    }
  }
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (parts[i] == "class") {
      place.place = join(parts, i + 1, parts.size(), '/');
      return place;
    }
  }
  return place;
}

}  // namespace

DevicePlace PlaceOf(std::string_view resolvedPath) { return placeOf(resolvedPath, true); }

DevicePlace PlaceOfDevice(std::string_view resolvedPath) { return placeOf(resolvedPath, false); }

std::string BaseDeviceId(const DevicePlace& place, std::string_view chip,
                         const AtaPortLookup& ataPort) {
  const std::vector<std::string_view> parts = split(place.place);
  if (place.root.empty()) {
    // Not below /sys/devices: what the path says is all there is.
    std::string id = "class";
    for (const std::string_view part : parts) id.append("-").append(part);
    if (parts.empty()) id.append("-").append(chip);
    return id;
  }
  if (!parts.empty() && parts[0] == "virtual") {
    // Devices without a bus. A thermal zone's hwmon device stands for every
    // zone of its type (one per type), so the type names it whatever the
    // zones' numbers; other class devices are named by their path.
    if (parts.size() >= 2 && parts[1] == "thermal") return "thermal-" + std::string(chip);
    std::string id = "virtual";
    for (std::size_t i = 1; i < parts.size(); ++i) id.append("-").append(parts[i]);
    return id + "-" + std::string(chip);
  }

  // The nearest bus address is the anchor; below it, the segments that say
  // where on that device's own bus (a port, an address) the device sits.
  // Numbers given in probe order (nvme0, host2, card1) count only where no
  // address precedes them.
  std::string anchor;
  std::vector<std::string> trail;
  bool underPlatform = false;
  bool platformNamed = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view c = parts[i];
    const auto setAnchor = [&](std::string_view kind) {
      anchor = std::string(kind) + "-" + std::string(c);
      trail.clear();
    };
    const NameKind kind = KindOfName(c);
    if (kind == NameKind::kPciRoot) continue;
    if (kind == NameKind::kPciFunction) {
      setAnchor("pci");
    } else if (c == "platform" && i == 0) {
      underPlatform = true;
    } else if (underPlatform && (!platformNamed || isUnitAddress(c))) {
      // The first device below "platform" is one, whatever its name
      // ("asus-nb-wmi", "coretemp.0"); below it, device-tree nodes are
      // told by their unit address ("soc/18000000.wifi").
      platformNamed = true;
      setAnchor("platform");
    } else if (kind == NameKind::kAcpi) {
      setAnchor("acpi");
    } else if (kind == NameKind::kPnp) {
      setAnchor("pnp");
    } else if (kind == NameKind::kI2cClient) {
      // On an adapter without a bus address of its own, its number joins
      // the client's address: "i2c-0-0x48".
      if (!trail.empty() && KindOfName(trail.back()) == NameKind::kI2cAdapter) {
        trail.back().append("-").append(i2cAddress(c));
      } else {
        trail.push_back("i2c-" + i2cAddress(c));
      }
    } else if (kind == NameKind::kAtaPort) {
      const std::string port = ataPort ? ataPort(join(parts, 0, i + 1, '/')) : std::string();
      trail.push_back(port.empty() ? std::string(c) : "ata-" + port);
    } else if (kind == NameKind::kScsiDevice) {
      const std::string_view address = c.substr(c.find(':') + 1);
      // Behind an ATA port the SCSI address is always 0:0:0.
      if (!(address == "0:0:0" && !trail.empty() && trail.back().compare(0, 3, "ata") == 0)) {
        trail.push_back("scsi-" + std::string(address));
      }
    } else if (kind == NameKind::kUsbDevice) {
      trail.push_back("usb-" + std::string(c));
    } else if (kind == NameKind::kUsbInterface || kind == NameKind::kScsiTarget ||
               kind == NameKind::kScsiHost) {
      continue;
    } else if (kind == NameKind::kI2cAdapter || hasDigit(c)) {
      // A number in probe order, or a name of unknown kind: where an
      // address comes first it says nothing more, and else it is all there
      // is.
      if (anchor.empty()) trail.emplace_back(c);
    }
  }
  std::string id = anchor;
  for (const std::string& segment : trail) {
    if (!id.empty()) id.push_back('-');
    id.append(segment);
  }
  if (id.empty()) id = "devices-" + std::string(chip);
  return id;
}

std::string PlaceName(const DevicePlace& place) {
  const std::size_t slash = place.place.rfind('/');
  return slash == std::string::npos ? place.place : place.place.substr(slash + 1);
}

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// hwmon2 before hwmon10: by length, then by byte.
bool hwmonBefore(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The indexes of the devices whose id another device has, by id.
std::map<std::string, std::vector<std::size_t>> sharedIds(const std::vector<std::string>& ids) {
  std::map<std::string, std::vector<std::size_t>> byId;
  for (std::size_t i = 0; i < ids.size(); ++i) byId[ids[i]].push_back(i);
  for (auto it = byId.begin(); it != byId.end();) {
    it = it->second.size() > 1 ? std::next(it) : byId.erase(it);
  }
  return byId;
}

}  // namespace

void UniqueIds(std::vector<std::string>& ids, const std::vector<IdTiebreak>& devices) {
  for (const auto& [id, shared] : sharedIds(ids)) {
    for (const std::size_t i : shared) {
      const std::string suffix = "-" + devices[i].chip;
      // thermal-, virtual- and class- identities are made with the chip.
      if (!endsWith(ids[i], suffix)) ids[i].append(suffix);
    }
  }
  for (const auto& [id, shared] : sharedIds(ids)) {
    bool differ = false;
    for (const std::size_t i : shared) differ = differ || devices[i].placeName != devices[shared[0]].placeName;
    if (!differ) continue;
    for (const std::size_t i : shared) {
      if (!devices[i].placeName.empty()) ids[i].append("-").append(devices[i].placeName);
    }
  }
  // One chip at one place: only the hwmon numbers tell such devices apart.
  // An ordinal never gives an identity that another device has ("a-2").
  std::set<std::string> taken(ids.begin(), ids.end());
  for (auto& [id, shared] : sharedIds(ids)) {
    std::sort(shared.begin(), shared.end(), [&](std::size_t a, std::size_t b) {
      if (devices[a].hwmon != devices[b].hwmon) return hwmonBefore(devices[a].hwmon, devices[b].hwmon);
      return a < b;
    });
    for (std::size_t k = 1; k < shared.size(); ++k) {
      int n = 2;
      while (taken.count(id + "-" + std::to_string(n)) != 0) ++n;
      ids[shared[k]] = id + "-" + std::to_string(n);
      taken.insert(ids[shared[k]]);
    }
  }
}
