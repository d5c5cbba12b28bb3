// ScanDevices and the device identity: the identity rule on the shapes
// that real machines give, and whole scans of trees built as sysfs is
// (class links into devices/, device links), also with their hwmonN
// numbers shuffled, and of a captured tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "device_id.h"
#include "devices.h"
#include "number.h"
#include "testutil.h"

namespace {

// ---------------------------------------------------------------- identity

// One row of doc/devices.md's table of every kind of place.
struct PlaceRow {
  int line;
  std::string kind, resolved, chip, portNo, id;
};

std::string unquoted(std::string cell) {
  const std::size_t first = cell.find_first_not_of(' ');
  const std::size_t last = cell.find_last_not_of(' ');
  cell = first == std::string::npos ? std::string() : cell.substr(first, last - first + 1);
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
  return cell;
}

// The rows between the table's markers; a malformed row fails the test.
std::vector<PlaceRow> placeTable() {
  const std::string page = ReadFileForTest(std::string(HWMON_TEMPS_SOURCE_DIR) + "/doc/devices.md");
  const std::string begin = "<!-- identity table:";
  const std::string end = "<!-- end of identity table -->";
  const std::size_t from = page.find(begin);
  const std::size_t to = page.find(end);
  EXPECT_NE(from, std::string::npos) << "doc/devices.md has no identity table";
  if (from == std::string::npos || to == std::string::npos || to < from) return {};
  std::vector<PlaceRow> rows;
  int line = 0;
  for (std::size_t at = 0; at < from; ++at) line += page[at] == '\n' ? 1 : 0;
  std::size_t at = page.find('\n', from) + 1;
  int seen = 0;
  while (at < to) {
    const std::size_t eol = page.find('\n', at);
    const std::string text = page.substr(at, eol - at);
    at = eol + 1;
    ++line;
    if (++seen <= 2) continue;  // the header and its rule
    std::vector<std::string> cells;
    std::size_t cell = 1;
    while (cell < text.size()) {
      const std::size_t bar = text.find('|', cell);
      if (bar == std::string::npos) break;
      cells.push_back(unquoted(text.substr(cell, bar - cell)));
      cell = bar + 1;
    }
    EXPECT_EQ(cells.size(), 5u) << "doc/devices.md:" << line + 1 << ": " << text;
    if (cells.size() == 5) rows.push_back({line + 1, cells[0], cells[1], cells[2], cells[3], cells[4]});
  }
  return rows;
}

// The identity rule, place by place: every row of the page's table is
// what the code gives, and every kind of place that the rule names has a
// row.
TEST(DeviceId, EveryKindOfPlaceAsThePageShowsIt) {
  const std::vector<PlaceRow> rows = placeTable();
  std::set<std::string> kinds;
  for (const PlaceRow& row : rows) {
    kinds.insert(row.kind);
    // The ATA port of the row, with the row's port_no file or none.
    const AtaPortLookup port = [&row](std::string_view portPlace) -> std::string {
      EXPECT_EQ(KindOfName(portPlace.substr(portPlace.rfind('/') + 1)), NameKind::kAtaPort) << portPlace;
      return row.portNo;
    };
    // A thermal zone without a hwmon device is its own place.
    const bool zone = row.kind == "thermal zone without a hwmon device";
    const DevicePlace place = zone ? PlaceOfDevice(row.resolved) : PlaceOf(row.resolved);
    std::vector<std::string> ids = {BaseDeviceId(place, row.chip, port)};
    UniqueIds(ids, {{row.chip, PlaceName(place), "hwmon0"}});
    EXPECT_EQ(ids[0], row.id) << "doc/devices.md:" << row.line << ": " << row.resolved << " (" << row.chip << ")";
  }
  for (const char* kind :
       {"PCI function (NVMe, 6.1)", "PCI host bridge", "platform", "device-tree unit address",
        "ACPI, 4-character id", "ACPI, 7-character id", "ACPI, 8-character id", "not ACPI, 3-character id",
        "not ACPI, 9-character id", "PNP", "ATA port with port_no", "ATA port without port_no",
        "SCSI device, target and host below a bus", "SCSI device, target and host below none",
        "USB device and interface below PCI", "USB device and interface below none", "USB device below none",
        "I2C client on an adapter with a place", "I2C client on an adapter without a place", "thermal zone",
        "thermal zone without a hwmon device", "other virtual place", "other name", "copied tree",
        "no devices directory"}) {
    EXPECT_EQ(kinds.count(kind), 1u) << "doc/devices.md's identity table has no row of the kind: " << kind;
  }
}

// The shape notation: "%x" one lower-case hex digit, "%d" one or more
// decimal digits, every other byte itself.
TEST(DeviceId, ShapeNotation) {
  struct Case {
    std::string text, shape;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"host0", "host%d", true},   {"host", "host%d", false},   {"host0a", "host%d", false},
      {"hostx0", "host%d", false}, {"f0", "%x%d", true},       {"A0", "%x%d", false},
      {"1a", "%d%x", true},        {"12", "%x", false},        {"a", "%x", true},
      {"", "", true},              {"x", "", false},           {"1", "%q", false},
      {"%", "%", false},           {"d", "%d", false},         {"x", "%x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FitsShape(c.text, c.shape), c.fits) << c.text << " ~ " << c.shape;
}

// Every shape with names that are of its kind and names that are not: a
// letter of a literal ("h" of host, "a" of ata) read as a class would let
// through the names whose letters are digits.
TEST(DeviceId, EveryShapeMatchesItsNamesOnly) {
  struct Case {
    std::string name;
    NameKind kind;
  };
  const std::vector<Case> cases = {
      {"pci0000:00", NameKind::kPciRoot},
      {"pci000a:1f", NameKind::kPciRoot},
      {"pi00000:00", NameKind::kOther},
      {"pci0000:0", NameKind::kOther},
      {"0000:3d:00.0", NameKind::kPciFunction},
      {"0000:3D:00.0", NameKind::kOther},
      {"0000:3d:00.00", NameKind::kOther},
      {"ATK0110:00", NameKind::kAcpi},
      {"ABCD:00", NameKind::kAcpi},
      {"LNXSYSTM:0a", NameKind::kAcpi},
      {"PNP_0C14:01", NameKind::kAcpi},
      {"ABC:00", NameKind::kOther},
      {"ABCDEFGHI:00", NameKind::kOther},
      {"ATK0110:0", NameKind::kOther},
      {"ATK0110:0g", NameKind::kOther},
      {"atk0110:00", NameKind::kOther},
      {"00:05", NameKind::kPnp},
      {"0a:ff", NameKind::kPnp},
      {"00:5", NameKind::kOther},
      {"i2c-0", NameKind::kI2cAdapter},
      {"i2c-12", NameKind::kI2cAdapter},
      {"i2f-0", NameKind::kOther},
      {"i2c-", NameKind::kOther},
      {"0-0048", NameKind::kI2cClient},
      {"12-004c", NameKind::kI2cClient},
      {"0-48", NameKind::kUsbDevice},
      {"0-004x", NameKind::kOther},
      {"0-004g", NameKind::kOther},
      {"0-004C", NameKind::kOther},
      {"ata3", NameKind::kAtaPort},
      {"ata12", NameKind::kAtaPort},
      {"1t13", NameKind::kOther},
      {"ata", NameKind::kOther},
      {"2:0:0:0", NameKind::kScsiDevice},
      {"12:0:5:10", NameKind::kScsiDevice},
      {"2:0:0", NameKind::kOther},
      {"target2:0:0", NameKind::kScsiTarget},
      {"target12:0:5", NameKind::kScsiTarget},
      {"t1rg2t0:0:0", NameKind::kOther},
      {"target2:0", NameKind::kOther},
      {"host0", NameKind::kScsiHost},
      {"host12", NameKind::kScsiHost},
      {"f0st0", NameKind::kOther},
      {"host", NameKind::kOther},
      {"2-1", NameKind::kUsbDevice},
      {"2-1.4.3", NameKind::kUsbDevice},
      {"2-1.", NameKind::kOther},
      {"2-.1", NameKind::kOther},
      {"-1", NameKind::kOther},
      {"2-1:1.0", NameKind::kUsbInterface},
      {"2-1.4:1.12", NameKind::kUsbInterface},
      {"2-1:1", NameKind::kOther},
      {"2-1:a.0", NameKind::kOther},
      {"usb2", NameKind::kOther},
      {"nvme0", NameKind::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(KindOfName(c.name)), static_cast<int>(c.kind)) << c.name;
  }
}

TEST(DeviceId, ZoneWithoutHwmonIsItsOwnPlace) {
  const DevicePlace zone = PlaceOfDevice("/sys/devices/virtual/thermal/thermal_zone3");
  EXPECT_EQ(zone.root, "/sys/devices");
  EXPECT_EQ(zone.place, "virtual/thermal/thermal_zone3");
  EXPECT_EQ(PlaceName(zone), "thermal_zone3");
  EXPECT_EQ(PlaceOf("/sys/devices/virtual/thermal/thermal_zone3/hwmon2").place, "virtual/thermal/thermal_zone3");
  EXPECT_EQ(PlaceName(PlaceOf("copy/class/hwmon/hwmon4")), "");
}

TEST(DeviceId, PlaceIsBelowTheNearestDevicesDirectory) {
  const DevicePlace place = PlaceOf("/mnt/devices/x/sys/devices/platform/coretemp.0/hwmon/hwmon3");
  EXPECT_EQ(place.root, "/mnt/devices/x/sys/devices");
  EXPECT_EQ(place.place, "platform/coretemp.0");
}

// The suffix rule: the chip, then the place's name, then the smallest
// free ordinal in hwmon order; never the order in which devices are given,
// never an identity that another device has.
TEST(DeviceId, SharedIdsTakeTheChipThenThePlaceThenAFreeOrdinal) {
  struct Case {
    std::vector<std::string> ids;
    std::vector<IdTiebreak> devices;
    std::vector<std::string> unique;
  };
  const std::vector<Case> cases = {
      {{"pci-0000:01:00.0", "pci-0000:02:00.0"},
       {{"nvme", "0000:01:00.0", "hwmon0"}, {"nvme", "0000:02:00.0", "hwmon1"}},
       {"pci-0000:01:00.0", "pci-0000:02:00.0"}},
      {{"platform-x", "platform-x", "platform-y"},
       {{"a", "x", "hwmon0"}, {"b", "x", "hwmon1"}, {"c", "y", "hwmon2"}},
       {"platform-x-a", "platform-x-b", "platform-y"}},
      // Ids made with the chip do not take it twice; the zone tells them apart.
      {{"thermal-acpitz", "thermal-acpitz"},
       {{"acpitz", "thermal_zone1", "hwmon0"}, {"acpitz", "thermal_zone0", "hwmon1"}},
       {"thermal-acpitz-thermal_zone1", "thermal-acpitz-thermal_zone0"}},
      {{"virtual-k-k", "virtual-k-k", "virtual-k-j"},
       {{"k", "k", "hwmon0"}, {"k", "k", "hwmon1"}, {"j", "k", "hwmon2"}},
       {"virtual-k-k", "virtual-k-k-2", "virtual-k-j"}},
      // One chip at one place: ordinals in hwmon number order (hwmon9
      // before hwmon10), skipping those that another device has.
      {{"platform-foo.0", "platform-foo.0", "platform-foo.0"},
       {{"a", "foo.0", "hwmon10"}, {"a", "foo.0", "hwmon9"}, {"a-2", "foo.0", "hwmon2"}},
       {"platform-foo.0-a-3", "platform-foo.0-a", "platform-foo.0-a-2"}},
      {{"class-c", "class-c", "class-c-c-2"},
       {{"c", "", "hwmon0"}, {"c", "", "hwmon1"}, {"c-c-2", "", "hwmon2"}},
       {"class-c", "class-c-2", "class-c-c-2"}},
      {{"class-c", "class-c", "class-c-2", "class-c-3"},
       {{"c", "", "hwmon0"}, {"c", "", "hwmon1"}, {"c", "", "hwmon2"}, {"c", "", "hwmon3"}},
       {"class-c", "class-c-4", "class-c-2", "class-c-3"}},
      // A suffix that gives another device's base id: told apart again.
      {{"platform-foo", "platform-foo", "platform-foo-a"},
       {{"a", "foo", "hwmon0"}, {"b", "foo", "hwmon1"}, {"z", "foo-a", "hwmon2"}},
       {"platform-foo-a-foo", "platform-foo-b", "platform-foo-a-foo-a"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ids = c.ids;
    UniqueIds(ids, c.devices);
    EXPECT_EQ(ids, c.unique) << c.ids[0];
    // Given in the reverse order, each device keeps its identity.
    std::vector<std::string> reversedIds(c.ids.rbegin(), c.ids.rend());
    std::vector<IdTiebreak> reversedDevices(c.devices.rbegin(), c.devices.rend());
    UniqueIds(reversedIds, reversedDevices);
    EXPECT_EQ(reversedIds, std::vector<std::string>(c.unique.rbegin(), c.unique.rend())) << c.ids[0];
  }
}

// ------------------------------------------------------------ whole scans

std::string readingText(const Reading& r) {
  switch (r.absence) {
    case Absence::kNone: {
      std::string out;
      AppendFloat(out, r.value);
      return out;
    }
    case Absence::kMissing: return "missing";
    case Absence::kUnreadable: return "unreadable";
    case Absence::kNotANumber: return "nan?";
    case Absence::kOutOfRange: return "range?";
    case Absence::kSuspended: return "suspended";
    case Absence::kTooLarge: return "large?";
  }
  return "?";
}

// One line per channel: "id chip [hwmon] key label current high critical alarm".
std::string describe(const std::vector<Device>& devices, bool withHwmon) {
  std::string out;
  for (const Device& d : devices) {
    for (const DeviceChannel& c : d.channels) {
      out += d.id + " " + d.chip + (withHwmon ? " " + d.hwmon : "") + " " + c.key + " " + c.label + " " +
             readingText(c.current) + " " + readingText(c.high) + " " + readingText(c.critical) + " " +
             readingText(c.alarm) + "\n";
    }
  }
  return out;
}

std::string scanText(const std::string& base, bool withHwmon) {
  const DeviceScan scan = ScanDevices(base);
  EXPECT_FALSE(scan.error) << scan.error.message;
  return describe(scan.devices, withHwmon);
}

struct TreeCase {
  std::string name;
  std::vector<SysfsDevice> devices;  // in the order of their hwmonN numbers
  std::string expected;              // describe() without hwmon
  // Files of every device's hwmon directory written byte for byte after
  // it, without the newline that WriteSysfsDevice ends each file with.
  std::vector<std::pair<std::string, std::string>> rewritten = {};
};

std::vector<TreeCase> treeCases() {
  const SysfsChannel composite = {"temp1", "Composite", "38850", "81850", "84850", "0"};
  const SysfsChannel hotComposite = {"temp1", "Composite", "95850", "81850", "84850", "1"};
  const SysfsChannel sensor1 = {"temp2", "Sensor 1", "41850", "", "", ""};
  const auto disk = [](std::string input) {
    return SysfsChannel{"temp1", "", std::move(input), "60000", "70000", ""};
  };
  const std::vector<SysfsChannel> socket = {{"temp1", "Package id 0", "55000", "84000", "100000", "0"},
                                            {"temp2", "Core 0", "54000", "84000", "100000", "0"},
                                            {"temp10", "Core 8", "52000", "84000", "100000", "0"}};
  const std::vector<SysfsChannel> gpu = {{"temp1", "edge", "45000", "", "100000", ""},
                                         {"temp2", "junction", "47000", "", "110000", ""},
                                         {"temp3", "mem", "50000", "", "105000", ""}};
  return {
      {"two NVMe drives, the second hot",
       {{"pci0000:00/0000:00:01.0/0000:01:00.0/nvme/nvme0", "nvme", {composite, sensor1}, false},
        {"pci0000:00/0000:00:01.1/0000:02:00.0/nvme/nvme1", "nvme", {hotComposite}, false}},
       "pci-0000:01:00.0 nvme temp1 composite 38.85 81.85 84.85 0\n"
       "pci-0000:01:00.0 nvme temp2 sensor_1 41.85 missing missing missing\n"
       "pci-0000:02:00.0 nvme temp1 composite 95.85 81.85 84.85 1\n"},
      {"four drivetemp disks on two controllers",
       {{"pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "drivetemp", {disk("31000")}},
        {"pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0", "drivetemp", {disk("33000")}},
        {"pci0000:00/0000:00:1c.4/0000:05:00.0/ata4/host3/target3:0:0/3:0:0:0", "drivetemp",
         {disk("34000")}},
        {"pci0000:00/0000:00:1c.4/0000:05:00.0/ata5/host4/target4:0:0/4:0:0:0", "drivetemp",
         {disk("35000")}}},
       "pci-0000:00:17.0-ata-1 drivetemp temp1 temp1 31 60 70 missing\n"
       "pci-0000:00:17.0-ata-3 drivetemp temp1 temp1 33 60 70 missing\n"
       "pci-0000:05:00.0-ata-1 drivetemp temp1 temp1 34 60 70 missing\n"
       "pci-0000:05:00.0-ata-2 drivetemp temp1 temp1 35 60 70 missing\n"},
      {"two coretemp sockets",
       {{"platform/coretemp.0", "coretemp", socket}, {"platform/coretemp.1", "coretemp", socket}},
       "platform-coretemp.0 coretemp temp1 package_id_0 55 84 100 0\n"
       "platform-coretemp.0 coretemp temp2 core_0 54 84 100 0\n"
       "platform-coretemp.0 coretemp temp10 core_8 52 84 100 0\n"
       "platform-coretemp.1 coretemp temp1 package_id_0 55 84 100 0\n"
       "platform-coretemp.1 coretemp temp2 core_0 54 84 100 0\n"
       "platform-coretemp.1 coretemp temp10 core_8 52 84 100 0\n"},
      {"two amdgpu GPUs",
       {{"pci0000:00/0000:00:01.1/0000:01:00.0/0000:02:00.0/0000:03:00.0", "amdgpu", gpu},
        {"pci0000:00/0000:00:03.1/0000:0c:00.0/0000:0d:00.0/0000:0e:00.0", "amdgpu", gpu}},
       "pci-0000:03:00.0 amdgpu temp1 edge 45 missing 100 missing\n"
       "pci-0000:03:00.0 amdgpu temp2 junction 47 missing 110 missing\n"
       "pci-0000:03:00.0 amdgpu temp3 mem 50 missing 105 missing\n"
       "pci-0000:0e:00.0 amdgpu temp1 edge 45 missing 100 missing\n"
       "pci-0000:0e:00.0 amdgpu temp2 junction 47 missing 110 missing\n"
       "pci-0000:0e:00.0 amdgpu temp3 mem 50 missing 105 missing\n"},
      // The kernel gives the zones of one type one hwmon device.
      {"two ACPI zones and a PCH zone",
       {{"virtual/thermal/thermal_zone0", "acpitz",
         {{"temp1", "", "45000", "", "100000", ""}, {"temp2", "", "-10000", "", "85000", ""}}, false},
        {"virtual/thermal/thermal_zone3", "pch_cannonlake", {{"temp1", "", "52000", "", "", ""}}, false}},
       "thermal-acpitz acpitz temp1 temp1 45 missing 100 missing\n"
       "thermal-acpitz acpitz temp2 temp2 -10 missing 85 missing\n"
       "thermal-pch_cannonlake pch_cannonlake temp1 temp1 52 missing missing missing\n"},
      {"several hwmon devices under one parent",
       {{"platform/soc/18000000.wifi/ieee80211/phy0", "mt7996_phy0_0", {{"temp1", "", "55000", "", "", ""}}},
        {"platform/soc/18000000.wifi/ieee80211/phy0", "mt7996_phy0_1", {{"temp1", "", "56000", "", "", ""}}},
        {"platform/soc/18000000.wifi/ieee80211/phy0", "mt7996_phy0_2", {{"temp1", "", "57000", "", "", ""}}},
        {"platform/asus-nb-wmi", "asus", {{"temp1", "", "40000", "", "", ""}}},
        {"platform/asus-nb-wmi", "asus_wmi_sensors", {{"temp1", "CPU", "41000", "", "", ""}}}},
       "platform-18000000.wifi-mt7996_phy0_0 mt7996_phy0_0 temp1 temp1 55 missing missing missing\n"
       "platform-18000000.wifi-mt7996_phy0_1 mt7996_phy0_1 temp1 temp1 56 missing missing missing\n"
       "platform-18000000.wifi-mt7996_phy0_2 mt7996_phy0_2 temp1 temp1 57 missing missing missing\n"
       "platform-asus-nb-wmi-asus asus temp1 temp1 40 missing missing missing\n"
       "platform-asus-nb-wmi-asus_wmi_sensors asus_wmi_sensors temp1 cpu 41 missing missing missing\n"},
      // By the channel's number, not its bytes: temp09 is channel 9.
      {"channel numbers with leading zeros",
       {{"platform/coretemp.0", "coretemp",
         {{"temp09", "", "49000", "", "", ""},
          {"temp1", "", "41000", "", "", ""},
          {"temp010", "", "50000", "", "", ""},
          {"temp2", "", "42000", "", "", ""}}}},
       "platform-coretemp.0 coretemp temp1 temp1 41 missing missing missing\n"
       "platform-coretemp.0 coretemp temp2 temp2 42 missing missing missing\n"
       "platform-coretemp.0 coretemp temp09 temp09 49 missing missing missing\n"
       "platform-coretemp.0 coretemp temp010 temp010 50 missing missing missing\n"},
      {"inputs that give no reading",
       {{"pci0000:00/0000:00:1f.4/i2c-0/0-0048", "lm75",
         {{"temp1", "missing", "", "80000", "", ""},
          {"temp2", "directory", kDirectoryInput, "80000", "", ""},
          {"temp3", "fifo", kFifoInput, "80000", "", ""},
          {"temp4", "garbage", "4x2", "80000", "", ""},
          {"temp5", "huge", "1e400", "80000", "", ""},
          {"temp6", "infinite", "inf", "nan", "", "1"},
          {"temp7", "empty", " ", "-5e3", "", ""}}}},
       "pci-0000:00:1f.4-i2c-0x48 lm75 temp1 missing missing 80 missing missing\n"
       "pci-0000:00:1f.4-i2c-0x48 lm75 temp2 directory unreadable 80 missing missing\n"
       "pci-0000:00:1f.4-i2c-0x48 lm75 temp3 fifo unreadable 80 missing missing\n"
       "pci-0000:00:1f.4-i2c-0x48 lm75 temp4 garbage nan? 80 missing missing\n"
       "pci-0000:00:1f.4-i2c-0x48 lm75 temp5 huge range? 80 missing missing\n"
       "pci-0000:00:1f.4-i2c-0x48 lm75 temp6 infinite range? range? missing 1\n"
       "pci-0000:00:1f.4-i2c-0x48 lm75 temp7 empty nan? -5 missing missing\n", {}},
      // A file of one byte is the first that the scan reads into its
      // buffer: the storage it gets must hold that byte.
      {"one-byte name, label and input",
       {{"platform/coretemp.0", "x", {{"temp1", "L", "5", "", "", ""}}}},
       "platform-coretemp.0 x temp1 l 0.005 missing missing missing\n",
       {{"name", "x"}, {"temp1_label", "L"}, {"temp1_input", "5"}}},
      // Each zone with a hwmon device of its own: the zone's place tells
      // them apart, so they keep their identities when hwmonN swap.
      {"two ACPI zones, each with its own hwmon device",
       {{"virtual/thermal/thermal_zone0", "acpitz", {{"temp1", "", "45000", "", "100000", ""}}, false},
        {"virtual/thermal/thermal_zone1", "acpitz", {{"temp1", "", "50000", "", "90000", ""}}, false}},
       "thermal-acpitz-thermal_zone0 acpitz temp1 temp1 45 missing 100 missing\n"
       "thermal-acpitz-thermal_zone1 acpitz temp1 temp1 50 missing 90 missing\n", {}},
      // One chip twice at one place beside a chip whose name is what the
      // ordinal would give: the ordinal skips it.
      {"three devices below platform/foo.0, chips a, a and a-2",
       {{"platform/foo.0", "a", {{"temp1", "", "40000", "", "", ""}}},
        {"platform/foo.0", "a", {{"temp1", "", "40000", "", "", ""}}},
        {"platform/foo.0", "a-2", {{"temp1", "", "42000", "", "", ""}}}},
       "platform-foo.0-a a temp1 temp1 40 missing missing missing\n"
       "platform-foo.0-a-2 a-2 temp1 temp1 42 missing missing missing\n"
       "platform-foo.0-a-3 a temp1 temp1 40 missing missing missing\n", {}},
  };
}

// The ATA controllers' ports, as libata lays them out beside the disks.
void writeAtaPorts(const TempTree& tree) {
  const std::pair<std::string, std::string> ports[] = {
      {"pci0000:00/0000:00:17.0/ata1", "1"}, {"pci0000:00/0000:00:17.0/ata2", "2"},
      {"pci0000:00/0000:00:17.0/ata3", "3"}, {"pci0000:00/0000:00:1c.4/0000:05:00.0/ata4", "1"},
      {"pci0000:00/0000:00:1c.4/0000:05:00.0/ata5", "2"}};
  for (const auto& [place, number] : ports) {
    const std::string name = place.substr(place.rfind('/') + 1);
    tree.File("devices/" + place + "/ata_port/" + name + "/port_no", number + "\n");
  }
}

TEST(ScanDevices, TreesAsSysfsIsAndTheirShuffledTwins) {
  for (const TreeCase& c : treeCases()) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.devices.size());
    // In order from hwmon0, and with the numbers reversed and moved past
    // 10, so that byte order and number order differ too.
    TempTree ordered;
    TempTree shuffled;
    writeAtaPorts(ordered);
    writeAtaPorts(shuffled);
    for (int i = 0; i < n; ++i) {
      const SysfsDevice& device = c.devices[static_cast<std::size_t>(i)];
      WriteSysfsDevice(ordered, i, device);
      WriteSysfsDevice(shuffled, 9 + n - i, device);
      for (const auto& [file, bytes] : c.rewritten) {
        for (const auto& [tree, number] : {std::pair{&ordered, i}, std::pair{&shuffled, 9 + n - i}}) {
          tree->File("devices/" + device.place + (device.grouped ? "/hwmon/" : "/") + "hwmon" +
                         std::to_string(number) + "/" + file,
                     bytes);
        }
      }
    }
    EXPECT_EQ(scanText(ordered.Path("class/hwmon"), false), c.expected);
    EXPECT_EQ(scanText(shuffled.Path("class/hwmon"), false), c.expected);
  }
}

TEST(ScanDevices, HwmonIsTheDirectoryName) {
  TempTree tree;
  WriteSysfsDevice(tree, 12, {"platform/coretemp.0", "coretemp", {{"temp1", "", "1000", "", "", ""}}});
  EXPECT_EQ(scanText(tree.Path("class/hwmon"), true),
            "platform-coretemp.0 coretemp hwmon12 temp1 temp1 1 missing missing missing\n");
}

TEST(ScanDevices, UnreadableWithoutPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
  TempTree tree;
  WriteSysfsDevice(tree, 0, {"platform/coretemp.0", "coretemp", {{"temp1", "", "1000", "", "", ""}}});
  ASSERT_TRUE(tree.Chmod(tree.Path("devices/platform/coretemp.0/hwmon/hwmon0/temp1_input"), 0));
  EXPECT_EQ(scanText(tree.Path("class/hwmon"), false),
            "platform-coretemp.0 coretemp temp1 temp1 unreadable missing missing missing\n");
}

TEST(ScanDevices, NoNameNoDeviceAndNoMatchesNoDevices) {
  TempTree tree;
  tree.File("hwmon0/temp1_input", "1000\n");
  tree.File("hwmon1/name", "plain\n");
  tree.File("hwmon1/temp1_input", "2000\n");
  // A class entry that is a directory, not a link: no place below devices/.
  EXPECT_EQ(scanText(tree.Path(), false), "class-plain plain temp1 temp1 2 missing missing missing\n");
  EXPECT_EQ(scanText(tree.Path("nothing"), false), "");
  const DeviceScan bad = ScanDevices(tree.Path("["));
  EXPECT_EQ(bad.error.message, "syntax error in pattern");
  EXPECT_TRUE(bad.devices.empty());
}

// A copied tree (its class entries are directories, no place below
// devices/): one chip twice and a chip named as the ordinal would name the
// second. Every id is another, and the order of the ids is strict.
TEST(ScanDevices, CopiedTreeGivesNoIdTwice) {
  TempTree tree;
  const std::pair<const char*, const char*> devices[] = {{"hwmon0", "c"}, {"hwmon1", "c"}, {"hwmon2", "c-c-2"}};
  for (const auto& [dir, chip] : devices) {
    tree.File(std::string(dir) + "/name", std::string(chip) + "\n");
    tree.File(std::string(dir) + "/temp1_input", "1000\n");
  }
  EXPECT_EQ(scanText(tree.Path(), true),
            "class-c c hwmon0 temp1 temp1 1 missing missing missing\n"
            "class-c-2 c hwmon1 temp1 temp1 1 missing missing missing\n"
            "class-c-c-2 c-c-2 hwmon2 temp1 temp1 1 missing missing missing\n");
}

// The captured dual-socket machine: 13 channels on 5 devices.
TEST(ScanDevices, CapturedNodeExporterTree) {
  TempTree tree;
  const CapturedTree captured = UnpackCapturedTree("node_exporter-sys.tar", tree);
  if (!captured.skipReason.empty()) GTEST_SKIP() << captured.skipReason;
  ASSERT_FALSE(captured.root.empty());
  EXPECT_EQ(scanText(tree.Path("node_exporter-sys/sys/class/hwmon"), true),
            "platform-18000000.wifi-mt7996_phy0_0 mt7996_phy0_0 hwmon8 temp1 temp1 55 missing missing missing\n"
            "platform-18000000.wifi-mt7996_phy0_1 mt7996_phy0_1 hwmon9 temp1 temp1 56 missing missing missing\n"
            "platform-18000000.wifi-mt7996_phy0_2 mt7996_phy0_2 hwmon10 temp1 temp1 57 missing missing missing\n"
            "platform-coretemp.0 coretemp hwmon0 temp1 physical_id_0 55 84 100 missing\n"
            "platform-coretemp.0 coretemp hwmon0 temp2 core_0 54 84 100 missing\n"
            "platform-coretemp.0 coretemp hwmon0 temp3 core_1 52 84 100 missing\n"
            "platform-coretemp.0 coretemp hwmon0 temp4 core_2 53 84 100 missing\n"
            "platform-coretemp.0 coretemp hwmon0 temp5 core_3 50 84 100 missing\n"
            "platform-coretemp.1 coretemp hwmon1 temp1 physical_id_0 55 84 100 missing\n"
            "platform-coretemp.1 coretemp hwmon1 temp2 core_0 54 84 100 missing\n"
            "platform-coretemp.1 coretemp hwmon1 temp3 core_1 52 84 100 missing\n"
            "platform-coretemp.1 coretemp hwmon1 temp4 core_2 53 84 100 missing\n"
            "platform-coretemp.1 coretemp hwmon1 temp5 core_3 50 84 100 missing\n");
}

}  // namespace
