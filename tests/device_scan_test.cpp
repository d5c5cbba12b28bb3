// The device scan on trees built as sysfs is: the attributes of the
// temperature ABI, chip-wide files that are no channel, the older
// registration, runtime-suspended devices (with the files a scan opens
// watched), thermal zones, and input that is not what the kernel writes.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devices.h"
#include "number.h"
#include "testutil.h"
#include "thermal.h"

namespace {

std::string readingText(const Reading& r) {
  switch (r.absence) {
    case Absence::kNone: {
      std::string out;
      AppendFloat(out, r.value);
      return out;
    }
    case Absence::kMissing: return "missing";
    case Absence::kUnreadable: return "unreadable";
    case Absence::kNotANumber: return "not_a_number";
    case Absence::kOutOfRange: return "out_of_range";
    case Absence::kSuspended: return "suspended";
    case Absence::kTooLarge: return "too_large";
  }
  return "?";
}

// Each device as "id chip hwmon power source", then each channel as
// "  key label" and every attribute that is there, "name=value".
std::string scanText(const TempTree& tree) {
  const DeviceScan scan = ScanDevices(tree.Path("class/hwmon"));
  if (scan.error) return "error: " + scan.error.message;
  std::string out;
  for (const Device& d : scan.devices) {
    out += d.id + " " + d.chip + " " + d.hwmon + (d.suspended() ? " suspended" : " active") +
           (d.source == DeviceSource::kThermal ? " thermal\n" : " hwmon\n");
    for (const DeviceChannel& c : d.channels) {
      out += "  " + c.key + " " + c.label;
      for (const AttributeKind& kind : kTemperatureAttributes) {
        const Reading& r = c.*kind.member;
        if (r.exists()) out += " " + std::string(kind.name) + "=" + readingText(r);
      }
      out += "\n";
    }
  }
  return out;
}

// A hwmon device as the kernel lays it out: devices/PLACE/hwmon/hwmonN
// with `files` (name: content, each written with a newline), its device
// link, and the class link.
void hwmonDevice(const TempTree& tree, int number, const std::string& place,
                 const std::map<std::string, std::string>& files) {
  const std::string hwmon = "hwmon" + std::to_string(number);
  const std::string dir = "devices/" + place + "/hwmon/" + hwmon;
  tree.Dir(dir);
  tree.Symlink(dir + "/device", "../..");
  for (const auto& [name, content] : files) tree.File(dir + "/" + name, content + "\n");
  tree.Symlink("class/hwmon/" + hwmon, "../../" + dir);
}

// A thermal zone: devices/virtual/thermal/thermal_zoneN with `files` and
// the class link.
void thermalZone(const TempTree& tree, int number, const std::map<std::string, std::string>& files) {
  const std::string zone = "thermal_zone" + std::to_string(number);
  const std::string dir = "devices/virtual/thermal/" + zone;
  tree.Dir(dir);
  for (const auto& [name, content] : files) tree.File(dir + "/" + name, content + "\n");
  tree.Symlink("class/thermal/" + zone, "../../" + dir);
}

const std::string kGpu = "pci0000:00/0000:00:01.0/0000:01:00.0";

struct Case {
  std::string name;
  void (*build)(const TempTree&);
  std::string expected;
};

std::vector<Case> cases() {
  return {
      {"an lm90 with the chip-wide temp_samples and temp_reset_history",
       [](const TempTree& t) {
         hwmonDevice(t, 0, "pci0000:00/0000:00:1f.3/i2c-0/0-004c",
                     {{"name", "adm1032"},
                      {"temp_samples", "16"},
                      {"temp_reset_history", "0"},
                      {"temp1_input", "45000"},
                      {"temp1_max", "85000"},
                      {"temp1_min", "0"},
                      {"temp1_crit", "85000"},
                      {"temp1_crit_hyst", "75000"},
                      {"temp1_max_alarm", "0"},
                      {"temp1_min_alarm", "0"},
                      {"temp1_crit_alarm", "0"},
                      {"temp2_input", "0"},
                      {"temp2_max", "85000"},
                      {"temp2_crit", "85000"},
                      {"temp2_fault", "1"},
                      {"temp2_offset", "-500"},
                      {"temp2_beep", "0"}});
       },
       "pci-0000:00:1f.3-i2c-0x4c adm1032 hwmon0 active hwmon\n"
       "  temp1 temp1 current=45 high=85 critical=85 low=0 critical_hyst=75 high_alarm=0 "
       "critical_alarm=0 low_alarm=0\n"
       "  temp2 temp2 current=0 high=85 critical=85 offset=-0.5 fault=1\n"},
      {"every attribute of the ABI, once",
       [](const TempTree& t) {
         std::map<std::string, std::string> files = {{"name", "nct6779"}, {"temp7_label", "SYSTIN"}};
         int value = 1000;
         for (const AttributeKind& kind : kTemperatureAttributes) {
           const bool flag = kind.divisor == 1;
           files["temp7_" + std::string(kind.suffix)] = flag ? "1" : std::to_string(value += 1000);
         }
         hwmonDevice(t, 1, "platform/nct6775.656", files);
       },
       "platform-nct6775.656 nct6779 hwmon1 active hwmon\n"
       "  temp7 systin current=2 high=3 critical=4 alarm=1 emergency=5 low=6 low_critical=7 lowest=8 "
       "highest=9 offset=10 rated_min=11 rated_max=12 high_hyst=13 critical_hyst=14 emergency_hyst=15 "
       "low_hyst=16 low_critical_hyst=17 high_alarm=1 critical_alarm=1 emergency_alarm=1 low_alarm=1 "
       "low_critical_alarm=1 fault=1 enabled=1 type=1\n"},
      {"the older registration: name and attributes in the device's directory",
       [](const TempTree& t) {
         const std::string place = "devices/platform/soc/fe804000.i2c/i2c-1/1-0048";
         t.File(place + "/name", "lm75\n");
         t.File(place + "/temp1_input", "31500\n");
         t.File(place + "/temp1_max", "80000\n");
         t.File(place + "/temp1_max_hyst", "75000\n");
         t.Dir(place + "/hwmon/hwmon2");
         t.Symlink(place + "/hwmon/hwmon2/device", "../..");
         t.Symlink("class/hwmon/hwmon2", "../../" + place + "/hwmon/hwmon2");
       },
       "platform-fe804000.i2c-i2c-0x48 lm75 hwmon2 active hwmon\n"
       "  temp1 temp1 current=31.5 high=80 high_hyst=75\n"},
      {"bad flags, a page too long, a word for a number",
       [](const TempTree& t) {
         hwmonDevice(t, 0, "platform/coretemp.0",
                     {{"name", "coretemp"},
                      {"temp1_input", "40000"},
                      {"temp1_fault", "2"},
                      {"temp1_enable", "yes"},
                      {"temp1_max", std::string(70000, '8')},
                      {"temp2_input", "40000"},
                      {"temp2_enable", "0"},
                      {"temp2_fault", "-1"}});
       },
       "platform-coretemp.0 coretemp hwmon0 active hwmon\n"
       "  temp1 temp1 current=40 high=too_large fault=out_of_range "
       "enabled=not_a_number\n"
       "  temp2 temp2 current=40 fault=out_of_range enabled=0\n"},
      {"a suspended GPU beside an active one",
       [](const TempTree& t) {
         hwmonDevice(t, 0, kGpu, {{"name", "amdgpu"}, {"temp1_label", "edge"}, {"temp1_input", "45000"},
                                  {"temp1_crit", "100000"}, {"temp1_crit_hyst", "-273150"}});
         t.File("devices/" + kGpu + "/power/runtime_status", "suspended\n");
         hwmonDevice(t, 1, "pci0000:00/0000:00:03.0/0000:05:00.0",
                     {{"name", "amdgpu"}, {"temp1_label", "edge"}, {"temp1_input", "41000"}});
         t.File("devices/pci0000:00/0000:00:03.0/0000:05:00.0/power/runtime_status", "active\n");
       },
       "pci-0000:01:00.0 amdgpu hwmon0 suspended hwmon\n"
       "  temp1 edge current=suspended critical=suspended critical_hyst=suspended\n"
       "pci-0000:05:00.0 amdgpu hwmon1 active hwmon\n"
       "  temp1 edge current=41\n"},
      {"power states: the parent decides below an unsupported class device; unreadable is active",
       [](const TempTree& t) {
         // NVMe below its class device (no runtime power management of
         // its own) on a suspended PCI function: suspended.
         const std::string nvme = "pci0000:00/0000:00:1d.0/0000:3d:00.0";
         hwmonDevice(t, 0, nvme + "/nvme/nvme0", {{"name", "nvme"}, {"temp1_input", "38850"}});
         t.File("devices/" + nvme + "/nvme/nvme0/power/runtime_status", "unsupported\n");
         t.Symlink("devices/" + nvme + "/nvme/nvme0/subsystem", "../../../../../../class/nvme");
         t.Symlink("devices/" + nvme + "/nvme/nvme0/device", "../..");
         t.File("devices/" + nvme + "/power/runtime_status", "suspended\n");
         // An I2C chip (a bus device) on an adapter that suspends between
         // transfers: the chip is powered, read as usual.
         const std::string adapter = "pci0000:00/0000:00:1f.4/i2c-0";
         hwmonDevice(t, 1, adapter + "/0-004c", {{"name", "lm90"}, {"temp1_input", "44000"}});
         t.File("devices/" + adapter + "/0-004c/power/runtime_status", "unsupported\n");
         t.Symlink("devices/" + adapter + "/0-004c/subsystem", "../../../../../bus/i2c");
         t.File("devices/" + adapter + "/power/runtime_status", "suspended\n");
         // Suspending is not woken either.
         hwmonDevice(t, 2, "pci0000:00/0000:00:02.0", {{"name", "i915"}, {"temp1_input", "46000"}});
         t.File("devices/pci0000:00/0000:00:02.0/power/runtime_status", "suspending\n");
         // A status that cannot be read, and one the kernel does not write.
         hwmonDevice(t, 3, "pci0000:00/0000:00:03.0", {{"name", "radeon"}, {"temp1_input", "47000"}});
         t.Dir("devices/pci0000:00/0000:00:03.0/power/runtime_status");
         hwmonDevice(t, 4, "pci0000:00/0000:00:04.0", {{"name", "xe"}, {"temp1_input", "48000"}});
         t.File("devices/pci0000:00/0000:00:04.0/power/runtime_status", "sleepy\n");
       },
       "pci-0000:00:02.0 i915 hwmon2 suspended hwmon\n"
       "  temp1 temp1 current=suspended\n"
       "pci-0000:00:03.0 radeon hwmon3 active hwmon\n"
       "  temp1 temp1 current=47\n"
       "pci-0000:00:04.0 xe hwmon4 active hwmon\n"
       "  temp1 temp1 current=48\n"
       "pci-0000:00:1f.4-i2c-0x4c lm90 hwmon1 active hwmon\n"
       "  temp1 temp1 current=44\n"
       "pci-0000:3d:00.0 nvme hwmon0 suspended hwmon\n"
       "  temp1 temp1 current=suspended\n"},
      {"thermal zones: acpitz has its hwmon device, the others none",
       [](const TempTree& t) {
         thermalZone(t, 0, {{"type", "acpitz"}, {"temp", "27800"}, {"trip_point_0_type", "critical"},
                            {"trip_point_0_temp", "105000"}});
         // The kernel's hwmon device for every acpitz zone, below the first.
         const std::string hwmon = "devices/virtual/thermal/thermal_zone0/hwmon0";
         t.File(hwmon + "/name", "acpitz\n");
         t.File(hwmon + "/temp1_input", "27800\n");
         t.File(hwmon + "/temp1_crit", "105000\n");
         t.File(hwmon + "/temp2_input", "29800\n");
         t.Symlink(hwmon + "/device", "..");
         t.Symlink("class/hwmon/hwmon0", "../../" + hwmon);
         thermalZone(t, 1, {{"type", "acpitz"}, {"temp", "29800"}});
         // A SoC zone: passive is no limit, hot the high one, the lower
         // of two critical trips counts, an unknown type is no limit.
         thermalZone(t, 2, {{"type", "cpu-thermal"},
                            {"temp", "51000"},
                            {"trip_point_0_type", "passive"},
                            {"trip_point_0_temp", "75000"},
                            {"trip_point_1_type", "hot"},
                            {"trip_point_1_temp", "90000"},
                            {"trip_point_2_type", "critical"},
                            {"trip_point_2_temp", "115000"},
                            {"trip_point_3_type", "critical"},
                            {"trip_point_3_temp", "110000"},
                            {"trip_point_4_type", "overheat"},
                            {"trip_point_4_temp", "1000"},
                            {"trip_point_5_type", "active"},
                            {"trip_point_5_temp", "60000"}});
         // A zone whose temp cannot be read (the sensor not ready), and
         // whose critical trip is not a number.
         thermalZone(t, 3, {{"type", "gpu-thermal"},
                            {"trip_point_0_type", "critical"},
                            {"trip_point_0_temp", "n/a"}});
         t.Dir("devices/virtual/thermal/thermal_zone3/temp");
       },
       "thermal-acpitz acpitz hwmon0 active hwmon\n"
       "  temp1 temp1 current=27.8 critical=105\n"
       "  temp2 temp2 current=29.8\n"
       "thermal-cpu-thermal cpu-thermal thermal_zone2 active thermal\n"
       "  temp1 temp1 current=51 high=90 critical=110\n"
       "thermal-gpu-thermal gpu-thermal thermal_zone3 active thermal\n"
       "  temp1 temp1 current=unreadable critical=not_a_number\n"},
      {"two thermal-only zones of one type: each zone's place tells them apart",
       [](const TempTree& t) {
         thermalZone(t, 4, {{"type", "cpu-thermal"}, {"temp", "40000"}});
         thermalZone(t, 7, {{"type", "cpu-thermal"}, {"temp", "41000"}});
       },
       "thermal-cpu-thermal-thermal_zone4 cpu-thermal thermal_zone4 active thermal\n"
       "  temp1 temp1 current=40\n"
       "thermal-cpu-thermal-thermal_zone7 cpu-thermal thermal_zone7 active thermal\n"
       "  temp1 temp1 current=41\n"},
      {"file names at the edges of the channel pattern",
       [](const TempTree& t) {
         // Nothing after the underscore, a letter or sign in the number,
         // no number: no channel. Digits 0 and 9 at either end of a number
         // are channels, ordered by number with leading zeros dropped.
         hwmonDevice(t, 0, "platform/it87.2608",
                     {{"name", "it8728"},
                      {"temp1_", "1000"},
                      {"temp2x_input", "2000"},
                      {"temp3a4_input", "3000"},
                      {"temp-5_input", "4000"},
                      {"temp_input", "5000"},
                      {"tempX_input", "6000"},
                      {"temp09_input", "9000"},
                      {"temp90_input", "90000"},
                      {"temp10_input", "10000"},
                      {"temp0_input", "500"}});
       },
       "platform-it87.2608 it8728 hwmon0 active hwmon\n"
       "  temp0 temp0 current=0.5\n"
       "  temp09 temp09 current=9\n"
       "  temp10 temp10 current=10\n"
       "  temp90 temp90 current=90\n"},
      {"a device with nothing but a channel name cut at its underscore is no device",
       [](const TempTree& t) {
         hwmonDevice(t, 0, "platform/it87.2608", {{"name", "it8728"}, {"temp1_", "1000"}});
       },
       ""},
      {"thermal zones: an empty or blank type is no zone; the power state is the device's",
       [](const TempTree& t) {
         thermalZone(t, 0, {{"type", ""}, {"temp", "30000"}});
         thermalZone(t, 1, {{"type", " \t"}, {"temp", "31000"}});
         // A zone of a device (a Wi-Fi card's): its `device` link leads to
         // the card, whose runtime state is the zone's.
         const std::string wifi = "pci0000:00/0000:00:1c.0/0000:02:00.0";
         thermalZone(t, 2, {{"type", "iwlwifi_1"}, {"temp", "42000"}});
         t.File("devices/" + wifi + "/power/runtime_status", "suspended\n");
         t.Symlink("devices/virtual/thermal/thermal_zone2/device", "../../../" + wifi);
         // A zone without a device link: its own directory's state.
         thermalZone(t, 3, {{"type", "soc_dts0"}, {"temp", "43000"}, {"power/runtime_status", "suspended"}});
         // A device link to an active device, beside a suspended state of
         // the zone's own: the device's counts.
         const std::string nic = "pci0000:00/0000:00:1c.1/0000:03:00.0";
         thermalZone(t, 4, {{"type", "nic_thermal"}, {"temp", "44000"}, {"power/runtime_status", "suspended"}});
         t.File("devices/" + nic + "/power/runtime_status", "active\n");
         t.Symlink("devices/virtual/thermal/thermal_zone4/device", "../../../" + nic);
       },
       "thermal-iwlwifi_1 iwlwifi_1 thermal_zone2 suspended thermal\n"
       "  temp1 temp1 current=suspended\n"
       "thermal-nic_thermal nic_thermal thermal_zone4 active thermal\n"
       "  temp1 temp1 current=44\n"
       "thermal-soc_dts0 soc_dts0 thermal_zone3 suspended thermal\n"
       "  temp1 temp1 current=suspended\n"},
      {"a power state at and past its bound of 64 bytes",
       [](const TempTree& t) {
         // "suspended" and blanks, 64 bytes in all: read, and suspended.
         hwmonDevice(t, 0, "pci0000:00/0000:00:02.0", {{"name", "i915"}, {"temp1_input", "46000"}});
         t.File("devices/pci0000:00/0000:00:02.0/power/runtime_status", "suspended" + std::string(54, ' ') + "\n");
         // One byte more: longer than any state the kernel writes, so not
         // one, and the device is read as usual.
         hwmonDevice(t, 1, "pci0000:00/0000:00:03.0", {{"name", "radeon"}, {"temp1_input", "47000"}});
         t.File("devices/pci0000:00/0000:00:03.0/power/runtime_status", "suspended" + std::string(55, ' ') + "\n");
       },
       "pci-0000:00:02.0 i915 hwmon0 suspended hwmon\n"
       "  temp1 temp1 current=suspended\n"
       "pci-0000:00:03.0 radeon hwmon1 active hwmon\n"
       "  temp1 temp1 current=47\n"},
      {"a bus device without a state of its own is read, even with a device link to a suspended parent",
       [](const TempTree& t) {
         const std::string adapter = "pci0000:00/0000:00:1f.4/i2c-0";
         hwmonDevice(t, 0, adapter + "/0-004d", {{"name", "lm90"}, {"temp1_input", "44000"}});
         t.File("devices/" + adapter + "/0-004d/power/runtime_status", "unsupported\n");
         t.Symlink("devices/" + adapter + "/0-004d/subsystem", "../../../../../bus/i2c");
         t.Symlink("devices/" + adapter + "/0-004d/device", "..");
         t.File("devices/" + adapter + "/power/runtime_status", "suspended\n");
       },
       "pci-0000:00:1f.4-i2c-0x4d lm90 hwmon0 active hwmon\n"
       "  temp1 temp1 current=44\n"},
  };
}

TEST(DeviceScan, TreesAsSysfsIs) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    c.build(tree);
    EXPECT_EQ(scanText(tree), c.expected);
  }
}

