// hwmon-temps-devices end to end: the built program on trees built as
// sysfs is, its JSON line, its statuses and where its messages go.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "devices.h"
#include "testutil.h"

namespace {

// Two NVMe drives of the same name, the second one hot, laid out as the
// kernel does: class/hwmon links into devices/, hwmon1 before hwmon0 in
// probe order.
void writeTwoDrives(const TempTree& tree) {
  const std::pair<std::string, std::string> drives[] = {
      {"hwmon1", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0"},
      {"hwmon0", "pci0000:00/0000:00:1d.4/0000:3e:00.0/nvme/nvme1"}};
  for (const auto& [hwmon, place] : drives) {
    const std::string dir = "devices/" + place + "/" + hwmon;
    // Only the hwmon0 drive is hot: its input of 95850 is above its max of 81850, and its alarm is
    // 1.
    const bool hot = hwmon == "hwmon0";
    tree.File(dir + "/name", "nvme\n");
    tree.File(dir + "/temp1_label", "Composite\n");
    // Attributes are written in millidegrees, as the kernel gives them; kTwoDrives shows 38850 as
    // 38.85.
    tree.File(dir + "/temp1_input", hot ? "95850\n" : "38850\n");
    tree.File(dir + "/temp1_max", "81850\n");
    tree.File(dir + "/temp1_crit", "84850\n");
    tree.File(dir + "/temp1_alarm", hot ? "1\n" : "0\n");
    // The device link points back at the nvme0 or nvme1 directory above the hwmon directory.
    tree.Symlink(dir + "/device", "..");
    // The class link is relative: from class/hwmon, "../../" climbs to the tree's top, so the link
    // resolves into devices/.
    tree.Symlink("class/hwmon/" + hwmon, "../../" + dir);
  }
}

// The whole output is one line. Each id is "pci-" with the drive's PCI function. Each label is the
// driver's label in lower case. "absent" is empty because every attribute is written. hwmon1's
// channel comes first even though its number is higher.
const std::string kTwoDrives =
    R"({"version":2,"channels":[)"
    R"({"device":"pci-0000:3d:00.0","chip":"nvme","hwmon":"hwmon1","channel":"temp1","label":"composite",)"
    R"("driver_label":"Composite","current":38.85,"high":81.85,"critical":84.85,"alarm":0,"power":"active","source":"hwmon","absent":{}},)"
    R"({"device":"pci-0000:3e:00.0","chip":"nvme","hwmon":"hwmon0","channel":"temp1","label":"composite",)"
    R"("driver_label":"Composite","current":95.85,"high":81.85,"critical":84.85,"alarm":1,"power":"active","source":"hwmon","absent":{}}]})"
    "\n";

// The first spelling gives no format, so JSON is the default. The last one ends its options with
// "--".
TEST(DevicesProgram, TwoDrivesAsOneJsonLine) {
  TempTree tree;
  writeTwoDrives(tree);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-p", tree.Path("class/hwmon")},
                                             {"--path=" + tree.Path("class/hwmon"), "--format=json"},
                                             {"-p" + tree.Path("class/hwmon"), "-f", "json"},
                                             {"--path", tree.Path("class/hwmon"), "-fjson", "--"}}) {
    // Each run's stdout, stderr and exit status are compared per spelling, and DescribeArgs names
    // the spelling that failed.
    const ProcessResult result = RunDevicesProgram(args);
    EXPECT_EQ(result.out, kTwoDrives) << DescribeArgs(args);
    EXPECT_EQ(result.err, "") << DescribeArgs(args);
    EXPECT_EQ(result.exitStatus, 0) << DescribeArgs(args);
  }
}

