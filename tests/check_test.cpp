// The plugin's check: ranges, channel states, the text written for the
// engines, channel selection, whole outputs and the time limit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "check.h"
#include "testutil.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Range, ValidForms) {
  struct Case {
    std::string text;
    double start, end;
    bool inside;
    std::string written;  // AppendRange of the result
  };
  const Case cases[] = {
      {"10", 0, 10, false, "10"},
      {"10:", 10, kInf, false, "10:"},
      {"~:10", -kInf, 10, false, "~:10"},
      {"10:20", 10, 20, false, "10:20"},
      {"@10:20", 10, 20, true, "@10:20"},
      {"@10", 0, 10, true, "@10"},
      {"-5:-1.5", -5, -1.5, false, "-5:-1.5"},
      {"0:0", 0, 0, false, "0"},
      {"~:", -kInf, kInf, false, "~:"},
      {"+7.25", 0, 7.25, false, "7.25"},
      {"1e2:", 100, kInf, false, "100:"},
      {".5:1.", 0.5, 1, false, "0.5:1"},
      {"@~:-0.1", -kInf, -0.1, true, "@~:-0.1"},
      {"85.85", 0, 85.85, false, "85.85"},
  };
  for (const Case& c : cases) {
    const ParsedRange parsed = ParseRange(c.text);
    ASSERT_FALSE(parsed.error) << c.text << ": " << parsed.error.message;
    EXPECT_EQ(parsed.range.start, c.start) << c.text;
    EXPECT_EQ(parsed.range.end, c.end) << c.text;
    EXPECT_EQ(parsed.range.inside, c.inside) << c.text;
    std::string written;
    AppendRange(written, parsed.range);
    EXPECT_EQ(written, c.written) << c.text;
  }
}

TEST(Range, MalformedNamed) {
  const std::string cases[] = {
      "",     "@",     ":",      ":10",    "20:10", "~",     "10:~",  "abc",   "10:20:30",
      "1,5",  "0x10",  "inf",    "nan",    "1_0",   " 10",   "10 ",   "--1",   "1e",
      "e5",   "@@1",   "~10",    "10:-5",  ".",     "-",     "1e999", "10;20", "@:5",
  };
  for (const std::string& text : cases) {
    const ParsedRange parsed = ParseRange(text);
    EXPECT_EQ(parsed.error.message, "invalid range: " + text) << "[" << text << "]";
  }
}

TEST(Range, MalformedTextWrittenOnOneLine) {
  EXPECT_EQ(ParseRange("1\n|2").error.message, "invalid range: 1__2");
}

TEST(Range, Alerts) {
  struct Case {
    std::string range;
    double value;
    bool alerts;
  };
  const Case cases[] = {
      {"10", -0.5, true},  {"10", 0, false},     {"10", 10, false},    {"10", 10.01, true},
      {"10:", 9.99, true}, {"10:", 10, false},   {"10:", 1e300, false}, {"~:10", -1e300, false},
      {"~:10", 11, true},  {"10:20", 15, false}, {"10:20", 20.5, true}, {"@10:20", 10, true},
      {"@10:20", 20, true}, {"@10:20", 9.9, false}, {"@10:20", 21, false},
  };
  for (const Case& c : cases) {
    const ParsedRange parsed = ParseRange(c.range);
    ASSERT_FALSE(parsed.error) << c.range;
    EXPECT_EQ(RangeAlerts(parsed.range, c.value), c.alerts) << c.range << " against " << c.value;
  }
}

