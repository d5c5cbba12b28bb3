#include "device_id.h"

#include <cstddef>
#include <map>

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

// `text` matches `shape`, where in the shape "h" is a lower-case hex digit,
// "d" one or more decimal digits, and any other byte itself.
bool fits(std::string_view text, std::string_view shape) {
  std::size_t at = 0;
  for (const char s : shape) {
    if (s == 'h') {
      if (at == text.size() || !isHex(text[at])) return false;
      ++at;
    } else if (s == 'd') {
      if (at == text.size() || !isDigit(text[at])) return false;
      while (at < text.size() && isDigit(text[at])) ++at;
    } else {
      if (at == text.size() || text[at] != s) return false;
      ++at;
    }
  }
  return at == text.size();
}

bool hasDigit(std::string_view text) {
  for (const char c : text) {
    if (isDigit(c)) return true;
  }
  return false;
}

// A PCI function: domain:bus:slot.function.
bool isPciFunction(std::string_view c) { return fits(c, "hhhh:hh:hh.h"); }
// A PCI host bridge: "pci" domain:bus.
bool isPciRoot(std::string_view c) { return fits(c, "pcihhhh:hh"); }
// An ACPI device: its hardware id and instance, "ATK0110:00".
bool isAcpi(std::string_view c) {
  const std::size_t colon = c.find(':');
  if (colon == std::string_view::npos || colon < 4 || colon > 8 || c.size() != colon + 3) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isUpperOrDigit(c[i])) return false;
  }
  return isHex(c[colon + 1]) && isHex(c[colon + 2]);
}
// A PNP device: "00:0a".
bool isPnp(std::string_view c) { return fits(c, "hh:hh"); }
// An I2C adapter, "i2c-0", and a client on it, "0-0048" (bus, address).
bool isI2cAdapter(std::string_view c) { return fits(c, "i2c-d"); }
bool isI2cClient(std::string_view c) { return fits(c, "d-hhhh"); }
// A SCSI device host:channel:target:lun, its target and its host.
bool isScsiDevice(std::string_view c) { return fits(c, "d:d:d:d"); }
bool isScsiTarget(std::string_view c) { return fits(c, "targetd:d:d"); }
bool isScsiHost(std::string_view c) { return fits(c, "hostd"); }
bool isAtaPort(std::string_view c) { return fits(c, "atad"); }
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
         fits(c.substr(colon + 1), "d.d");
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

DevicePlace PlaceOf(std::string_view resolvedPath) {
  std::vector<std::string_view> parts = split(resolvedPath);
  // The hwmon directory itself, and the directory that groups a device's
  // hwmon directories.
  if (!parts.empty()) parts.pop_back();
  if (!parts.empty() && parts.back() == "hwmon") parts.pop_back();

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
    if (isPciRoot(c)) continue;
    if (isPciFunction(c)) {
      setAnchor("pci");
    } else if (c == "platform" && i == 0) {
      underPlatform = true;
    } else if (underPlatform && (!platformNamed || isUnitAddress(c))) {
      // The first device below "platform" is one, whatever its name
      // ("asus-nb-wmi", "coretemp.0"); below it, device-tree nodes are
      // told by their unit address ("soc/18000000.wifi").
      platformNamed = true;
      setAnchor("platform");
    } else if (isAcpi(c)) {
      setAnchor("acpi");
    } else if (isPnp(c)) {
      setAnchor("pnp");
    } else if (isI2cClient(c)) {
      // On an adapter without a bus address of its own, its number joins
      // the client's address: "i2c-0-0x48".
      if (!trail.empty() && isI2cAdapter(trail.back())) {
        trail.back().append("-").append(i2cAddress(c));
      } else {
        trail.push_back("i2c-" + i2cAddress(c));
      }
    } else if (isAtaPort(c)) {
      const std::string port = ataPort ? ataPort(join(parts, 0, i + 1, '/')) : std::string();
      trail.push_back(port.empty() ? std::string(c) : "ata-" + port);
    } else if (isScsiDevice(c)) {
      const std::string_view address = c.substr(c.find(':') + 1);
      // Behind an ATA port the SCSI address is always 0:0:0.
      if (!(address == "0:0:0" && !trail.empty() && trail.back().compare(0, 3, "ata") == 0)) {
        trail.push_back("scsi-" + std::string(address));
      }
    } else if (isUsbDevice(c)) {
      trail.push_back("usb-" + std::string(c));
    } else if (isUsbInterface(c) || isScsiTarget(c) || isScsiHost(c)) {
      continue;
    } else if (isI2cAdapter(c) || hasDigit(c)) {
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

void UniqueIds(std::vector<std::string>& ids, const std::vector<std::string>& chips) {
  std::map<std::string, int> count;
  for (const std::string& id : ids) ++count[id];
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (count[ids[i]] > 1) ids[i].append("-").append(chips[i]);
  }
  std::map<std::string, int> seen;
  for (std::string& id : ids) {
    const int n = ++seen[id];
    if (n > 1) id.append("-").append(std::to_string(n));
  }
}