TEST(DevicesProgram, AbsentAttributesNamedWithTheirReason) {
  TempTree tree;
  const std::string dir = "devices/platform/coretemp.0/hwmon/hwmon0";
  tree.File(dir + "/name", "coretemp\n");
  tree.File(dir + "/temp1_label", "Core \"0\"\n");
  // A directory where temp1_input should be is named "unreadable" in "absent".
  tree.Dir(dir + "/temp1_input");
  // Text that is not a number gives "not_a_number".
  tree.File(dir + "/temp1_max", "garbage\n");
  // 1e400 is beyond a double's range, so it gives "out_of_range" rather than "not_a_number".
  tree.File(dir + "/temp1_crit", "1e400\n");
  // A channel with only a max file still appears. Its label falls back to the key "temp2", it has
  // no driver_label key, and -5000 reads as -5.
  tree.File(dir + "/temp2_max", "-5000\n");
  tree.Symlink("class/hwmon/hwmon0", "../../" + dir);
  const ProcessResult result = RunDevicesProgram({"-p", tree.Path("class/hwmon")});
  // The label turns the space into "_" and keeps the quotes, which JSON escapes; the driver_label
  // stays as the driver wrote it.
  EXPECT_EQ(result.out,
            R"({"version":2,"channels":[)"
            R"({"device":"platform-coretemp.0","chip":"coretemp","hwmon":"hwmon0","channel":"temp1",)"
            R"("label":"core_\"0\"","driver_label":"Core \"0\"","current":null,"high":null,"critical":null,"alarm":null,)"
            R"("power":"active","source":"hwmon",)"
            R"("absent":{"current":"unreadable","high":"not_a_number","critical":"out_of_range","alarm":"missing"}},)"
            R"({"device":"platform-coretemp.0","chip":"coretemp","hwmon":"hwmon0","channel":"temp2",)"
            R"("label":"temp2","current":null,"high":-5,"critical":null,"alarm":null,)"
            R"("power":"active","source":"hwmon",)"
            R"("absent":{"current":"missing","critical":"missing","alarm":"missing"}}]})"
            "\n");
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(DevicesProgram, StatusesAndStreams) {
  TempTree tree;
  writeTwoDrives(tree);
  const std::string base = tree.Path("class/hwmon");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string outStart;  // "" for nothing at all
    std::string errStart;
  };
  const std::string usage = "Usage: hwmon-temps-devices [-p DIR] [-f FORMAT]\n";
  // Help wins over a bad format given after it. A directory with no matches is an empty channel
  // list with status 0. A bad pattern fails with status 1. Every usage error has status 2 and ends
  // stderr with the usage line.
  const std::vector<Case> cases = {
      {{"-h"}, 0, usage, ""},
      {{"--help", "-f", "bad"}, 0, usage, ""},
      {{"-V"}, 0, "hwmon-temps-devices 1.", ""},
      {{"--version"}, 0, "hwmon-temps-devices 1.", ""},
      {{"-p", tree.Path("nothing")}, 0, "{\"version\":2,\"channels\":[]}\n", ""},
      {{"-p", base, "-f", "prometheus"}, 0, "", ""},
      {{"-p", base + "/["}, 1, "", "syntax error in pattern\n"},
      {{"-p"}, 2, "", "hwmon-temps-devices: option -p needs a value\n" + usage},
      {{"--format"}, 2, "", "hwmon-temps-devices: option --format needs a value\n" + usage},
      {{"-f", "xml"}, 2, "", "hwmon-temps-devices: unknown format: xml (json or prometheus)\n" + usage},
      {{"-x"}, 2, "", "hwmon-temps-devices: unknown option: -x\n" + usage},
      {{"--path-x=1"}, 2, "", "hwmon-temps-devices: unknown option: --path-x=1\n" + usage},
      {{base}, 2, "", "hwmon-temps-devices: unexpected argument: " + base + "\n" + usage},
      {{"--", base}, 2, "", "hwmon-temps-devices: unexpected argument: " + base + "\n" + usage},
  };
  for (const Case& c : cases) {
    const ProcessResult result = RunDevicesProgram(c.args);
    EXPECT_EQ(result.exitStatus, c.status) << DescribeArgs(c.args);
    // An empty outStart demands empty stdout only from failing cases. The prometheus case, with
    // status 0, passes whatever it prints, because a zero-length prefix always matches.
    if (c.outStart.empty() && c.status != 0) {
      EXPECT_EQ(result.out, "") << DescribeArgs(c.args);
    } else {
      EXPECT_EQ(result.out.substr(0, c.outStart.size()), c.outStart) << DescribeArgs(c.args);
    }
    EXPECT_EQ(result.err.substr(0, c.errStart.size()), c.errStart) << DescribeArgs(c.args);
    // An empty errStart demands that stderr is empty as a whole, not just that its prefix matches.
    if (c.errStart.empty()) {
      EXPECT_EQ(result.err, "") << DescribeArgs(c.args);
    }
  }
}

