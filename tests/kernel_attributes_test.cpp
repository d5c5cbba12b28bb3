// What the kernel offers beyond the limits, in hwmon-temps-devices' two
// formats: the rated range (tempN_rated_min, tempN_rated_max), the offset
// and the sensor type, and the label file's text as the driver wrote it
// beside the tool's form of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices_command.h"
#include "testutil.h"

namespace {

// Puts the program name in front so the vector reads as a full argument list, then passes it with
// RunDevices to RunInProcess; the returned Outcome carries the status, out and err that the tests
// compare.
Outcome devices(std::vector<std::string> args) {
  args.insert(args.begin(), "hwmon-temps-devices");
  return RunInProcess(std::move(args), RunDevices);
}

// One device with two channels: temp1 has a padded label and every extra attribute, while temp2
// has no label and a rated maximum that is not a number, so a single tree covers present, absent
// and unreadable values.
struct RatedSensor {
  TempTree tree;
  std::string base;
  RatedSensor() {
    // temp1's label "  CPU Temp \n" is padded on both sides, which the tests expect back trimmed
    // as driver_label "CPU Temp" and normalised as label "cpu_temp"; temp2's empty label leaves it
    // named "temp2" and without any driver_label.
    WriteSysfsDevice(tree, 0, {"platform/nct6775.656", "nct6779", {{"temp1", "  CPU Temp \n", "41000", "", "", ""},
                                                                   {"temp2", "", "30000", "", "", ""}}});
    // The extra files go beside those WriteSysfsDevice wrote, so this path has to match where it
    // placed hwmon0 for device 0, or they would never be read.
    const std::string dir = "devices/platform/nct6775.656/hwmon/hwmon0/";
    // Values are in thousandths: -40000 shows as -40, 125000 as 125, and the offset -2500 as -2.5;
    // the type's 4 comes through unscaled.
    tree.File(dir + "temp1_rated_min", "-40000\n");
    tree.File(dir + "temp1_rated_max", "125000\n");
    tree.File(dir + "temp1_offset", "-2500\n");
    tree.File(dir + "temp1_type", "4\n");
    // This text fails to parse, so temp2 shows "rated_max":null in JSON and an unreadable series
    // with reason not_a_number in Prometheus.
    tree.File(dir + "temp2_rated_max", "EIO?\n");
    base = tree.Path("class/hwmon");
  }
};

// A key appears only where its file exists: temp1 gains offset, rated_min, rated_max and type,
// temp2 gains only rated_max, and high, critical and alarm with no files are null and listed under
// absent as missing.
TEST(KernelAttributes, JsonCarriesRatedRangeAndDriverLabel) {
  const RatedSensor host;
  const Outcome json = devices({"-p", host.base});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            R"({"version":2,"channels":[)"
            R"({"device":"platform-nct6775.656","chip":"nct6779","hwmon":"hwmon0","channel":"temp1",)"
            R"("label":"cpu_temp","driver_label":"CPU Temp","current":41,"high":null,"critical":null,"alarm":null,)"
            R"("offset":-2.5,"rated_min":-40,"rated_max":125,"type":4,"power":"active","source":"hwmon",)"
            R"("absent":{"high":"missing","critical":"missing","alarm":"missing"}},)"
            R"({"device":"platform-nct6775.656","chip":"nct6779","hwmon":"hwmon0","channel":"temp2",)"
            R"("label":"temp2","current":30,"high":null,"critical":null,"alarm":null,"rated_max":null,)"
            R"("power":"active","source":"hwmon",)"
            R"("absent":{"high":"missing","critical":"missing","alarm":"missing","rated_max":"not_a_number"}}]})"
            "\n");
}

TEST(KernelAttributes, PrometheusCarriesOffsetTypeRatedRangeAndDriverLabel) {
  const RatedSensor host;
  const Outcome text = devices({"-p", host.base, "-f", "prometheus"});
  ASSERT_EQ(text.status, 0) << text.err;
  // Every temp1 series carries these labels in this order, with the normalised name in label and
  // the driver's own text only in driver_label.
  const std::string labels = R"(device="platform-nct6775.656",channel="temp1",chip="nct6779",label="cpu_temp")";
  // Each series is looked up as a substring, so the order of lines and any other series in the
  // output do not matter.
  for (const std::string& series : {
           "hwmon_temps_celsius{" + labels + ",kind=\"rated_min\"} -40\n",
           "hwmon_temps_celsius{" + labels + ",kind=\"rated_max\"} 125\n",
           "hwmon_temps_offset_celsius{" + labels + "} -2.5\n",
           "hwmon_temps_sensor_type{" + labels + "} 4\n",
           "hwmon_temps_driver_label_info{" + labels + ",driver_label=\"CPU Temp\"} 1\n",
           std::string("hwmon_temps_unreadable{device=\"platform-nct6775.656\",channel=\"temp2\",chip=\"nct6779\","
                       "label=\"temp2\",kind=\"rated_max\",reason=\"not_a_number\"} 1\n"),
       }) {
    EXPECT_NE(text.out.find(series), std::string::npos) << series << "in:\n" << text.out;
  }
  // A channel without a label file has no driver's label.
  EXPECT_EQ(text.out.find("hwmon_temps_driver_label_info{device=\"platform-nct6775.656\",channel=\"temp2\""),
            std::string::npos)
      << text.out;
}

}  // namespace
