/*
 * Tests PrometheusText, which turns a list of devices into Prometheus text exposition, and checks
 * the families a scanned sysfs tree yields against the shipped rules. Helpers build Readings and
 * DeviceChannels, and strip the HELP and TYPE lines so a test can compare only the series. The
 * tests pin exact output, the escaping of label values, number texts and the grouping of families.
 * Two tests scan a full tree with ScanDevices and compare the families and kinds it writes, first
 * with a fixed list and then with the selectors parsed out of the example rules and textfile
 * script.
 */
#include "prometheus_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "devices.h"
#include "testutil.h"

namespace {

// A present reading: Absence::kNone marks x as the value to write.
Reading value(double x) { return {x, Absence::kNone}; }
// The 0 is never written: as AttributesWithoutValue shows, a Reading with a reason gives either an
// unreadable series or nothing, never a sample of 0.
Reading absent(Absence why) { return {0, why}; }

// The key is written as the channel label and the label as label; current, high and critical
// become kinds of hwmon_temps_celsius and alarm becomes hwmon_temps_alarm.
DeviceChannel channel(std::string key, std::string label, Reading current, Reading high,
                      Reading critical, Reading alarm) {
  DeviceChannel c;
  c.key = std::move(key);
  c.label = std::move(label);
  c.current = current;
  c.high = high;
  c.critical = critical;
  c.alarm = alarm;
  return c;
}

// A channel with a current reading only.
DeviceChannel plain(std::string key, std::string label, double current) {
  // Missing limits and alarm write no series at all, so only the current sample remains.
  const Reading missing = absent(Absence::kMissing);
  return channel(std::move(key), std::move(label), value(current), missing, missing, missing);
}

// The series lines of `text`, without the HELP and TYPE lines.
std::string samples(const std::string& text) {
  // Copies every line that does not start with '#'. Each copied line keeps its newline, so the
  // result can be compared with concatenated expected lines.
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // The length end - start + 1 takes the newline along with the line.
    const std::string line = text.substr(start, end - start + 1);
    if (line[0] != '#') out += line;
    start = end + 1;
  }
  return out;
}

// With no devices even the HELP and TYPE lines are left out, since each family's header comes only
// with its series.
TEST(PrometheusText, NoDevicesGiveNoText) { EXPECT_EQ(PrometheusText({}), ""); }