TEST(DevicesProgram, RunningOutOfDescriptorsFailsWithNothingOnStdout) {
  if (RunsUnderSanitizer()) GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
  if (RunsUnderEmulator()) GTEST_SKIP() << "the emulator needs descriptors of its own";
  TempTree tree;
  writeTwoDrives(tree);
  // 0, 1 and 2 taken: a limit of 3 leaves none; 4 leaves one, enough for a
  // scan that keeps no directory open and finds each place by its link.
  ProcessOptions none;
  none.descriptorLimit = 3;
  const ProcessResult failed = RunDevicesProgram({"-p", tree.Path("class/hwmon")}, none);
  EXPECT_EQ(failed.out, "");
  // The error is the system's text for running out of descriptors, with no program prefix and no
  // usage line.
  EXPECT_EQ(failed.err, "Too many open files\n");
  EXPECT_EQ(failed.exitStatus, 1);
  ProcessOptions one;
  one.descriptorLimit = 4;
  // With one spare descriptor, the output matches the unrestricted run in full, so no channel is
  // lost.
  const ProcessResult scanned = RunDevicesProgram({"-p", tree.Path("class/hwmon")}, one);
  EXPECT_EQ(scanned.out, kTwoDrives);
  EXPECT_EQ(scanned.exitStatus, 0);
}

// Every spelling of each option: the letter with its value apart or
// joined, the long name with "=" or apart.
TEST(DevicesProgram, EverySpellingOfEachOption) {
  TempTree tree;
  writeTwoDrives(tree);
  const std::string base = tree.Path("class/hwmon");
  const std::vector<std::vector<std::string>> paths = {
      {"-p", base}, {"-p" + base}, {"--path=" + base}, {"--path", base}};
  for (const std::vector<std::string>& args : paths) {
    const ProcessResult result = RunDevicesProgram(args);
    EXPECT_EQ(result.exitStatus, 0) << DescribeArgs(args);
    EXPECT_EQ(result.out, kTwoDrives) << DescribeArgs(args);
  }
  const std::vector<std::vector<std::string>> formats = {
      {"-f", "prometheus"}, {"-fprometheus"}, {"--format=prometheus"}, {"--format", "prometheus"}};
  const std::string prometheus = "# HELP hwmon_temps_celsius ";
  // The arguments are taken by value, so the path can be put before the format without changing
  // the list.
  for (std::vector<std::string> args : formats) {
    args.insert(args.begin(), {"-p", base});
    const ProcessResult result = RunDevicesProgram(args);
    EXPECT_EQ(result.exitStatus, 0) << DescribeArgs(args);
    EXPECT_EQ(result.out.substr(0, prometheus.size()), prometheus) << DescribeArgs(args);
    // The hot drive's alarm must appear with its labels in this order (device, channel, chip,
    // label) and the value 1.
    EXPECT_NE(result.out.find("hwmon_temps_alarm{device=\"pci-0000:3e:00.0\",channel=\"temp1\",chip=\"nvme\","
                              "label=\"composite\"} 1\n"),
              std::string::npos)
        << DescribeArgs(args) << result.out;
  }
  // An explicit JSON format gives the same bytes as the default.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-p", base, "-f", "json"}, {"-p", base, "--format=json"}}) {
    EXPECT_EQ(RunDevicesProgram(args).out, kTwoDrives) << DescribeArgs(args);
  }
}

