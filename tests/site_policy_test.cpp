// The site policy: what its parser refuses (the file and line in every
// message), the order in which overlapping rules apply, and whole runs of
// both programs on a tree built as sysfs is, with the default path and
// --policy as the product uses them, and every kind of bad file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_command.h"
#include "devices_command.h"
#include "site_policy.h"
#include "testutil.h"

namespace {

// ---------------------------------------------------------------- parsing

TEST(SitePolicyParse, BadLinesNameFileAndLine) {
  // Each row holds a policy text and the exact message ParsePolicy gives when the file name is
  // "p".
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"high 70\n", "p:1: high before any match line: a rule begins with match"},
      {"match jc42/*\nhihg 70\n",
       "p:2: unknown key 'hihg' (match, high, critical, emergency, low, low_critical, label, ignore)"},
      {"match\n", "p:1: match needs one or more patterns"},
      {"match jc42/[temp\n", "p:1: match: syntax error in pattern ([ without its ]): jc42/[temp"},
      {"match a/*\nhigh seventy\n", "p:2: high: not a number of degrees Celsius nor distrust: seventy"},
      {"match a/*\nlow_critical inf\n", "p:2: low_critical: not a number of degrees Celsius nor distrust: inf"},
      {"match a/*\ncritical nan\n", "p:2: critical: not a number of degrees Celsius nor distrust: nan"},
      {"match a/*\nhigh 1e999\n", "p:2: high: not a number of degrees Celsius nor distrust: 1e999"},
      {"match a/*\nhigh\n", "p:2: high takes one value: degrees Celsius or distrust"},
      {"match a/*\nhigh 70 80\n", "p:2: high takes one value: degrees Celsius or distrust"},
      {"match a/*\n# c\n\nhigh 70\nhigh 71\n", "p:5: high given twice in the rule of line 1 (first on line 4)"},
      {"match a/*\nignore now\n", "p:2: ignore takes no value"},
      {"match a/*\nlabel\n", "p:2: label needs a text"},
      {"match a/*\nlabel # only a comment\n", "p:2: label needs a text"},
      {"match a/*\nlabel \"open\n", "p:2: label: the quoted text has no closing \""},
      {"match a/*\nlabel \"a\" b\n", "p:2: label: text after the quoted label"},
      {std::string("match a/*\nhigh 7\0\n", 18), "p:2: a byte 0 (not a text file?)"},
  };
  for (const Case& c : cases) {
    const ParsedPolicy parsed = ParsePolicy(c.text, "p");
    EXPECT_EQ(parsed.error.message, c.error) << "text: " << c.text;
    // A failed parse keeps no rules, not even the rules before the bad line.
    EXPECT_TRUE(parsed.policy.rules.empty()) << "text: " << c.text;
  }
}

TEST(SitePolicyParse, RulesSettingsCommentsAndLabels) {
  // Mixes CRLF and LF line ends, space and tab indents, and comments after patterns and values. It
  // also holds a pattern with a backslash-escaped space and a quoted label that contains # and
  // escaped quotes.
  const ParsedPolicy parsed = ParsePolicy(
      "# the site's word\r\n"
      "match jc42@*/temp1 tmp451/*   # two patterns\r\n"
      "  high 70.5\r\n"
      "  critical distrust\n"
      "\tlow -5\n"
      "  label Inlet air # the board's front\n"
      "match nct6798/auxtin\\ 0 lm90/*@temp2\n"
      "  ignore\n"
      "  label \"#1 \\\"hot\\\" \"\n",
      "p");
  ASSERT_FALSE(parsed.error) << parsed.error.message;
  ASSERT_EQ(parsed.policy.rules.size(), 2u);
  const PolicyRule& first = parsed.policy.rules[0];
  EXPECT_EQ(first.line, 2u);
  EXPECT_EQ(first.patterns, (std::vector<std::string>{"jc42@*/temp1", "tmp451/*"}));
  // limits are indexed high, critical, emergency, low, as these asserts show. Emergency, never set
  // here, stays kNone.
  EXPECT_EQ(first.limits[0].action, LimitAction::kSet);
  EXPECT_EQ(first.limits[0].value, 70.5);
  EXPECT_EQ(first.limits[0].line, 3u);
  EXPECT_EQ(first.limits[1].action, LimitAction::kDistrust);
  EXPECT_EQ(first.limits[2].action, LimitAction::kNone);
  EXPECT_EQ(first.limits[3].value, -5);
  // The unquoted label ends before its trailing comment and the spaces in front of it.
  EXPECT_EQ(first.label, "Inlet air");
  EXPECT_FALSE(first.ignore);
  const PolicyRule& second = parsed.policy.rules[1];
  EXPECT_EQ(second.patterns, (std::vector<std::string>{"nct6798/auxtin\\ 0", "lm90/*@temp2"}));
  EXPECT_TRUE(second.ignore);
  EXPECT_EQ(second.ignoreLine, 8u);
  // Inside quotes, # is text, \" becomes ", and the trailing space is kept.
  EXPECT_EQ(second.label, "#1 \"hot\" ");
}