// The host of two drives that share chip and label: each device has its own
// series, told apart by the device label, in the order given.
TEST(PrometheusText, TwoDrivesOfOneChipName) {
  // Each initializer gives the device id, chip, hwmon directory and channels, in the order the
  // expected text shows them. Both devices are nvme with a composite channel, so only the device
  // label tells their series apart.
  const std::vector<Device> devices = {
      {"pci-0000:3d:00.0", "nvme", "hwmon1",
       {channel("temp1", "composite", value(38.85), value(81.85), value(84.85), value(0)),
        plain("temp2", "sensor_1", 41.85)}},
      {"pci-0000:3e:00.0", "nvme", "hwmon0",
       {channel("temp1", "composite", value(95.85), value(81.85), value(84.85), value(1))}},
  };
  // The plain temp2 channel gives only a current sample and no alarm line. The alarm is passed
  // through as given: 1 for the second drive, 0 for the first. Each device gets a suspended 0 line
  // and an info line naming its hwmon directory.
  EXPECT_EQ(
      PrometheusText(devices),
      "# HELP hwmon_temps_celsius Temperature of an hwmon channel in degrees Celsius, by kind: "
      "current reading, a limit (high, critical, emergency, low, low_critical) or the lowest or "
      "highest reading seen.\n"
      "# TYPE hwmon_temps_celsius gauge\n"
      "hwmon_temps_celsius{device=\"pci-0000:3d:00.0\",channel=\"temp1\",chip=\"nvme\",label=\"composite\",kind=\"current\"} 38.85\n"
      "hwmon_temps_celsius{device=\"pci-0000:3d:00.0\",channel=\"temp1\",chip=\"nvme\",label=\"composite\",kind=\"high\"} 81.85\n"
      "hwmon_temps_celsius{device=\"pci-0000:3d:00.0\",channel=\"temp1\",chip=\"nvme\",label=\"composite\",kind=\"critical\"} 84.85\n"
      "hwmon_temps_celsius{device=\"pci-0000:3d:00.0\",channel=\"temp2\",chip=\"nvme\",label=\"sensor_1\",kind=\"current\"} 41.85\n"
      "hwmon_temps_celsius{device=\"pci-0000:3e:00.0\",channel=\"temp1\",chip=\"nvme\",label=\"composite\",kind=\"current\"} 95.85\n"
      "hwmon_temps_celsius{device=\"pci-0000:3e:00.0\",channel=\"temp1\",chip=\"nvme\",label=\"composite\",kind=\"high\"} 81.85\n"
      "hwmon_temps_celsius{device=\"pci-0000:3e:00.0\",channel=\"temp1\",chip=\"nvme\",label=\"composite\",kind=\"critical\"} 84.85\n"
      "# HELP hwmon_temps_alarm Alarm flag of an hwmon temperature channel as the kernel gives "
      "it (1 when set).\n"
      "# TYPE hwmon_temps_alarm gauge\n"
      "hwmon_temps_alarm{device=\"pci-0000:3d:00.0\",channel=\"temp1\",chip=\"nvme\",label=\"composite\"} 0\n"
      "hwmon_temps_alarm{device=\"pci-0000:3e:00.0\",channel=\"temp1\",chip=\"nvme\",label=\"composite\"} 1\n"
      "# HELP hwmon_temps_device_suspended 1 for an hwmon device that is runtime-suspended (its "
      "readings were not read, so as not to wake it), 0 for one that is active.\n"
      "# TYPE hwmon_temps_device_suspended gauge\n"
      "hwmon_temps_device_suspended{device=\"pci-0000:3d:00.0\",chip=\"nvme\"} 0\n"
      "hwmon_temps_device_suspended{device=\"pci-0000:3e:00.0\",chip=\"nvme\"} 0\n"
      "# HELP hwmon_temps_device_info 1 for each hwmon device, with its hwmon directory, which "
      "may change at boot.\n"
      "# TYPE hwmon_temps_device_info gauge\n"
      "hwmon_temps_device_info{device=\"pci-0000:3d:00.0\",chip=\"nvme\",hwmon=\"hwmon1\"} 1\n"
      "hwmon_temps_device_info{device=\"pci-0000:3e:00.0\",chip=\"nvme\",hwmon=\"hwmon0\"} 1\n");
}

// Which series an attribute without a value gives: never a reading of 0, an
// unreadable series for every current reading and for every other attribute
// whose file is there but gives nothing.
TEST(PrometheusText, AttributesWithoutValue) {
  // Every case has one device with one channel; these labels are shared by all its series.
  const Reading missing = absent(Absence::kMissing);
  const std::string id = "device=\"virtual-thermal_zone0\",channel=\"temp1\",chip=\"acpitz\",label=\"temp1\"";
  struct Case {
    const char* what;
    DeviceChannel channel;
    // Expected series lines for the case, in output order: celsius, then alarm, then unreadable
    // with kinds current, high, critical and alarm.
    std::string samples;  // without the device_info line
  };
  // A missing current is reported with reason missing, but a missing limit or alarm writes
  // nothing. Unreadable, not_a_number and out_of_range are reported for any attribute.
  const std::vector<Case> cases = {
      {"missing input", channel("temp1", "temp1", missing, value(80), missing, missing),
       "hwmon_temps_celsius{" + id + ",kind=\"high\"} 80\n"
       "hwmon_temps_unreadable{" + id + ",kind=\"current\",reason=\"missing\"} 1\n"},
      {"unreadable input",
       channel("temp1", "temp1", absent(Absence::kUnreadable), missing, missing, value(0)),
       "hwmon_temps_alarm{" + id + "} 0\n"
       "hwmon_temps_unreadable{" + id + ",kind=\"current\",reason=\"unreadable\"} 1\n"},
      {"input not a number",
       channel("temp1", "temp1", absent(Absence::kNotANumber), missing, missing, missing),
       "hwmon_temps_unreadable{" + id + ",kind=\"current\",reason=\"not_a_number\"} 1\n"},
      {"input out of range",
       channel("temp1", "temp1", absent(Absence::kOutOfRange), missing, missing, missing),
       "hwmon_temps_unreadable{" + id + ",kind=\"current\",reason=\"out_of_range\"} 1\n"},
      {"limits and alarm without files", channel("temp1", "temp1", value(30), missing, missing, missing),
       "hwmon_temps_celsius{" + id + ",kind=\"current\"} 30\n"},
      {"broken limits and alarm",
       channel("temp1", "temp1", value(30), absent(Absence::kUnreadable),
               absent(Absence::kNotANumber), absent(Absence::kOutOfRange)),
       "hwmon_temps_celsius{" + id + ",kind=\"current\"} 30\n"
       "hwmon_temps_unreadable{" + id + ",kind=\"high\",reason=\"unreadable\"} 1\n"
       "hwmon_temps_unreadable{" + id + ",kind=\"critical\",reason=\"not_a_number\"} 1\n"
       "hwmon_temps_unreadable{" + id + ",kind=\"alarm\",reason=\"out_of_range\"} 1\n"},
      {"nothing but a label file", channel("temp1", "temp1", missing, missing, missing, missing),
       "hwmon_temps_unreadable{" + id + ",kind=\"current\",reason=\"missing\"} 1\n"},
  };
  // These two lines come for every device, whatever its channels hold.
  const std::string info =
      "hwmon_temps_device_suspended{device=\"virtual-thermal_zone0\",chip=\"acpitz\"} 0\n"
      "hwmon_temps_device_info{device=\"virtual-thermal_zone0\",chip=\"acpitz\",hwmon=\"hwmon2\"} 1\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text =
        PrometheusText({{"virtual-thermal_zone0", "acpitz", "hwmon2", {c.channel}}});
    // The suspended and info lines follow the case's own lines because their families come last.
    EXPECT_EQ(samples(text), c.samples + info);
    // A family's HELP and TYPE come only with its series.
    for (const char* family : {"hwmon_temps_celsius", "hwmon_temps_alarm", "hwmon_temps_unreadable"}) {
      // For example, the case "missing input" has celsius and unreadable series but no alarm, so
      // the text must hold no TYPE line for hwmon_temps_alarm.
      const bool hasSeries = c.samples.find(std::string(family) + "{") != std::string::npos;
      EXPECT_EQ(text.find(std::string("# TYPE ") + family + " gauge\n") != std::string::npos, hasSeries)
          << family;
    }
  }
}