// Every channel key that the shipped Zabbix template reads (its
// JavaScript step, its JSONPaths and their filters) is a key of the JSON
// of a full tree: one with every attribute of the ABI, and one whose every
// attribute is not a number (named in "absent"). A key renamed on either
// side would leave the template's items empty.
TEST(DevicesProgram, EveryKeyTheZabbixTemplateReadsIsWritten) {
  // HWMON_TEMPS_SOURCE_DIR gives the source tree at build time, so the shipped template itself is
  // read.
  const std::string yaml =
      ReadFileForTest(std::string(HWMON_TEMPS_SOURCE_DIR) + "/examples/zabbix/hwmon-temps.yaml");
  // An empty read means the template was not found, and the test stops before collecting nothing.
  ASSERT_FALSE(yaml.empty());
  std::set<std::string> keys;
  std::set<std::string> absentKeys;
  // Only the first capture group of each match, the bare key, goes into the set.
  const auto collect = [&](const std::regex& pattern, std::set<std::string>& into, const std::string& text) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
      into.insert((*it)[1].str());
    }
  };
  std::size_t start = 0;
  while (start < yaml.size()) {
    // On a last line without a newline, find gives npos, and the min clamps it to the end.
    const std::size_t end = std::min(yaml.find('\n', start), yaml.size());
    const std::string line = yaml.substr(start, end - start);
    // Past the last line, start becomes size + 1, which ends the loop.
    start = end + 1;
    collect(std::regex("has\\(c, '([a-z_]+)'\\)"), keys, line);
    // Quoted names count as keys only on lines that list them in any(c, [...]); elsewhere quoted
    // words are ignored.
    if (line.find("any(c, [") != std::string::npos) collect(std::regex("'([a-z_]+)'"), keys, line);
    collect(std::regex("\\bc\\.([a-z_]+)"), keys, line);
    collect(std::regex("@\\.([a-z_]+)"), keys, line);
    // The pattern stops at the line's end with no dot allowed, so "$.absent.current" is left to
    // the next pattern.
    collect(std::regex("^ *- \\$\\.([a-z_]+)$"), keys, line);
    collect(std::regex("^ *- \\$\\.absent\\.([a-z_]+)$"), absentKeys, line);
  }
  // The template's own words, so that a parse that finds nothing fails.
  for (const char* known : {"device", "channel", "current", "critical_alarm", "absent", "fault"}) {
    // A count of 1 for each of these words shows that the patterns matched the template at all.
    EXPECT_EQ(keys.count(known), 1u) << known;
  }
  EXPECT_EQ(absentKeys.count("current"), 1u);

  TempTree tree;
  WriteEveryAttributeDevice(tree);
  const ProcessResult result = RunDevicesProgram({"-p", tree.Path("class/hwmon")});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // The last "absent" object belongs to the last channel. The search for "not_a_number" starts
  // there, so it checks the channel whose attributes are all not numbers.
  const std::size_t absent = result.out.rfind("\"absent\":{");
  ASSERT_NE(absent, std::string::npos) << result.out;
  for (const std::string& key : keys) {
    // A top-level key only has to appear somewhere in the output, followed by a colon.
    EXPECT_NE(result.out.find("\"" + key + "\":"), std::string::npos) << "the template reads " << key;
  }
  for (const std::string& key : absentKeys) {
    EXPECT_NE(result.out.find("\"" + key + "\":\"not_a_number\"", absent), std::string::npos)
        << "the template reads absent." << key;
  }
}

}  // namespace