// ---------------------------------------------------------------- applying

Reading value(double x) { return Reading{x, Absence::kNone}; }

// Builds a channel whose current, high and critical readings are present and whose alarm reads 0.
DeviceChannel channel(std::string key, std::string label, double current, double high, double critical) {
  DeviceChannel c;
  c.key = std::move(key);
  c.label = std::move(label);
  c.current = value(current);
  c.high = value(high);
  c.critical = value(critical);
  c.alarm = value(0);
  return c;
}

// jc42's temp1 at 45 is above its own High of 40. lm90 has temp1 and temp2, both with High 70 and
// Critical 85.
std::vector<Device> twoChips() {
  return {{"i2c-0-0018", "jc42", "hwmon1", {channel("temp1", "temp1", 45, 40, 95)}},
          {"i2c-0-004c", "lm90", "hwmon2",
           {channel("temp1", "temp1", 35, 70, 85), channel("temp2", "temp2", 0, 70, 85)}}};
}

// A parse error fails the test without stopping it; the returned policy is whatever the parse
// produced.
SitePolicy policyOf(const std::string& text) {
  ParsedPolicy parsed = ParsePolicy(text, "p");
  EXPECT_FALSE(parsed.error) << parsed.error.message;
  return parsed.policy;
}

// Every rule that matches applies in file order: a later setting replaces
// an earlier one, limit by limit and for the label; an ignore anywhere is
// final; rules match the scan's names, never a label a rule gave.
TEST(SitePolicyApply, OverlappingRulesInFileOrder) {
  struct Case {
    std::string policy;
    std::string expect;  // ExplainPolicy's text
  };
  const Case cases[] = {
      {"match jc42/*\nhigh 60\nmatch *@i2c-0-0018/temp1\nhigh 70\n",
       "policy p: 2 rules\n"
       "jc42@i2c-0-0018/temp1 (temp1): rules of lines 1, 3\n  high 70 (site, line 4; the chip's 40)\n"
       "  critical 95 (chip)\n"},
      {"match jc42/*\nhigh 70\nmatch jc42/*\nhigh distrust\nmatch jc42/*\ncritical 99\n",
       "policy p: 3 rules\n"
       "jc42@i2c-0-0018/temp1 (temp1): rules of lines 1, 3, 5\n  high none (distrusted, line 4; the chip's 40)\n"
       "  critical 99 (site, line 6; the chip's 95)\n"},
      {"match jc42/*\nlabel a\nmatch jc42/*\nlabel b\nmatch jc42/b\nhigh 1\n",
       "policy p: 3 rules\n"
       "jc42@i2c-0-0018/temp1 (b): rules of lines 1, 3\n  high 40 (chip)\n  critical 95 (chip)\n"
       "  label b (site, line 4; the chip's temp1)\n"},
      {"match jc42/*\nignore\nhigh 70\nmatch jc42/*\nlabel kept\n",
       "policy p: 2 rules\njc42@i2c-0-0018/temp1 (temp1): ignored (line 2)\n"},
  };
  for (const Case& c : cases) {
    // Only the jc42 device is passed, so each expected text covers one channel.
    std::vector<Device> devices = {twoChips()[0]};
    const AppliedPolicy applied = ApplyPolicy(policyOf(c.policy), devices);
    EXPECT_EQ(ExplainPolicy(devices, applied), c.expect) << "policy:\n" << c.policy;
  }
}