// Only backslash, double quote and newline are escaped in label values. Each byte that is not part
// of valid UTF-8 becomes one U+FFFD; valid UTF-8 is copied as it is.
TEST(PrometheusText, LabelValueEscapes) {
  struct Case {
    std::string chip;
    std::string written;
  };
  // For "\xe2\xc3\xa9" the lead byte has no continuation, so it alone becomes U+FFFD and the
  // two-byte sequence after it is copied.
  const std::vector<Case> cases = {
      {"nvme", "nvme"},
      {"\\", "\\\\"},
      {"\"", "\\\""},
      {"\n", "\\n"},
      {"edge \"q\" \\b", "edge \\\"q\\\" \\\\b"},
      {"line\ntwo", "line\\ntwo"},
      // Only those three: the rest of ASCII, tabs and carriage returns included, as it is.
      {"a\tb\rc{}=,#'", "a\tb\rc{}=,#'"},
      {"\\n", "\\\\n"},
      {"\xc3\xa9\xf0\x9f\x94\xa5", "\xc3\xa9\xf0\x9f\x94\xa5"},
      // Bytes outside UTF-8 become U+FFFD, one for each.
      {"\xff", "\xef\xbf\xbd"},
      {"a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xe2\xc3\xa9", "\xef\xbf\xbd\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("chip: " + c.chip);
    // The same text as chip, label, device and channel: each is escaped alike.
    const std::vector<Device> devices = {{c.chip, c.chip, c.chip, {plain(c.chip, c.chip, 1)}}};
    const std::string w = c.written;
    EXPECT_EQ(samples(PrometheusText(devices)),
              "hwmon_temps_celsius{device=\"" + w + "\",channel=\"" + w + "\",chip=\"" + w +
                  "\",label=\"" + w + "\",kind=\"current\"} 1\n"
                  "hwmon_temps_device_suspended{device=\"" + w + "\",chip=\"" + w + "\"} 0\n"
                  "hwmon_temps_device_info{device=\"" + w + "\",chip=\"" + w + "\",hwmon=\"" + w +
                  "\"} 1\n");
  }
}

// Numbers use their shortest form. They switch to exponent form from 1e21 up and below 0.001; the
// negative exponent has no padding (1e-7), and the positive one has a plus sign (1e+21). Negative
// zero keeps its sign, and infinities and NaN use the format's +Inf, -Inf and NaN.
TEST(PrometheusText, ValueTexts) {
  struct Case {
    double x;
    std::string written;
  };
  const std::vector<Case> cases = {
      {38.85, "38.85"},
      {0, "0"},
      {-0.0, "-0"},
      {-5.5, "-5.5"},
      {0.001, "0.001"},
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {5e-324, "5e-324"},
      {999999999999999900000.0, "999999999999999900000"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string text = PrometheusText({{"d", "c", "hwmon0", {plain("temp1", "l", c.x)}}});
    EXPECT_EQ(samples(text),
              "hwmon_temps_celsius{device=\"d\",channel=\"temp1\",chip=\"c\",label=\"l\",kind=\"current\"} " +
                  c.written +
                  "\nhwmon_temps_device_suspended{device=\"d\",chip=\"c\"} 0\n"
                  "hwmon_temps_device_info{device=\"d\",chip=\"c\",hwmon=\"hwmon0\"} 1\n");
  }
}

// Each family is one group: a device's alarm follows every device's
// temperatures, never its own, as the format requires.
TEST(PrometheusText, FamiliesAreContiguous) {
  // Three devices each give celsius, alarm and unreadable series, the last because of temp2's
  // unreadable current. Any interleaving would therefore show up as a repeated family name.
  std::vector<Device> devices;
  for (const char* id : {"a", "b", "c"}) {
    devices.push_back({id, "coretemp", "hwmon0",
                       {channel("temp1", "core_0", value(40), value(80), value(100), value(0)),
                        channel("temp2", "core_1", absent(Absence::kUnreadable), value(80),
                                value(100), value(0))}});
  }
  const std::string text = PrometheusText(devices);
  std::string families;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Unlike samples, this drops the newline so the name can be cut at '{'.
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line[0] == '#') continue;
    const std::string name = line.substr(0, line.find('{'));
    // A name is appended only when it differs from the last one recorded. A family that came back
    // later would appear twice and fail the comparison. Every entry starts with a space, so
    // rfind(' ') finds the start of the last name.
    if (families.empty() || families.substr(families.rfind(' ') + 1) != name) families += " " + name;
  }
  EXPECT_EQ(families,
            " hwmon_temps_celsius hwmon_temps_alarm hwmon_temps_unreadable hwmon_temps_device_suspended"
            " hwmon_temps_device_info");
}

}  // namespace

