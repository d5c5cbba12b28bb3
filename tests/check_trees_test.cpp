// check_hwmon_temps on trees built as sysfs is (class/hwmon links into
// devices/, device links): several devices of one kind, unusable inputs,
// the same trees with their hwmonN numbers shuffled, and the captured
// dual-socket machine.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"

namespace {

// libata's port numbers beside the disks, which the disks' identities use.
void writeAtaPorts(const TempTree& tree) {
  // Each pair is the directory of one libata port below devices/ and its port number. The second
  // controller's ports ata3 and ata4 have the numbers 1 and 2, so the expected identities read
  // "pci-0000:05:00.0-ata-1" and "-ata-2", not "ata-3" and "ata-4".
  const std::pair<std::string, std::string> ports[] = {
      {"pci0000:00/0000:00:17.0/ata1", "1"}, {"pci0000:00/0000:00:17.0/ata2", "2"},
      {"pci0000:00/0000:00:1c.4/0000:05:00.0/ata3", "1"}, {"pci0000:00/0000:00:1c.4/0000:05:00.0/ata4", "2"}};
  // The same ports are written into every tree, so cases without disks get them too.
  for (const auto& [place, number] : ports) {
    // The last path component, e.g. "ata3" from ".../0000:05:00.0/ata3", names the ata_port
    // subdirectory. For that place the file written is devices/.../ata3/ata_port/ata3/port_no,
    // holding "1\n".
    const std::string name = place.substr(place.rfind('/') + 1);
    tree.File("devices/" + place + "/ata_port/" + name + "/port_no", number + "\n");
  }
}

// One row of the table: a set of devices that are written into a tree, and what a verbose run of
// the check over that tree must print and return.
struct TreeCase {
  std::string name;
  std::vector<SysfsDevice> devices;  // in the order of their hwmonN numbers
  // The exit status matches the first word of the output: 0 for OK, 1 for WARNING, 2 for CRITICAL
  // and 3 for UNKNOWN.
  int status;
  std::string output;                // the whole output of check_hwmon_temps -v
  // Files of every device's hwmon directory written byte for byte after
  // it, without the newline that WriteSysfsDevice ends each file with.
  std::vector<std::pair<std::string, std::string>> rewritten = {};
};

// All limits and readings are in millidegrees, as in sysfs. Going by the expected outputs, the
// third field of a channel is shown divided by 1000 (38850 gives 38.85). The fourth is the High
// limit, the fifth the Critical one, and a sixth of "1" is reported as an alarm.
std::vector<TreeCase> treeCases() {
  // The same limits as hotComposite. Only the reading decides the state: 38.85 stays under 81.85,
  // while 95.85 passes the Critical limit of 84.85.
  const SysfsChannel composite = {"temp1", "Composite", "38850", "81850", "84850", ""};
  const SysfsChannel hotComposite = {"temp1", "Composite", "95850", "81850", "84850", ""};
  // It has a High limit but no critical one, so its perfdata has "@65261.85:" and an empty
  // critical field after the last ";".
  const SysfsChannel sensor1 = {"temp2", "Sensor 1", "41850", "65261850", "", ""};
  // For a drivetemp disk only the reading varies. With the limits 60 and 70, a reading of 61000 is
  // the one WARNING (High 60).
  const auto disk = [](std::string input) {
    return SysfsChannel{"temp1", "", std::move(input), "60000", "70000", ""};
  };
  // Both coretemp devices share these labels, so their names differ only in the device part,
  // "platform-coretemp.0" or ".1".
  const std::vector<SysfsChannel> socket = {{"temp1", "Package id 0", "55000", "84000", "100000", "0"},
                                            {"temp2", "Core 0", "54000", "84000", "100000", "0"},
                                            {"temp10", "Core 8", "52000", "84000", "100000", "0"}};
  // These channels have no High limit, so their perfdata reads ";;@100:", with an empty warning
  // field.
  const std::vector<SysfsChannel> gpu = {{"temp1", "edge", "45000", "", "100000", ""},
                                         {"temp2", "junction", "47000", "", "110000", ""},
                                         {"temp3", "mem", "50000", "", "105000", ""}};
  // The expected outputs show the naming rules. A chip that is alone of its name (nct6798,
  // k10temp, lm75) gets no "@device" part. ACPI zones are named by "acpi-LNXTHERM:NN". Two
  // channels with the label Tctl get "@temp1" and "@temp3". The summary names three problem
  // channels, then "and 1 more".
  return {
      {"two NVMe drives, the second hot",
       {{"pci0000:00/0000:00:01.0/0000:01:00.0/nvme/nvme0", "nvme", {composite, sensor1}},
        {"pci0000:00/0000:00:01.1/0000:02:00.0/nvme/nvme1", "nvme", {hotComposite}}},
       2,
       "HWMON_TEMPS CRITICAL - 3 channels checked, 1 CRITICAL: nvme@pci-0000:02:00.0/composite 95.85 CRITICAL "
       "(Critical 84.85) | 'nvme@pci-0000:01:00.0/composite'=38.85;@81.85:;@84.85: "
       "'nvme@pci-0000:01:00.0/sensor_1'=41.85;@65261.85:; 'nvme@pci-0000:02:00.0/composite'=95.85;@81.85:;@84.85:\n"
       "nvme@pci-0000:01:00.0/composite 38.85 OK\n"
       "nvme@pci-0000:01:00.0/sensor_1 41.85 OK\n"
       "nvme@pci-0000:02:00.0/composite 95.85 CRITICAL (Critical 84.85)\n"},
      {"four drivetemp disks on two controllers",
       {{"pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "drivetemp", {disk("31000")}},
        {"pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", "drivetemp", {disk("61000")}},
        {"pci0000:00/0000:00:1c.4/0000:05:00.0/ata3/host2/target2:0:0/2:0:0:0", "drivetemp", {disk("34000")}},
        {"pci0000:00/0000:00:1c.4/0000:05:00.0/ata4/host3/target3:0:0/3:0:0:0", "drivetemp", {disk("35000")}}},
       1,
       "HWMON_TEMPS WARNING - 4 channels checked, 1 WARNING: drivetemp@pci-0000:00:17.0-ata-2/temp1 61 WARNING "
       "(High 60) | 'drivetemp@pci-0000:00:17.0-ata-1/temp1'=31;@60:;@70: "
       "'drivetemp@pci-0000:00:17.0-ata-2/temp1'=61;@60:;@70: 'drivetemp@pci-0000:05:00.0-ata-1/temp1'=34;@60:;@70: "
       "'drivetemp@pci-0000:05:00.0-ata-2/temp1'=35;@60:;@70:\n"
       "drivetemp@pci-0000:00:17.0-ata-1/temp1 31 OK\n"
       "drivetemp@pci-0000:00:17.0-ata-2/temp1 61 WARNING (High 60)\n"
       "drivetemp@pci-0000:05:00.0-ata-1/temp1 34 OK\n"
       "drivetemp@pci-0000:05:00.0-ata-2/temp1 35 OK\n"},
      {"two coretemp sockets",
       {{"platform/coretemp.0", "coretemp", socket}, {"platform/coretemp.1", "coretemp", socket}},
       0,
       "HWMON_TEMPS OK - 6 channels checked, hottest coretemp@platform-coretemp.0/package_id_0 55 | "
       "'coretemp@platform-coretemp.0/package_id_0'=55;@84:;@100: 'coretemp@platform-coretemp.0/core_0'=54;@84:;@100: "
       "'coretemp@platform-coretemp.0/core_8'=52;@84:;@100: 'coretemp@platform-coretemp.1/package_id_0'=55;@84:;@100: "
       "'coretemp@platform-coretemp.1/core_0'=54;@84:;@100: 'coretemp@platform-coretemp.1/core_8'=52;@84:;@100:\n"
       "coretemp@platform-coretemp.0/package_id_0 55 OK\n"
       "coretemp@platform-coretemp.0/core_0 54 OK\n"
       "coretemp@platform-coretemp.0/core_8 52 OK\n"
       "coretemp@platform-coretemp.1/package_id_0 55 OK\n"
       "coretemp@platform-coretemp.1/core_0 54 OK\n"
       "coretemp@platform-coretemp.1/core_8 52 OK\n"},
      {"two GPUs behind bridges",
       {{"pci0000:00/0000:00:01.1/0000:01:00.0/0000:02:00.0/0000:03:00.0", "amdgpu", gpu},
        {"pci0000:00/0000:00:03.1/0000:0c:00.0/0000:0d:00.0/0000:0e:00.0", "amdgpu", gpu}},
       0,
       "HWMON_TEMPS OK - 6 channels checked, hottest amdgpu@pci-0000:03:00.0/mem 50 | "
       "'amdgpu@pci-0000:03:00.0/edge'=45;;@100: 'amdgpu@pci-0000:03:00.0/junction'=47;;@110: "
       "'amdgpu@pci-0000:03:00.0/mem'=50;;@105: 'amdgpu@pci-0000:0e:00.0/edge'=45;;@100: "
       "'amdgpu@pci-0000:0e:00.0/junction'=47;;@110: 'amdgpu@pci-0000:0e:00.0/mem'=50;;@105:\n"
       "amdgpu@pci-0000:03:00.0/edge 45 OK\n"
       "amdgpu@pci-0000:03:00.0/junction 47 OK\n"
       "amdgpu@pci-0000:03:00.0/mem 50 OK\n"
       "amdgpu@pci-0000:0e:00.0/edge 45 OK\n"
       "amdgpu@pci-0000:0e:00.0/junction 47 OK\n"
       "amdgpu@pci-0000:0e:00.0/mem 50 OK\n"},
      {"two ACPI zones and a lone chip",
       {{"LNXSYSTM:00/LNXSYBUS:00/PNP0A08:00/LNXTHERM:00", "acpitz", {{"temp1", "", "27800", "", "119000", ""}}},
        {"LNXSYSTM:00/LNXSYBUS:00/PNP0A08:00/LNXTHERM:01", "acpitz", {{"temp1", "", "-5000", "", "119000", ""}}},
        {"platform/nct6775.656", "nct6798", {{"temp1", "CPUTIN", "40000", "90000", "", "1"}}}},
       1,
       "HWMON_TEMPS WARNING - 3 channels checked, 1 WARNING: nct6798/cputin 40 WARNING (alarm) | "
       "'acpitz@acpi-LNXTHERM:00/temp1'=27.8;;@119: 'acpitz@acpi-LNXTHERM:01/temp1'=-5;;@119: "
       "'nct6798/cputin'=40;@90:;\n"
       "acpitz@acpi-LNXTHERM:00/temp1 27.8 OK\n"
       "acpitz@acpi-LNXTHERM:01/temp1 -5 OK\n"
       "nct6798/cputin 40 WARNING (alarm)\n"},
      {"two channels of one device with one label",
       {{"pci0000:00/0000:00:18.3", "k10temp",
         {{"temp1", "Tctl", "61000", "", "", ""}, {"temp3", "Tctl", "95000", "", "90000", ""},
          {"temp4", "Tccd1", "50000", "", "", ""}}}},
       2,
       "HWMON_TEMPS CRITICAL - 3 channels checked, 1 CRITICAL: k10temp/tctl@temp3 95 CRITICAL (Critical 90) | "
       "'k10temp/tctl@temp1'=61;; 'k10temp/tctl@temp3'=95;;@90: 'k10temp/tccd1'=50;;\n"
       "k10temp/tctl@temp1 61 OK\n"
       "k10temp/tctl@temp3 95 CRITICAL (Critical 90)\n"
       "k10temp/tccd1 50 OK\n"},
      {"a missing, an unreadable and a non-numeric input",
       {{"pci0000:00/0000:00:1f.4/i2c-0/0-0048", "lm75",
         {{"temp1", "missing", "", "80000", "", ""},
          {"temp2", "directory", kDirectoryInput, "80000", "", ""},
          {"temp3", "fifo", kFifoInput, "80000", "", ""},
          {"temp4", "garbage", "4x2", "80000", "", ""},
          {"temp5", "fine", "42000", "80000", "", ""}}}},
       3,
       "HWMON_TEMPS UNKNOWN - 5 channels checked, 4 UNKNOWN: lm75/directory U UNKNOWN (input unreadable), "
       "lm75/fifo U UNKNOWN (input unreadable), lm75/garbage U UNKNOWN (input not a number) and 1 more | "
       "'lm75/missing'=U;@80:; 'lm75/directory'=U;@80:; 'lm75/fifo'=U;@80:; 'lm75/garbage'=U;@80:; "
       "'lm75/fine'=42;@80:;\n"
       "lm75/missing U UNKNOWN (input missing)\n"
       "lm75/directory U UNKNOWN (input unreadable)\n"
       "lm75/fifo U UNKNOWN (input unreadable)\n"
       "lm75/garbage U UNKNOWN (input not a number)\n"
       "lm75/fine 42 OK\n"},
      // A file of one byte is the first that the scan reads into its
      // buffer: the storage it gets must hold that byte.
      {"one-byte name, label and input",
       {{"platform/coretemp.0", "x", {{"temp1", "L", "5", "", "", ""}}}},
       0,
       "HWMON_TEMPS OK - 1 channel checked, hottest x/l 0.005 | 'x/l'=0.005;;\n"
       "x/l 0.005 OK\n",
       {{"name", "x"}, {"temp1_label", "L"}, {"temp1_input", "5"}}},
  };
}

// Each case is written twice, into two trees that differ only in the hwmonN numbers. Both must
// give byte-identical results, so names and output order cannot depend on those numbers.
TEST(CheckTrees, EveryDeviceAndTheShuffledTwinsGiveTheSameNames) {
  for (const TreeCase& c : treeCases()) {
    SCOPED_TRACE(c.name);
    // This is int so that the arithmetic for the shuffled numbers stays signed.
    const int n = static_cast<int>(c.devices.size());
    // In order from hwmon0, and with the numbers reversed and moved past
    // 10, so that byte order and number order differ too.
    TempTree ordered;
    // For n = 4 the devices get hwmon13, 12, 11 and 10. The last device then has the lowest
    // number, yet the output must keep the table's order.
    TempTree shuffled;
    writeAtaPorts(ordered);
    writeAtaPorts(shuffled);
    for (int i = 0; i < n; ++i) {
      const SysfsDevice& device = c.devices[static_cast<std::size_t>(i)];
      WriteSysfsDevice(ordered, i, device);
      // The formula 9 + n - i gives each device a number of 10 or more, counting down: for n = 2,
      // 11 then 10.
      WriteSysfsDevice(shuffled, 9 + n - i, device);
      // Rewritten files overwrite what WriteSysfsDevice just wrote. This happens in both trees,
      // under the number each tree gave the device, so the one-byte case really reads files with
      // no trailing newline.
      for (const auto& [file, bytes] : c.rewritten) {
        for (const auto& [tree, number] : {std::pair{&ordered, i}, std::pair{&shuffled, 9 + n - i}}) {
          // A grouped device keeps its hwmonN directory inside a "hwmon" subdirectory; any other
          // has it directly in the device's directory.
          tree->File("devices/" + device.place + (device.grouped ? "/hwmon/" : "/") + "hwmon" +
                         std::to_string(number) + "/" + file,
                     bytes);
        }
      }
    }
    // The check reads only through class/hwmon, following its links into devices/.
    for (const TempTree* tree : {&ordered, &shuffled}) {
      const ProcessResult result = RunCheckPlugin({"-v", "-p", tree->Path("class/hwmon")});
      EXPECT_EQ(result.exitStatus, c.status);
      EXPECT_EQ(result.out, c.output);
      // Anything on standard error fails the case, even when the output matches.
      EXPECT_EQ(result.err, "");
    }
  }
}

// Patterns given with -x and -i select channels. A pattern may name the chip alone or include the
// device part that the shown name carries.
TEST(CheckTrees, SelectionByChipByDeviceAndByShownName) {
  TempTree tree;
  // The two NVMe drives: the first holds two channels, and the second holds the hot composite.
  const std::vector<SysfsDevice> devices = treeCases()[0].devices;
  for (std::size_t i = 0; i < devices.size(); ++i) WriteSysfsDevice(tree, static_cast<int>(i), devices[i]);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  };
  const Case cases[] = {
      {{"-x", "nvme@pci-0000:02:00.0/*"}, 0,
       "HWMON_TEMPS OK - 2 channels checked, hottest nvme@pci-0000:01:00.0/sensor_1 41.85 | "
       "'nvme@pci-0000:01:00.0/composite'=38.85;@81.85:;@84.85: 'nvme@pci-0000:01:00.0/sensor_1'=41.85;@65261.85:;"},
      {{"-i", "nvme/composite"}, 2,
       "HWMON_TEMPS CRITICAL - 2 channels checked, 1 CRITICAL: nvme@pci-0000:02:00.0/composite 95.85 CRITICAL "
       "(Critical 84.85) | 'nvme@pci-0000:01:00.0/composite'=38.85;@81.85:;@84.85: "
       "'nvme@pci-0000:02:00.0/composite'=95.85;@81.85:;@84.85:"},
      {{"-x", "nvme/*"}, 3, "HWMON_TEMPS UNKNOWN - no temperature channel checked under " + tree.Path("class/hwmon")},
  };
  for (const Case& c : cases) {
    // The -p option comes before the case's own options. Each case gets a fresh argument list over
    // the same tree.
    std::vector<std::string> args = {"-p", tree.Path("class/hwmon")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult result = RunCheckPlugin(args);
    EXPECT_EQ(result.exitStatus, c.status) << c.args[1];
    // Only the first line is compared. Each case's args[1], the pattern, tags a failure.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), c.firstLine) << c.args[1];
  }
}

TEST(CheckTrees, UnreadableWithoutPermissionIsUnknown) {
  // Mode 0 would not stop root from reading, so the expected UNKNOWN could not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
  TempTree tree;
  WriteSysfsDevice(tree, 0, {"platform/coretemp.0", "coretemp", {{"temp1", "", "41000", "80000", "", ""}}});
  // The file exists but cannot be opened. The check must report "input unreadable", not "input
  // missing".
  ASSERT_TRUE(tree.Chmod(tree.Path("devices/platform/coretemp.0/hwmon/hwmon0/temp1_input"), 0));
  const ProcessResult result = RunCheckPlugin({"-p", tree.Path("class/hwmon")});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.out,
            "HWMON_TEMPS UNKNOWN - 1 channel checked, 1 UNKNOWN: coretemp/temp1 U UNKNOWN (input unreadable) | "
            "'coretemp/temp1'=U;@80:;\n");
}

// Four DIMM sensors (jc42) on one SMBus: a low limit of 0, their power-on
// value, is a limit, and only a reading below a low (or low critical)
// limit counts, not one at it.
TEST(CheckTrees, LowLimitsOfZeroAndReadingsAtTheLowLimits) {
  // Every DIMM gets a High limit of 85 and one low limit, written after the device.
  TempTree tree;
  const std::pair<std::string, std::string> dimms[] = {
      {"-5000", "temp1_min"}, {"0", "temp1_min"}, {"-12000", "temp1_lcrit"}, {"-10000", "temp1_lcrit"}};
  const char* const addresses[] = {"18", "19", "1a", "1b"};
  for (int i = 0; i < 4; ++i) {
    // The address "18" gives the place "0-0018", which shows in the name as "i2c-0x18".
    const std::string place = std::string("pci0000:00/0000:00:1f.3/i2c-0/0-00") + addresses[i];
    WriteSysfsDevice(tree, i, {place, "jc42", {{"temp1", "", dimms[i].first, "85000", "", ""}}});
    const std::string hwmon = "devices/" + place + "/hwmon/hwmon" + std::to_string(i);
    // Every min file holds 0 and every lcrit file holds -10000. In the perfdata only the lcrit
    // shows, as the critical range "-10:".
    tree.File(hwmon + "/" + dimms[i].second, dimms[i].second == "temp1_min" ? "0\n" : "-10000\n");
  }
  const ProcessResult result = RunCheckPlugin({"-v", "-p", tree.Path("class/hwmon")});
  // One CRITICAL outranks the WARNING, so the exit status is 2. The summary lists the CRITICAL
  // channel first.
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out,
            "HWMON_TEMPS CRITICAL - 4 channels checked, 1 CRITICAL, 1 WARNING: "
            "jc42@pci-0000:00:1f.3-i2c-0x1a/temp1 -12 CRITICAL (Low Critical -10), "
            "jc42@pci-0000:00:1f.3-i2c-0x18/temp1 -5 WARNING (Low 0) | "
            "'jc42@pci-0000:00:1f.3-i2c-0x18/temp1'=-5;@85:; 'jc42@pci-0000:00:1f.3-i2c-0x19/temp1'=0;@85:; "
            "'jc42@pci-0000:00:1f.3-i2c-0x1a/temp1'=-12;@85:;-10: 'jc42@pci-0000:00:1f.3-i2c-0x1b/temp1'=-10;@85:;-10:\n"
            "jc42@pci-0000:00:1f.3-i2c-0x18/temp1 -5 WARNING (Low 0)\n"
            "jc42@pci-0000:00:1f.3-i2c-0x19/temp1 0 OK\n"
            "jc42@pci-0000:00:1f.3-i2c-0x1a/temp1 -12 CRITICAL (Low Critical -10)\n"
            "jc42@pci-0000:00:1f.3-i2c-0x1b/temp1 -10 OK\n");
}