TEST(SitePolicyApply, EffectiveLimitsIgnoredChannelsAndSetAsideAlarms) {
  std::vector<Device> devices = twoChips();
  devices[0].channels[0].alarm = value(1);  // raised by the chip's own High of 40
  devices[0].channels[0].highAlarm = value(1);
  devices[1].channels[0].criticalAlarm = value(0);
  const AppliedPolicy applied = ApplyPolicy(
      policyOf("match jc42/*\nhigh 70\nmatch lm90/*@temp2\nignore\nmatch lm90/temp1\ncritical distrust\n"), devices);
  ASSERT_EQ(devices.size(), 2u);
  // An ignored channel is removed from its device, not just flagged; applied.ignored keeps its
  // name and the line of its ignore.
  ASSERT_EQ(devices[1].channels.size(), 1u);
  EXPECT_EQ(devices[1].channels[0].key, "temp1");
  ASSERT_EQ(applied.ignored.size(), 1u);
  EXPECT_EQ(applied.ignored[0].channel, "temp2");
  EXPECT_EQ(applied.ignored[0].line, 4u);

  const DeviceChannel& dimm = devices[0].channels[0];
  EXPECT_EQ(dimm.high.value, 70);
  EXPECT_TRUE(dimm.high.present());
  EXPECT_FALSE(dimm.alarm.exists());      // the chip's alarm follows the chip's High
  EXPECT_FALSE(dimm.highAlarm.exists());
  EXPECT_EQ(dimm.critical.value, 95);     // untouched
  // applied.channels is indexed [device][channel] like devices. It keeps the chip's own value for
  // the reports.
  EXPECT_EQ(applied.channels[0][0].limits[0].source, LimitSource::kSite);
  EXPECT_EQ(applied.channels[0][0].limits[0].chip.value, 40);

  const DeviceChannel& local = devices[1].channels[0];
  // Distrusting critical makes the limit and its alarm absent, while high stays the chip's 70.
  EXPECT_FALSE(local.critical.exists());
  EXPECT_FALSE(local.criticalAlarm.exists());
  EXPECT_EQ(local.high.value, 70);
  EXPECT_EQ(applied.channels[1][0].limits[1].source, LimitSource::kDistrusted);

  // A device whose every channel is ignored leaves the outputs too.
  std::vector<Device> again = twoChips();
  (void)ApplyPolicy(policyOf("match lm90/*\nignore\n"), again);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].chip, "jc42");
}

TEST(SitePolicyApply, NoPolicyChangesNothing) {
  std::vector<Device> devices = twoChips();
  // An empty SitePolicy is inactive and leaves readings and channel counts as scanned.
  const AppliedPolicy applied = ApplyPolicy(SitePolicy{}, devices);
  EXPECT_FALSE(applied.active());
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].channels[0].high.value, 40);
  EXPECT_EQ(devices[1].channels.size(), 2u);
}

// ---------------------------------------------------------------- whole runs

// The host of the site file in the manual page: a DIMM's sensor whose
// firmware set its High to 40, a tmp451 whose Critical reads 21 with its
// alarm up, an lm90 whose remote diode is not connected (fault), and a
// channel the site calls "inlet".
struct SiteHost {
  TempTree tree;
  // The hwmon class directory the programs are given with -p.
  std::string base;
  std::string policy;