namespace {

// A tree as sysfs has it, with one channel of every attribute of the ABI,
// one whose every attribute is not a number, and a suspended device.
void writeFullTree(const TempTree& tree) {
  // The hwmon0 label added next goes under the nct6775.656 platform device.
  WriteEveryAttributeDevice(tree);
  tree.File("devices/platform/nct6775.656/hwmon/hwmon0/temp1_label", "SYSTIN\n");
  // A second device, amdgpu at a PCI path, with one input. Its runtime_status reads suspended,
  // which the hwmon_temps_device_suspended family reports.
  const std::string gpu = "devices/pci0000:00/0000:00:01.0/0000:01:00.0";
  tree.File(gpu + "/hwmon/hwmon1/name", "amdgpu\n");
  tree.File(gpu + "/hwmon/hwmon1/temp1_input", "45000\n");
  tree.File(gpu + "/power/runtime_status", "suspended\n");
  // As in sysfs, the hwmon directory's device link points to the PCI device two levels up, and
  // class/hwmon/hwmon1 links into the device tree, where ScanDevices starts.
  tree.Symlink(gpu + "/hwmon/hwmon1/device", "../..");
  tree.Symlink("class/hwmon/hwmon1", "../../" + gpu + "/hwmon/hwmon1");
}

// Each series of `text` as "family" or "family kind", once each, sorted.
std::set<std::string> familiesAndKinds(const std::string& text) {
  // For an unreadable line only the kind is kept, not its reason, because the kind's closing quote
  // ends the cut.
  std::set<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::string entry = line.substr(0, line.find('{'));
    if (const std::size_t kind = line.find(",kind=\""); kind != std::string::npos) {
      // Adding 7 skips the seven characters of `,kind="`, so from is the first byte of the kind's
      // value.
      const std::size_t from = kind + 7;
      entry += " " + line.substr(from, line.find('"', from) - from);
    }
    out.insert(entry);
  }
  return out;
}