// The captured dual-socket machine: 13 channels on 5 devices, the second
// socket among them.
TEST(CheckTrees, CapturedNodeExporterTree) {
  // The captured tree is unpacked below this tree's root.
  TempTree tree;
  const CapturedTree captured = UnpackCapturedTree("node_exporter-sys.tar", tree);
  // A non-empty skip reason from unpacking means the archive could not be used here, so the test
  // is skipped rather than failed.
  if (!captured.skipReason.empty()) GTEST_SKIP() << captured.skipReason;
  ASSERT_FALSE(captured.root.empty());
  // The check reads the captured sys directory, not this machine's.
  const ProcessResult result = RunCheckPlugin({"-v", "-p", tree.Path("node_exporter-sys/sys/class/hwmon")});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  // The three mt7996 devices each have a unique name, so they get no "@device" part. The two
  // coretemp sockets carry one. The hottest channel is the 57-degree one.
  EXPECT_EQ(result.out,
            "HWMON_TEMPS OK - 13 channels checked, hottest mt7996_phy0_2/temp1 57 | 'mt7996_phy0_0/temp1'=55;; "
            "'mt7996_phy0_1/temp1'=56;; 'mt7996_phy0_2/temp1'=57;; "
            "'coretemp@platform-coretemp.0/physical_id_0'=55;@84:;@100: 'coretemp@platform-coretemp.0/core_0'=54;@84:;@100: "
            "'coretemp@platform-coretemp.0/core_1'=52;@84:;@100: 'coretemp@platform-coretemp.0/core_2'=53;@84:;@100: "
            "'coretemp@platform-coretemp.0/core_3'=50;@84:;@100: "
            "'coretemp@platform-coretemp.1/physical_id_0'=55;@84:;@100: 'coretemp@platform-coretemp.1/core_0'=54;@84:;@100: "
            "'coretemp@platform-coretemp.1/core_1'=52;@84:;@100: 'coretemp@platform-coretemp.1/core_2'=53;@84:;@100: "
            "'coretemp@platform-coretemp.1/core_3'=50;@84:;@100:\n"
            "mt7996_phy0_0/temp1 55 OK\n"
            "mt7996_phy0_1/temp1 56 OK\n"
            "mt7996_phy0_2/temp1 57 OK\n"
            "coretemp@platform-coretemp.0/physical_id_0 55 OK\n"
            "coretemp@platform-coretemp.0/core_0 54 OK\n"
            "coretemp@platform-coretemp.0/core_1 52 OK\n"
            "coretemp@platform-coretemp.0/core_2 53 OK\n"
            "coretemp@platform-coretemp.0/core_3 50 OK\n"
            "coretemp@platform-coretemp.1/physical_id_0 55 OK\n"
            "coretemp@platform-coretemp.1/core_0 54 OK\n"
            "coretemp@platform-coretemp.1/core_1 52 OK\n"
            "coretemp@platform-coretemp.1/core_2 53 OK\n"
            "coretemp@platform-coretemp.1/core_3 50 OK\n");
}

}  // namespace
