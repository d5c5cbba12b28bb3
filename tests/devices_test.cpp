// ScanDevices and the device identity: the identity rule on the shapes
// that real machines give, and whole scans of trees built as sysfs is
// (class links into devices/, device links), also with their hwmonN
// numbers shuffled, and of a captured tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "device_id.h"
#include "devices.h"
#include "number.h"
#include "testutil.h"

namespace {

// ---------------------------------------------------------------- identity

TEST(DeviceId, FromThePlaceBelowDevices) {
  struct Case {
    std::string resolved;
    std::string chip;
    std::string id;
  };
  // The ATA port numbers of the ports that the cases name.
  const AtaPortLookup ports = [](std::string_view portPlace) -> std::string {
    if (portPlace == "pci0000:00/0000:00:17.0/ata3") return "3";
    if (portPlace == "pci0000:00/0000:00:1c.4/0000:05:00.0/ata7") return "1";
    return "";
  };
  const std::vector<Case> cases = {
      // NVMe: the controller's PCI function, whether the hwmon device sits
      // below the nvme class device (6.1) or the PCI function itself.
      {"/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/hwmon1", "nvme", "pci-0000:3d:00.0"},
      {"/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/hwmon/hwmon1", "nvme", "pci-0000:3d:00.0"},
      {"/sys/devices/pci0000:00/0000:00:02.0/nvme/nvme1/hwmon1", "nvme", "pci-0000:00:02.0"},
      // CPUs: a platform device per package, a PCI function for AMD.
      {"/sys/devices/platform/coretemp.1/hwmon/hwmon5", "coretemp", "platform-coretemp.1"},
      {"/sys/devices/pci0000:00/0000:00:18.3/hwmon/hwmon2", "k10temp", "pci-0000:00:18.3"},
      // GPUs behind their switches: the GPU's own function.
      {"/sys/devices/pci0000:00/0000:00:01.1/0000:01:00.0/0000:02:00.0/0000:03:00.0/hwmon/hwmon4",
       "amdgpu", "pci-0000:03:00.0"},
      // Thermal zones: one hwmon device per zone type, whatever the zones'
      // numbers; a hwmon device without any parent.
      {"/sys/devices/virtual/thermal/thermal_zone0/hwmon0", "acpitz", "thermal-acpitz"},
      {"/sys/devices/virtual/thermal/thermal_zone7/hwmon9", "iwlwifi_1", "thermal-iwlwifi_1"},
      {"/sys/devices/virtual/hwmon/hwmon0", "acpitz", "virtual-acpitz"},
      // Disks: the port of the ATA controller (its own number, not the
      // global ataN), the SCSI address behind a SAS HBA, the USB port path.
      {"/sys/devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/hwmon/hwmon4", "drivetemp",
       "pci-0000:00:17.0-ata-3"},
      {"/sys/devices/pci0000:00/0000:00:1c.4/0000:05:00.0/ata7/host6/target6:0:0/6:0:0:0/hwmon/hwmon8",
       "drivetemp", "pci-0000:05:00.0-ata-1"},
      {"/sys/devices/pci0000:00/0000:00:17.0/ata4/host3/target3:0:0/3:0:0:0/hwmon/hwmon5", "drivetemp",
       "pci-0000:00:17.0-ata4"},
      {"/sys/devices/pci0000:00/0000:00:03.0/0000:02:00.0/host0/target0:0:5/0:0:5:0/hwmon/hwmon3",
       "drivetemp", "pci-0000:02:00.0-scsi-0:5:0"},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/hwmon/hwmon7",
       "drivetemp", "pci-0000:00:14.0-usb-2-1-scsi-0:0:0"},
      // I2C chips: the controller and the address; the adapter's number
      // only where the adapter has no place of its own.
      {"/sys/devices/pci0000:00/0000:00:1f.4/i2c-0/0-0050/hwmon/hwmon6", "jc42", "pci-0000:00:1f.4-i2c-0x50"},
      {"/sys/devices/pci0000:00/0000:00:15.0/i2c_designware.0/i2c-1/1-004c/hwmon/hwmon3", "tmp421",
       "pci-0000:00:15.0-i2c-0x4c"},
      {"/sys/devices/platform/soc/fe804000.i2c/i2c-1/1-0048/hwmon/hwmon0", "lm75",
       "platform-fe804000.i2c-i2c-0x48"},
      {"/sys/devices/i2c-0/0-0048/hwmon/hwmon4", "lm75", "i2c-0-0x48"},
      // Not an I2C address where the client's name has a letter past f or
      // an upper-case digit (the kernel writes "%d-%04x"): the name as it
      // stands.
      {"/sys/devices/i2c-0/0-004g/hwmon/hwmon4", "lm75", "i2c-0-0-004g"},
      {"/sys/devices/i2c-0/0-004C/hwmon/hwmon4", "lm75", "i2c-0-0-004C"},
      // ACPI, PNP and platform chips; a device-tree node by its address.
      {"/sys/devices/LNXSYSTM:00/LNXSYBUS:00/ATK0110:00/hwmon/hwmon3", "atk0110", "acpi-ATK0110:00"},
      {"/sys/devices/pnp0/00:05/hwmon/hwmon1", "it87", "pnp-00:05"},
      {"/sys/devices/platform/nct6775.656/hwmon/hwmon3", "nct6779", "platform-nct6775.656"},
      {"/sys/devices/platform/asus-nb-wmi/hwmon/hwmon6", "asus", "platform-asus-nb-wmi"},
      {"/sys/devices/platform/soc/18000000.wifi/ieee80211/phy0/hwmon/hwmon8", "mt7996_phy0_0",
       "platform-18000000.wifi"},
      // Trees not below a devices directory: what the path says.
      {"copy/sys/class/drm/card1/device/hwmon/hwmon2", "xe", "class-drm-card1-device"},
      {"copy/class/hwmon/hwmon4", "foo", "class-foo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseDeviceId(PlaceOf(c.resolved), c.chip, ports), c.id) << c.resolved;
  }
}

TEST(DeviceId, PlaceIsBelowTheNearestDevicesDirectory) {
  const DevicePlace place = PlaceOf("/mnt/devices/x/sys/devices/platform/coretemp.0/hwmon/hwmon3");
  EXPECT_EQ(place.root, "/mnt/devices/x/sys/devices");
  EXPECT_EQ(place.place, "platform/coretemp.0");
}

TEST(DeviceId, SharedIdsTakeTheChipThenAnOrdinal) {
  struct Case {
    std::vector<std::string> ids, chips, unique;
  };
  const std::vector<Case> cases = {
      {{"pci-0000:01:00.0", "pci-0000:02:00.0"}, {"nvme", "nvme"}, {"pci-0000:01:00.0", "pci-0000:02:00.0"}},
      {{"platform-x", "platform-x", "platform-y"}, {"a", "b", "c"}, {"platform-x-a", "platform-x-b", "platform-y"}},
      {{"virtual-k", "virtual-k", "virtual-k"}, {"k", "k", "j"}, {"virtual-k-k", "virtual-k-k-2", "virtual-k-j"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ids = c.ids;
    UniqueIds(ids, c.chips);
    EXPECT_EQ(ids, c.unique) << c.ids[0];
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
       "pci-0000:00:1f.4-i2c-0x48 lm75 temp7 empty nan? -5 missing missing\n"},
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
      WriteSysfsDevice(ordered, i, c.devices[static_cast<std::size_t>(i)]);
      WriteSysfsDevice(shuffled, 9 + n - i, c.devices[static_cast<std::size_t>(i)]);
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