std::string fullTreeText() {
  // The tree lives as long as this call, and the scan and the text are finished before it goes.
  TempTree tree;
  writeFullTree(tree);
  const DeviceScan scan = ScanDevices(tree.Path("class/hwmon"));
  // EXPECT rather than ASSERT, so the text of a partial scan still reaches the callers' checks.
  EXPECT_FALSE(scan.error) << scan.error.message;
  return PrometheusText(scan.devices);
}

// The bytes of the families' names here: lowercase letters, digits and underscore. Uppercase is
// not included.
bool isNameByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Every metric family that `text` (rules, PromQL in templates) names as
// "family" and, where the selector picks kinds (kind="a", kind=~"a|b", also
// with escaped quotes), as "family kind"; recording rules' own names
// (level:metric:operation) are not families.
std::set<std::string> referencedFamiliesAndKinds(const std::string& text) {
  std::set<std::string> out;
  const std::string prefix = "hwmon_temps_";
  // Each place the prefix occurs is a candidate, including ones inside a longer name, which the
  // next checks reject.
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    // A name byte or ':' before the prefix means it lies inside another name, such as a recording
    // rule's level:hwmon_temps_x.
    if (at > 0 && (isNameByte(text[at - 1]) || text[at - 1] == ':')) continue;
    std::size_t end = at;
    while (end < text.size() && isNameByte(text[end])) ++end;
    // A ':' right after the name makes it the first part of a recording rule name, not a family.
    if (end < text.size() && text[end] == ':') continue;
    const std::string family = text.substr(at, end - at);
    out.insert(family);
    if (end >= text.size() || text[end] != '{') continue;
    // The selector runs to the first '}'. If kind is not found in it, the family is kept without a
    // kind.
    const std::string selector = text.substr(end, text.find('}', end) - end);
    std::size_t kind = selector.find("kind=");
    if (kind == std::string::npos) continue;
    std::size_t from = kind + 5;
    // The value may follow `=~` for a regex match, and its quote may be escaped as \" when the
    // query sits in a quoted string.
    if (selector[from] == '~') ++from;
    if (selector[from] == '\\') ++from;
    if (selector[from] != '"') continue;
    ++from;
    std::size_t close = from;
    while (close < selector.size() && selector[close] != '"' && selector[close] != '\\') ++close;
    std::string kinds = selector.substr(from, close - from);
    // Splits on '|'. For "high|critical" the size is 13: part 0 finds the bar at 4 and gives high,
    // then part 5 clamps npos to 13 and gives critical, and part 14 ends the loop. Using <= lets
    // an empty value still give one entry.
    for (std::size_t part = 0; part <= kinds.size();) {
      const std::size_t bar = std::min(kinds.find('|', part), kinds.size());
      out.insert(family + " " + kinds.substr(part, bar - part));
      part = bar + 1;
    }
  }
  return out;
}

// The families and kinds of a full tree, literally: renaming one, or a
// kind, breaks every rule and dashboard built on it.
TEST(PrometheusText, FamiliesAndKindsOfAFullTree) {
  // Every kind of every family a full tree yields, listed by hand. A kind added or renamed in the
  // writer must be added or renamed here too.
  const std::set<std::string> expected = {
      "hwmon_temps_alarm",
      "hwmon_temps_celsius critical",
      "hwmon_temps_celsius current",
      "hwmon_temps_celsius emergency",
      "hwmon_temps_celsius high",
      "hwmon_temps_celsius highest",
      "hwmon_temps_celsius low",
      "hwmon_temps_celsius low_critical",
      "hwmon_temps_celsius lowest",
      "hwmon_temps_celsius rated_max",
      "hwmon_temps_celsius rated_min",
      "hwmon_temps_device_info",
      "hwmon_temps_device_suspended",
      "hwmon_temps_driver_label_info",
      "hwmon_temps_enabled",
      "hwmon_temps_fault",
      "hwmon_temps_hysteresis_celsius critical",
      "hwmon_temps_hysteresis_celsius emergency",
      "hwmon_temps_hysteresis_celsius high",
      "hwmon_temps_hysteresis_celsius low",
      "hwmon_temps_hysteresis_celsius low_critical",
      "hwmon_temps_limit_alarm critical",
      "hwmon_temps_limit_alarm emergency",
      "hwmon_temps_limit_alarm high",
      "hwmon_temps_limit_alarm low",
      "hwmon_temps_limit_alarm low_critical",
      "hwmon_temps_offset_celsius",
      "hwmon_temps_sensor_type",
      "hwmon_temps_unreadable alarm",
      "hwmon_temps_unreadable critical",
      "hwmon_temps_unreadable critical_alarm",
      "hwmon_temps_unreadable critical_hyst",
      "hwmon_temps_unreadable current",
      "hwmon_temps_unreadable emergency",
      "hwmon_temps_unreadable emergency_alarm",
      "hwmon_temps_unreadable emergency_hyst",
      "hwmon_temps_unreadable enabled",
      "hwmon_temps_unreadable fault",
      "hwmon_temps_unreadable high",
      "hwmon_temps_unreadable high_alarm",
      "hwmon_temps_unreadable high_hyst",
      "hwmon_temps_unreadable highest",
      "hwmon_temps_unreadable low",
      "hwmon_temps_unreadable low_alarm",
      "hwmon_temps_unreadable low_critical",
      "hwmon_temps_unreadable low_critical_alarm",
      "hwmon_temps_unreadable low_critical_hyst",
      "hwmon_temps_unreadable low_hyst",
      "hwmon_temps_unreadable lowest",
      "hwmon_temps_unreadable offset",
      "hwmon_temps_unreadable rated_max",
      "hwmon_temps_unreadable rated_min",
      "hwmon_temps_unreadable type",
  };
  const std::set<std::string> got = familiesAndKinds(fullTreeText());
  // The check runs both ways: one loop finds what is missing, the other what is unexpected, so
  // each side is named in the failure.
  for (const std::string& entry : expected) EXPECT_EQ(got.count(entry), 1u) << "missing: " << entry;
  for (const std::string& entry : got) EXPECT_EQ(expected.count(entry), 1u) << "unexpected: " << entry;
}