TEST(ChannelState, FromValuesAndLimits) {
  const double nan = std::nan("");
  struct Case {
    Temp temp;  // Current, High, Critical, Alarm
    std::string warning, critical;  // "" for none
    CheckState state;
    Reason reason;
  };
  const Case cases[] = {
      {{40, 80, 100, 0}, "", "", CheckState::kOk, Reason::kNone},
      {{79.999, 80, 100, 0}, "", "", CheckState::kOk, Reason::kNone},
      {{80, 80, 100, 0}, "", "", CheckState::kWarning, Reason::kHigh},
      {{100, 80, 100, 0}, "", "", CheckState::kCritical, Reason::kCritical},
      {{40, 80, 100, 0.001}, "", "", CheckState::kCritical, Reason::kAlarm},
      {{120, 0, 0, 0}, "", "", CheckState::kOk, Reason::kNone},        // no limits at all
      {{-20, -30, 0, 0}, "", "", CheckState::kWarning, Reason::kHigh}, // negative High counts
      {{90, 0, 85, 0}, "", "", CheckState::kCritical, Reason::kCritical},
      {{nan, 80, 100, 0}, "", "", CheckState::kUnknown, Reason::kNoReading},
      {{kInf, 80, 100, 0}, "", "", CheckState::kUnknown, Reason::kNoReading},
      {{90, kInf, nan, 0}, "", "", CheckState::kOk, Reason::kNone},
      {{40, 80, 100, nan}, "", "", CheckState::kCritical, Reason::kAlarm},
      // A range replaces the limit of its level only.
      {{85, 80, 100, 0}, "90", "", CheckState::kOk, Reason::kNone},
      {{95, 80, 100, 0}, "90", "", CheckState::kWarning, Reason::kWarningRange},
      {{100, 80, 100, 0}, "90", "", CheckState::kCritical, Reason::kCritical},
      {{85, 80, 100, 0}, "", "~:84", CheckState::kCritical, Reason::kCriticalRange},
      {{82, 80, 100, 0}, "", "~:84", CheckState::kWarning, Reason::kHigh},
      // With -c the alarm flag no longer counts; -w leaves it.
      {{40, 80, 100, 1}, "", "~:84", CheckState::kOk, Reason::kNone},
      {{40, 80, 100, 1}, "50", "", CheckState::kCritical, Reason::kAlarm},
      {{15, 0, 0, 0}, "@10:20", "@12:14", CheckState::kWarning, Reason::kWarningRange},
      {{13, 0, 0, 0}, "@10:20", "@12:14", CheckState::kCritical, Reason::kCriticalRange},
      {{nan, 0, 0, 0}, "10", "20", CheckState::kUnknown, Reason::kNoReading},
  };
  for (const Case& c : cases) {
    Thresholds thresholds;
    if (!c.warning.empty()) {
      thresholds.hasWarning = true;
      thresholds.warning = ParseRange(c.warning).range;
    }
    if (!c.critical.empty()) {
      thresholds.hasCritical = true;
      thresholds.critical = ParseRange(c.critical).range;
    }
    const ChannelState got = EvaluateChannel(c.temp, thresholds);
    const std::string what = "Current " + std::to_string(c.temp.Current) + " High " +
                             std::to_string(c.temp.High) + " Critical " + std::to_string(c.temp.Critical) +
                             " Alarm " + std::to_string(c.temp.Alarm) + " -w [" + c.warning + "] -c [" +
                             c.critical + "]";
    EXPECT_EQ(StateName(got.state), StateName(c.state)) << what;
    EXPECT_EQ(static_cast<int>(got.reason), static_cast<int>(c.reason)) << what;
  }
}

TEST(ChannelState, WorstOver) {
  EXPECT_EQ(WorseState(CheckState::kOk, CheckState::kUnknown), CheckState::kUnknown);
  EXPECT_EQ(WorseState(CheckState::kUnknown, CheckState::kWarning), CheckState::kWarning);
  EXPECT_EQ(WorseState(CheckState::kCritical, CheckState::kWarning), CheckState::kCritical);
  EXPECT_EQ(WorseState(CheckState::kCritical, CheckState::kUnknown), CheckState::kCritical);
}