  SiteHost() {
    const std::string bus = "pci0000:00/0000:00:1f.3/i2c-0/";
    // Each row holds channel, label, input, high, critical and alarm in millidegrees, as the
    // outputs' 45, 40 and 95 show.
    WriteSysfsDevice(tree, 1, {bus + "0-0018", "jc42", {{"temp1", "", "45000", "40000", "95000", "1"}}});
    WriteSysfsDevice(tree, 2, {bus + "0-004c", "tmp451", {{"temp1", "", "30000", "85000", "21000", ""}}});
    // The tmp451's critical alarm is its own file, which distrusting critical must also set aside.
    tree.File("devices/" + bus + "0-004c/hwmon/hwmon2/temp1_crit_alarm", "1\n");
    WriteSysfsDevice(tree, 3, {bus + "0-004d", "lm90",
                               {{"temp1", "", "35000", "70000", "85000", ""},
                                {"temp2", "", "0", "70000", "85000", ""}}});
    // Makes lm90/temp2 UNKNOWN when no policy ignores it.
    tree.File("devices/" + bus + "0-004d/hwmon/hwmon3/temp2_fault", "1\n");
    base = tree.Path("class/hwmon");
    policy = tree.Path("policy");
    tree.File("policy",
              "# the site's word for this host\n"
              "match jc42/*\n"
              "  high 70\n"
              "match tmp451/temp1\n"
              "  critical distrust\n"
              "match lm90/temp2\n"
              "  ignore\n"
              "match lm90/temp1\n"
              "  label inlet\n");
  }
};

// Runs the check's entry point in this process with argv[0] prepended. defaultPolicy is the
// default path RunCheckWith is given.
Outcome check(std::vector<std::string> args, std::string_view defaultPolicy = "") {
  args.insert(args.begin(), "check_hwmon_temps");
  return RunInProcess(std::move(args), [defaultPolicy](int argc, char** argv, int out, int err) {
    return RunCheckWith(argc, argv, out, err, defaultPolicy);
  });
}

// The same harness for the device program's entry point.
Outcome devices(std::vector<std::string> args, std::string_view defaultPolicy = "") {
  args.insert(args.begin(), "hwmon-temps-devices");
  return RunInProcess(std::move(args), [defaultPolicy](int argc, char** argv, int out, int err) {
    return RunDevicesWith(argc, argv, out, err, defaultPolicy);
  });
}

TEST(SitePolicyRun, CheckBeforeAndAfter) {
  const SiteHost host;
  // With --policy '' no file is read, so this is the chip-only view. Status 2 comes from tmp451's
  // reading of 30 against a Critical of 21, the WARNING from jc42's 45 over its High of 40, and
  // the UNKNOWN from the fault.
  const Outcome before = check({"-v", "-p", host.base, "--policy", ""});
  EXPECT_EQ(before.status, 2) << before.out;
  EXPECT_EQ(before.out,
            "HWMON_TEMPS CRITICAL - 4 channels checked, 1 CRITICAL, 1 WARNING, 1 UNKNOWN: tmp451/temp1 30 "
            "CRITICAL (Critical 21), jc42/temp1 45 WARNING (High 40), lm90/temp2 U UNKNOWN (sensor fault) | "
            "'jc42/temp1'=45;@40:;@95: 'tmp451/temp1'=30;@85:;@21: 'lm90/temp1'=35;@70:;@85: 'lm90/temp2'=U;@70:;@85:\n"
            "jc42/temp1 45 WARNING (High 40)\ntmp451/temp1 30 CRITICAL (Critical 21)\nlm90/temp1 35 OK\n"
            "lm90/temp2 U UNKNOWN (sensor fault)\n");
  // With the file, jc42's high 70 clears the warning, and the distrusted critical empties tmp451's
  // crit field. temp2 is gone, leaving 3 channels, and lm90/temp1 is named by its label.
  const Outcome after = check({"-v", "-p", host.base, "--policy", host.policy});
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_EQ(after.out,
            "HWMON_TEMPS OK - 3 channels checked, hottest jc42/temp1 45 | 'jc42/temp1'=45;@70:;@95: "
            "'tmp451/temp1'=30;@85:; 'lm90/inlet'=35;@70:;@85:\n"
            "jc42/temp1 45 OK\ntmp451/temp1 30 OK\nlm90/inlet 35 OK\n");
  // -w and -c replace the file's limits as they replace the chip's.
  const Outcome ranges = check({"-p", host.base, "--policy", host.policy, "-w", "40"});
  // -w 40 brings jc42's 45 back to a warning, so the status is 1.
  EXPECT_EQ(ranges.status, 1) << ranges.out;
}