// Every family and kind that the shipped rules and alerts select is in the
// text of a full tree: one renamed on either side and the rule would
// silently select nothing. Families that hwmon-temps-textfile.sh writes
// itself (its run status) are the script's.
TEST(PrometheusText, EverySeriesTheShippedRulesSelectIsWritten) {
  // HWMON_TEMPS_SOURCE_DIR comes from the build and locates the examples in the source tree.
  const std::string examples = std::string(HWMON_TEMPS_SOURCE_DIR) + "/examples/prometheus/";
  const std::string rules = ReadFileForTest(examples + "hwmon-temps.rules.yml");
  const std::string script = ReadFileForTest(examples + "hwmon-temps-textfile.sh");
  // If a file were empty, no references would be found and every later check would pass without
  // testing anything.
  ASSERT_FALSE(rules.empty());
  ASSERT_FALSE(script.empty());
  std::set<std::string> scriptFamilies;
  for (const std::string& entry : referencedFamiliesAndKinds(script)) {
    // Only the families the script declares with its own TYPE line count as the script's. Other
    // names it only mentions do not.
    if (script.find("# TYPE " + entry + " gauge") != std::string::npos) scriptFamilies.insert(entry);
  }
  EXPECT_EQ(scriptFamilies, (std::set<std::string>{"hwmon_temps_last_run_error", "hwmon_temps_last_run_success",
                                                   "hwmon_temps_last_run_timestamp_seconds",
                                                   "hwmon_temps_last_success_timestamp_seconds"}));
  // The rules' references include kinds wherever a selector picks them.
  const std::set<std::string> referenced = referencedFamiliesAndKinds(rules);
  // The parse finds the selectors at all: the rules' own words.
  for (const char* known : {"hwmon_temps_celsius current", "hwmon_temps_limit_alarm low_critical",
                            "hwmon_temps_device_suspended", "hwmon_temps_device_info"}) {
    EXPECT_EQ(referenced.count(known), 1u) << known;
  }
  const std::set<std::string> written = familiesAndKinds(fullTreeText());
  for (const std::string& entry : referenced) {
    // The family is the part before the space, so a script-owned family is skipped whatever kind
    // it was named with.
    if (scriptFamilies.count(entry.substr(0, entry.find(' '))) > 0) continue;
    // A family named without a kind must have series of some kind.
    const bool found = entry.find(' ') != std::string::npos
                           ? written.count(entry) > 0
                           : std::any_of(written.begin(), written.end(), [&](const std::string& w) {
                               // The prefix test needs the space, so family hwmon_temps_fault
                               // cannot match a written family that only starts with that name.
                               return w == entry || w.compare(0, entry.size() + 1, entry + " ") == 0;
                             });
    EXPECT_TRUE(found) << "the rules select " << entry << ", which the text never has";
  }
}

}  // namespace