TEST(DeviceScan, TripPointsAsLimits) {
  EXPECT_EQ(TripLimitOf("critical"), TripLimit::kCritical);
  EXPECT_EQ(TripLimitOf("hot"), TripLimit::kHigh);
  for (const char* type : {"passive", "active", "", "Critical", "overheat"}) {
    EXPECT_EQ(TripLimitOf(type), TripLimit::kNone) << type;
  }
}

// The files that the scan opens in `dir`, watched as it runs.
std::multiset<std::string> opensIn(const std::string& dir, const std::string& base) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_GE(::inotify_add_watch(fd, dir.c_str(), IN_OPEN), 0);
  const DeviceScan scan = ScanDevices(base);
  EXPECT_FALSE(scan.error) << scan.error.message;
  std::multiset<std::string> names;
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      // Copied out: the compiler cannot know that the kernel aligns each
      // event, and armhf refuses the cast.
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      names.insert(event.len > 0 ? std::string(name) : ".");
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  ::close(fd);
  return names;
}

// A suspended GPU: its directory is listed and its name and label read,
// and not one of its reading files is opened. Active, each file once.
TEST(DeviceScan, SuspendedDeviceReadingFilesNotOpened) {
  for (const std::string status : {"suspended", "active"}) {
    SCOPED_TRACE(status);
    TempTree tree;
    hwmonDevice(tree, 0, kGpu,
                {{"name", "amdgpu"}, {"temp1_label", "edge"}, {"temp1_input", "45000"},
                 {"temp1_crit", "100000"}, {"temp2_label", "junction"}, {"temp2_input", "47000"},
                 {"temp2_emergency", "115000"}});
    tree.File("devices/" + kGpu + "/power/runtime_status", status + "\n");
    const std::multiset<std::string> opened =
        opensIn(tree.Path("devices/" + kGpu + "/hwmon/hwmon0"), tree.Path("class/hwmon"));
    std::multiset<std::string> expected = {".", "name", "temp1_label", "temp2_label"};
    if (status == "active") {
      expected.insert({"temp1_input", "temp1_crit", "temp2_input", "temp2_emergency"});
    }
    EXPECT_EQ(opened, expected);
  }
}

}  // namespace