TEST(SitePolicyRun, DefaultPathAndPolicyOption) {
  const SiteHost host;
  // The default file is read where it exists, a missing one is no error,
  // --policy '' reads none and --policy FILE wins over the default.
  EXPECT_EQ(check({"-p", host.base}, host.policy).status, 0);
  EXPECT_EQ(check({"-p", host.base}, host.tree.Path("none")).status, 2);
  EXPECT_EQ(check({"-p", host.base, "--policy="}, host.policy).status, 2);
  host.tree.File("other", "match tmp451/*\ncritical 99\n");
  // "other" fixes only tmp451, leaving jc42's warning and lm90's fault, which gives status 1.
  EXPECT_EQ(check({"-p", host.base, "--policy", host.tree.Path("other")}, host.policy).status, 1);
  EXPECT_EQ(devices({"-p", host.base}, host.tree.Path("none")).status, 0);
  // Unlike a missing default, a missing file named by --policy is an error: UNKNOWN with status 3.
  const Outcome named = check({"-p", host.base, "--policy", host.tree.Path("none")});
  EXPECT_EQ(named.out, "HWMON_TEMPS UNKNOWN - policy " + host.tree.Path("none") +
                           ": cannot be read: No such file or directory\n");
  EXPECT_EQ(named.status, 3);
}

TEST(SitePolicyRun, OutputsCarryEffectiveAndChipLimits) {
  const SiteHost host;
  const Outcome json = devices({"-p", host.base, "--policy", host.policy});
  ASSERT_EQ(json.status, 0) << json.err;
  // jc42's high is the site's 70 and its alarm null, since the chip's alarm followed the chip's
  // High of 40.
  EXPECT_NE(json.out.find("\"chip\":\"jc42\",\"hwmon\":\"hwmon1\",\"channel\":\"temp1\",\"label\":\"temp1\","
                          "\"current\":45,\"high\":70,\"critical\":95,\"alarm\":null,"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"absent\":{\"alarm\":\"distrusted\"},\"policy\":{\"rules\":[2],\"limits\":{\"high\":"
                          "{\"source\":\"site\",\"rule_line\":3,\"chip\":40},\"critical\":{\"source\":\"chip\"}}}"),
            std::string::npos)
      << json.out;
  // tmp451's critical and both its alarms are null after the distrust.
  EXPECT_NE(json.out.find("\"critical\":null,\"alarm\":null,\"critical_alarm\":null,"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"label\":\"inlet\""), std::string::npos) << json.out;
  // lm90/temp1 carries the site label, with chip_label keeping the scanned name.
  EXPECT_NE(json.out.find("\"chip_label\":\"temp1\""), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find("\"channel\":\"temp2\""), std::string::npos) << json.out;

  const Outcome text = devices({"-p", host.base, "--policy", host.policy, "-f", "prometheus"});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const std::string& series : {
           // The device label comes from the bus path: "pci0000:00/0000:00:1f.3/i2c-0/0-0018"
           // becomes "pci-0000:00:1f.3-i2c-0x18".
           std::string("hwmon_temps_celsius{device=\"pci-0000:00:1f.3-i2c-0x18\",channel=\"temp1\",chip=\"jc42\",label=\"temp1\","
                       "kind=\"high\"} 70\n"),
           std::string("hwmon_temps_limit_source{device=\"pci-0000:00:1f.3-i2c-0x18\",channel=\"temp1\",chip=\"jc42\","
                       "label=\"temp1\",kind=\"high\",source=\"site\",rule_line=\"3\"} 1\n"),
           std::string("hwmon_temps_chip_limit_celsius{device=\"pci-0000:00:1f.3-i2c-0x18\",channel=\"temp1\",chip=\"jc42\","
                       "label=\"temp1\",kind=\"high\"} 40\n"),
           std::string("hwmon_temps_limit_source{device=\"pci-0000:00:1f.3-i2c-0x4c\",channel=\"temp1\",chip=\"tmp451\","
                       "label=\"temp1\",kind=\"critical\",source=\"distrusted\",rule_line=\"5\"} 1\n"),
           std::string("hwmon_temps_chip_label_info{device=\"pci-0000:00:1f.3-i2c-0x4d\",channel=\"temp1\",chip=\"lm90\","
                       "label=\"inlet\",chip_label=\"temp1\"} 1\n"),
       }) {
    EXPECT_NE(text.out.find(series), std::string::npos) << series << "in:\n" << text.out;
  }
  // The distrusted limit and its alarm leave the series the rules read.
  for (const char* family : {"hwmon_temps_celsius{", "hwmon_temps_limit_alarm{"}) {
    EXPECT_EQ(text.out.find(std::string(family) + "device=\"pci-0000:00:1f.3-i2c-0x4c\",channel=\"temp1\","
                            "chip=\"tmp451\",label=\"temp1\",kind=\"critical\"}"),
              std::string::npos)
        << family << " in:\n" << text.out;
  }
  // The ignored temp2 appears in no series.
  EXPECT_EQ(text.out.find("channel=\"temp2\""), std::string::npos) << text.out;
}