TEST(PluginText, ControlBarQuoteAndInvalidUtf8) {
  struct Case {
    std::string text;
    char quote;
    std::string written;
  };
  const Case cases[] = {
      {"core_0", 0, "core_0"},
      {"a|b", 0, "a_b"},
      {std::string("a\0b", 3), 0, "a_b"},
      {"tab\there\nnl\r\x1f\x7f", 0, "tab_here_nl___"},
      {"it's", 0, "it's"},
      {"it's", '\'', "it''s"},
      {"''", '\'', "''''"},
      {"a = b \"c\"", '\'', "a = b \"c\""},
      {"\xc3\xa9t\xc3\xa9", 0, "\xc3\xa9t\xc3\xa9"},          // valid UTF-8 kept
      {"\xe2\x80\xa8", 0, "\xe2\x80\xa8"},                   // U+2028 is no control here
      {"\xc2\x85", 0, "\xc2\x85"},                           // nor is U+0085
      {"a\xffz", 0, "a\xef\xbf\xbdz"},                       // invalid byte
      {"\xc3(", 0, "\xef\xbf\xbd("},                         // cut short
      {"\xe0\x80\xaf", 0, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
      {"\xed\xa0\x80", 0, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
  };
  for (const Case& c : cases) {
    std::string out;
    AppendPluginText(out, c.text, c.quote);
    EXPECT_EQ(out, c.written) << "[" << c.text << "] quote " << static_cast<int>(c.quote);
  }
}

TEST(Selection, IncludeExcludeOnChipSlashLabel) {
  struct Case {
    std::vector<std::string> include, exclude;
    std::string name;
    bool selected;
  };
  const Case cases[] = {
      {{}, {}, "acpitz/temp1", true},
      {{}, {"acpitz/*"}, "acpitz/temp1", false},
      {{}, {"acpitz/*"}, "coretemp/core_0", true},
      {{"coretemp/*"}, {}, "coretemp/core_0", true},
      {{"coretemp/*"}, {}, "nvme/composite", false},
      {{"coretemp/*", "nvme/composite"}, {}, "nvme/composite", true},
      {{"coretemp/*"}, {"coretemp/core_1"}, "coretemp/core_1", false},  // exclusion wins
      {{"*"}, {}, "coretemp/core_0", false},                            // "*" stops at "/"
      {{"*/*"}, {}, "coretemp/core_0", true},
      {{"core*/core_?"}, {}, "coretemp/core_7", true},
      {{"nvme/sensor_[12]"}, {}, "nvme/sensor_3", false},
      {{"nct6798/auxtin0_\"vrm\\\\mos\""}, {}, "nct6798/auxtin0_\"vrm\\mos\"", true},
      {{"Coretemp/*"}, {}, "coretemp/core_0", false},                   // case counts
  };
  for (const Case& c : cases) {
    const Selection got = SelectChannel(c.include, c.exclude, c.name);
    EXPECT_FALSE(got.error) << c.name << ": " << got.error.message;
    EXPECT_EQ(got.selected, c.selected) << c.name;
  }
}

TEST(Selection, MalformedPatternNamed) {
  const Selection got = SelectChannel({}, {"acpitz/[t"}, "acpitz/temp1");
  EXPECT_EQ(got.error.message, "syntax error in pattern: acpitz/[t");
  // An include pattern is read only once no exclude pattern has taken the
  // channel.
  EXPECT_EQ(SelectChannel({"acpitz/[t"}, {}, "acpitz/temp1").error.message,
            "syntax error in pattern: acpitz/[t");
  const Selection excluded = SelectChannel({"acpitz/[t"}, {"acpitz/*"}, "acpitz/temp1");
  EXPECT_FALSE(excluded.error);
  EXPECT_FALSE(excluded.selected);
}

// A report as the scan makes it: chip, label, Current, High, Critical, Alarm.
SensorReport reportOf(std::initializer_list<std::tuple<std::string, std::string, Temp>> channels) {
  SensorReport report;
  for (const auto& [chip, label, temp] : channels) report[chip][label] = temp;
  return report;
}

TEST(CheckReport, Outputs) {
  CheckSettings defaults;
  CheckSettings verbose;
  verbose.verbose = true;
  CheckSettings ranges;
  ranges.thresholds.hasWarning = true;
  ranges.thresholds.warning = ParseRange("~:50").range;
  ranges.thresholds.hasCritical = true;
  ranges.thresholds.critical = ParseRange("@-273.15:0").range;
  CheckSettings none;
  none.path = "/x\n|y";
  CheckSettings noneOk = none;
  noneOk.noChannels = NoChannels::kOk;
  CheckSettings excluded;
  excluded.exclude = {"b/*"};

  const SensorReport cool = reportOf({{"a", "t1", {30, 80, 100, 0}}, {"a", "t2", {31.5, 0, 0, 0}}});
  const SensorReport mixed = reportOf({{"a", "t1", {85, 80, 100, 0}},
                                       {"b", "t1", {40, 80, 100, 0.001}},
                                       {"c", "t1", {std::nan(""), 80, 100, 0}},
                                       {"d", "t1", {81, 80, 0, 0}}});
  const SensorReport odd = reportOf({{"chip's x", "a|b\x01", {1e-7, 0, 1e21, 0}}});

  struct Case {
    std::string what;
    const SensorReport* report;
    const CheckSettings* settings;
    CheckState state;
    std::string text;
  };
  const Case cases[] = {
      {"all cool", &cool, &defaults, CheckState::kOk,
       "HWMON_TEMPS OK - 2 channels checked, hottest a/t2 31.5 | 'a/t1'=30;80;100 'a/t2'=31.5;;\n"},
      {"verbose", &cool, &verbose, CheckState::kOk,
       "HWMON_TEMPS OK - 2 channels checked, hottest a/t2 31.5 | 'a/t1'=30;80;100 'a/t2'=31.5;;\n"
       "a/t1 30 OK\na/t2 31.5 OK\n"},
      {"worst first", &mixed, &defaults, CheckState::kCritical,
       "HWMON_TEMPS CRITICAL - 4 channels checked: b/t1 40 CRITICAL (alarm), a/t1 85 WARNING (High 80), "
       "d/t1 81 WARNING (High 80), c/t1 U UNKNOWN (no reading) | 'a/t1'=85;80;100 'b/t1'=40;80;100 "
       "'c/t1'=U;80;100 'd/t1'=81;80;\n"},
      {"excluded", &mixed, &excluded, CheckState::kWarning,
       "HWMON_TEMPS WARNING - 3 channels checked: a/t1 85 WARNING (High 80), d/t1 81 WARNING (High 80), "
       "c/t1 U UNKNOWN (no reading) | 'a/t1'=85;80;100 'c/t1'=U;80;100 'd/t1'=81;80;\n"},
      {"ranges", &cool, &ranges, CheckState::kOk,
       "HWMON_TEMPS OK - 2 channels checked, hottest a/t2 31.5 | 'a/t1'=30;~:50;@-273.15:0 "
       "'a/t2'=31.5;~:50;@-273.15:0\n"},
      {"odd names and numbers", &odd, &defaults, CheckState::kOk,
       "HWMON_TEMPS OK - 1 channel checked, hottest chip's x/a_b_ 1e-7 | 'chip''s x/a_b_'=1e-7;;1e+21\n"},
      {"no channel", nullptr, &none, CheckState::kUnknown,
       "HWMON_TEMPS UNKNOWN - no temperature channel checked under /x__y\n"},
      {"no channel, ok", nullptr, &noneOk, CheckState::kOk,
       "HWMON_TEMPS OK - no temperature channel checked under /x__y\n"},
  };
  const SensorReport empty;
  for (const Case& c : cases) {
    const CheckOutput got = CheckReport(c.report ? *c.report : empty, *c.settings);
    EXPECT_EQ(StateName(got.state), StateName(c.state)) << c.what;
    EXPECT_EQ(got.text, c.text) << c.what;
  }
}

TEST(CheckReport, MalformedPatternIsUnknown) {
  CheckSettings settings;
  settings.include = {"a/[b"};
  const CheckOutput got = CheckReport(reportOf({{"a", "t1", {30, 80, 100, 0}}}), settings);
  EXPECT_EQ(got.state, CheckState::kUnknown);
  EXPECT_EQ(got.text, "HWMON_TEMPS UNKNOWN - syntax error in pattern: a/[b\n");
}

TEST(CheckReport, SameChannelsAsTheTool) {
  // The plugin checks exactly the channels of the scan, under the same
  // chip names and labels as the document.
  const ScanResult scan = GetSensorTempratures(HWMON_TEMPS_SOURCE_DIR "/examples/hwmon");
  ASSERT_FALSE(scan.error);
  const CheckOutput got = CheckReport(scan.report, CheckSettings{});
  EXPECT_EQ(got.text,
            "HWMON_TEMPS CRITICAL - 10 channels checked: nct6798/cputin 92.5 CRITICAL (alarm) | "
            "'acpitz/temp1'=27.8;;119 'coretemp/core_0'=43;80;100 'coretemp/core_1'=47;80;100 "
            "'coretemp/package_id_0'=45;80;100 'nct6798/auxtin0_\"vrm\\mos\"'=51;; "
            "'nct6798/cputin'=92.5;90; 'nct6798/systin'=36;80; 'nvme/composite'=38.85;81.85;84.85 "
            "'nvme/sensor_1'=41.85;; 'nvme/sensor_2'=57.85;;\n");
}

TEST(Timeout, WritesUnknownAndExits3) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    ArmTimeout(1, 1);
    // Stuck, as in a read that never returns.
    for (;;) ::pause();
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(out, "HWMON_TEMPS UNKNOWN - timed out after 1 second\n");
}

}  // namespace