// Each kind of bad file: the check is UNKNOWN with the file and line, the
// device program says it on standard error, exits 1 and writes nothing.
TEST(SitePolicyRun, BadFilesAreLoudAndHarmless) {
  const SiteHost host;
  host.tree.File("unknown-key", "match jc42/*\nhigh 70\nhihg 80\n");
  host.tree.File("bad-pattern", "match jc42/[temp\n");
  host.tree.File("bad-number", "match jc42/*\nhigh 7O\n");
  // A directory exists but is not a file, so it gets its own message.
  host.tree.Dir("a-directory");
  struct Case {
    std::string file, suffix;  // after the file's path
  };
  const Case cases[] = {
      {"unknown-key",
       ":3: unknown key 'hihg' (match, high, critical, emergency, low, low_critical, label, ignore)"},
      {"bad-pattern", ":1: match: syntax error in pattern ([ without its ]): jc42/[temp"},
      {"bad-number", ":2: high: not a number of degrees Celsius nor distrust: 7O"},
      {"a-directory", ": is a directory, not a policy file"},
      {"missing", ": cannot be read: No such file or directory"},
  };
  for (const Case& c : cases) {
    const std::string path = host.tree.Path(c.file);
    const std::string message = "policy " + path + c.suffix;
    const Outcome plugin = check({"-p", host.base, "--policy", path});
    EXPECT_EQ(plugin.status, 3) << c.file;
    EXPECT_EQ(plugin.out, "HWMON_TEMPS UNKNOWN - " + message + "\n") << c.file;
    for (const char* format : {"json", "prometheus"}) {
      // Both formats must fail before writing anything to standard output.
      const Outcome listed = devices({"-p", host.base, "-f", format, "--policy", path});
      EXPECT_EQ(listed.status, 1) << c.file;
      EXPECT_EQ(listed.out, "") << c.file;
      EXPECT_EQ(listed.err, "hwmon-temps-devices: " + message + "\n") << c.file;
    }
    // A bad default file is as loud as a named one.
    EXPECT_EQ(check({"-p", host.base}, path).status, c.file == "missing" ? 2 : 3) << c.file;
  }
}

}  // namespace
