// The plugin's check: ranges, channel states, the text written for the
// engines, channel selection, whole outputs and the time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "channel_names.h"
#include "channel_state.h"
#include "check.h"
#include "check_command.h"
#include "number.h"
#include "pattern.h"
#include "range.h"
#include "text.h"
#include "testutil.h"

namespace {

// An infinite bound stands for "~" at the start of a range, or for an empty end as in "10:".
constexpr double kInf = std::numeric_limits<double>::infinity();

// NaN marks an attribute as absent when passed to labelled, channelOf or channelWith.
double no() { return std::nan(""); }

// A bare N means 0:N, "N:" has no end, "~" has no start, and a leading "@" sets inside. written is
// the canonical text, with no exponent and no redundant sign or bound: "0:0" becomes "0", "+7.25"
// becomes "7.25", "1e2:" becomes "100:" and "@-1e-7:" becomes "@-0.0000001:".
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
      {"1e21", 0, 1e21, false, "1000000000000000000000"},
      {"@-1e-7:", -1e-7, kInf, true, "@-0.0000001:"},
      {".5:1.", 0.5, 1, false, "0.5:1"},
      {"@~:-0.1", -kInf, -0.1, true, "@~:-0.1"},
      {"85.85", 0, 85.85, false, "85.85"},
  };
  for (const Case& c : cases) {
    const ParsedRange parsed = ParseRange(c.text);
    // ASSERT ends the test at the first refused text, since the fields checked below mean nothing
    // for a failed parse.
    ASSERT_FALSE(parsed.error) << c.text << ": " << parsed.error.message;
    EXPECT_EQ(parsed.range.start, c.start) << c.text;
    EXPECT_EQ(parsed.range.end, c.end) << c.text;
    EXPECT_EQ(parsed.range.inside, c.inside) << c.text;
    std::string written;
    AppendRange(written, parsed.range);
    EXPECT_EQ(written, c.written) << c.text;
  }
}

// Every text must be refused with a message that quotes it unchanged. The list holds forms a
// looser number reader would accept, such as hex, inf, nan, surrounding spaces, an underscore
// between digits and 1e999, which overflows a double. It also holds ranges whose start exceeds
// their end, 20:10 and 10:-5.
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
  // The newline and the bar each become "_", as AppendPluginText writes them, so the message stays
  // on one line and carries no bar.
  EXPECT_EQ(ParseRange("1\n|2").error.message, "invalid range: 1__2");
}

// A plain range alerts outside itself and never at its bounds: "10" alerts at -0.5 and 10.01 but
// not at 0 or 10. With "@" a range alerts inside itself, bounds included: "@10:20" alerts at 10
// and 20 but not at 9.9 or 21.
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

// The -w and -c ranges of a case; "" for none.
Thresholds thresholdsOf(const std::string& warningRange, const std::string& criticalRange) {
  // Only the parsed range is kept and its error is not looked at, so every text passed in must be
  // a valid range. An empty text leaves that level to the channel's own limits.
  Thresholds thresholds;
  if (!warningRange.empty()) {
    thresholds.hasWarning = true;
    thresholds.warning = ParseRange(warningRange).range;
  }
  if (!criticalRange.empty()) {
    thresholds.hasCritical = true;
    thresholds.critical = ParseRange(criticalRange).range;
  }
  return thresholds;
}

// A channel with its four attributes; NaN stands for "absent" (missing).
DeviceChannel channelOf(double current, double high, double critical, double alarm,
                        Absence currentAbsence = Absence::kMissing) {
  // A NaN becomes value 0 with the given absence, so no Reading built here holds a NaN. Only the
  // current reading can be given an absence other than kMissing.
  const auto reading = [](double v, Absence absence) {
    return std::isnan(v) ? Reading{0, absence} : Reading{v, Absence::kNone};
  };
  // Key and label are fixed as temp1 and t. labelled and the tests overwrite them where names
  // matter.
  DeviceChannel channel;
  channel.key = "temp1";
  channel.label = "t";
  channel.current = reading(current, currentAbsence);
  channel.high = reading(high, Absence::kMissing);
  channel.critical = reading(critical, Absence::kMissing);
  channel.alarm = reading(alarm, Absence::kMissing);
  return channel;
}

// These cases cover the channel's own limits. A reading at High is WARNING (80 against 80), and a
// reading at Critical is CRITICAL. Alarm 1 gives WARNING with reason kAlarm, unless the reading is
// itself past a limit: 90 over High 80 reports kHigh. A High or Critical of 0 is no limit, but a
// negative High is one, so -20 is past -30. Without a reading the state is UNKNOWN whatever the
// ranges.
TEST(ChannelState, FromValuesAndLimits) {
  const double none = std::nan("");
  struct Case {
    double current, high, critical, alarm;  // NaN: the file is missing
    std::string warningRange, criticalRange;  // "" for none
    CheckState state;
    Reason reason;
  };
  const Case cases[] = {
      {40, 80, 100, 0, "", "", CheckState::kOk, Reason::kNone},
      {79.999, 80, 100, 0, "", "", CheckState::kOk, Reason::kNone},
      {80, 80, 100, 0, "", "", CheckState::kWarning, Reason::kHigh},
      {100, 80, 100, 0, "", "", CheckState::kCritical, Reason::kCritical},
      {40, 80, 100, 1, "", "", CheckState::kWarning, Reason::kAlarm},  // the chip's own comparison
      {90, 80, 100, 1, "", "", CheckState::kWarning, Reason::kHigh},
      {101, 80, 100, 1, "", "", CheckState::kCritical, Reason::kCritical},
      {120, none, none, none, "", "", CheckState::kOk, Reason::kNone},  // no limits at all
      {120, 0, 0, 0, "", "", CheckState::kOk, Reason::kNone},           // 0 is no limit
      {-5, 80, 100, 0, "", "", CheckState::kOk, Reason::kNone},
      {-20, -30, none, none, "", "", CheckState::kWarning, Reason::kHigh},  // a negative High counts
      {90, none, 85, none, "", "", CheckState::kCritical, Reason::kCritical},
      {none, 80, 100, 0, "", "", CheckState::kUnknown, Reason::kNoReading},
      {none, none, none, none, "10", "20", CheckState::kUnknown, Reason::kNoReading},
      // A range replaces the limit of its level only.
      {85, 80, 100, 0, "90", "", CheckState::kOk, Reason::kNone},
      {95, 80, 100, 0, "90", "", CheckState::kWarning, Reason::kWarningRange},
      {100, 80, 100, 0, "90", "", CheckState::kCritical, Reason::kCritical},
      {85, 80, 100, 0, "", "~:84", CheckState::kCritical, Reason::kCriticalRange},
      {82, 80, 100, 0, "", "~:84", CheckState::kWarning, Reason::kHigh},
      // -w replaces the alarm flag too; -c leaves it.
      {40, 80, 100, 1, "50", "", CheckState::kOk, Reason::kNone},
      {40, 80, 100, 1, "", "~:84", CheckState::kWarning, Reason::kAlarm},
      {15, none, none, none, "@10:20", "@12:14", CheckState::kWarning, Reason::kWarningRange},
      {13, none, none, none, "@10:20", "@12:14", CheckState::kCritical, Reason::kCriticalRange},
  };
  for (const Case& c : cases) {
    const Thresholds thresholds = thresholdsOf(c.warningRange, c.criticalRange);
    const ChannelState got = EvaluateChannel(channelOf(c.current, c.high, c.critical, c.alarm), thresholds);
    // std::to_string writes NaN as "nan", so an absent attribute is visible in a failure message.
    const std::string what = "Current " + std::to_string(c.current) + " High " + std::to_string(c.high) +
                             " Critical " + std::to_string(c.critical) + " Alarm " + std::to_string(c.alarm) +
                             " -w [" + c.warningRange + "] -c [" + c.criticalRange + "]";
    // States are compared by name so that a failure prints readable words instead of numbers.
    EXPECT_EQ(StateName(got.state), StateName(c.state)) << what;
    EXPECT_EQ(static_cast<int>(got.reason), static_cast<int>(c.reason)) << what;
  }
}

// A channel of reading `current` with the attributes `files` (kernel
// suffix and value, as scaled into the model: degrees, or 0/1 for flags).
DeviceChannel channelWith(double current, const std::vector<std::pair<std::string, double>>& files,
                          Absence currentAbsence = Absence::kNone) {
  // Starts from a channel with no limits and sets only the listed attributes, each through the
  // DeviceChannel member pointer that FindAttribute returns, so these cases also exercise the
  // suffix table.
  DeviceChannel channel = channelOf(current, std::nan(""), std::nan(""), std::nan(""));
  // channelOf chose the absence from whether current is NaN. This replaces it with the caller's
  // absence while keeping the value, so a 0 marked kSuspended or kMissing stands for a reading
  // that was not taken.
  channel.current.absence = currentAbsence;
  for (const auto& [suffix, value] : files) {
    const AttributeKind* kind = FindAttribute(suffix);
    // An unknown suffix fails the test but is then skipped, so the remaining attributes are still
    // set.
    EXPECT_NE(kind, nullptr) << suffix;
    if (kind != nullptr) channel.*(kind->member) = Reading{value, Absence::kNone};
  }
  return channel;
}

// The rows of the alerting policy, each limit and flag on its own and
// where two meet, and what -w and -c replace.
TEST(ChannelState, EveryLimitAndFlagOfThePolicy) {
  using Files = std::vector<std::pair<std::string, double>>;
  // currentAbsence defaults to kNone, so only the rows about the input itself need to name it.
  struct Case {
    std::string what;
    double current;
    Files files;
    std::string warningRange, criticalRange;
    CheckState state;
    Reason reason;
    Absence currentAbsence = Absence::kNone;
  };
  // Precedence: a fault gives UNKNOWN even over a reading past crit, and enable 0 gives OK with
  // kDisabled even at 127 over crit 100. When a reading is past both crit and emergency, crit is
  // the reason reported. Low limits alert only strictly below: at min 2 the state is OK, at 1.999
  // it is WARNING. A min of 0 is a limit, though a High of 0 is not. At lcrit -10 with min 2 the
  // state is WARNING by min, not CRITICAL.
  const Case cases[] = {
      {"below emergency", 104, {{"emergency", 105}}, "", "", CheckState::kOk, Reason::kNone},
      {"at emergency", 105, {{"emergency", 105}}, "", "", CheckState::kCritical, Reason::kEmergency},
      {"emergency without crit, past max", 106, {{"max", 80}, {"emergency", 105}}, "", "",
       CheckState::kCritical, Reason::kEmergency},
      {"crit before emergency", 106, {{"crit", 100}, {"emergency", 105}}, "", "", CheckState::kCritical,
       Reason::kCritical},
      {"emergency 0 is no limit", 106, {{"emergency", 0}}, "", "", CheckState::kOk, Reason::kNone},
      {"above min", 2.001, {{"min", 2}, {"max", 80}}, "", "", CheckState::kOk, Reason::kNone},
      // A low limit of 0 is a limit (jc42's power-on _min); below it, not at it.
      {"DIMM under its min 0", -5, {{"min", 0}, {"max", 85}}, "", "", CheckState::kWarning, Reason::kLow},
      {"at min 0", 0, {{"min", 0}, {"max", 85}}, "", "", CheckState::kOk, Reason::kNone},
      {"under lcrit 0", -0.5, {{"lcrit", 0}}, "", "", CheckState::kCritical, Reason::kLowCritical},
      {"DIMM under its min", -5, {{"min", 2}, {"max", 80}}, "", "", CheckState::kWarning, Reason::kLow},
      {"at min", 2, {{"min", 2}}, "", "", CheckState::kOk, Reason::kNone},
      {"just under min", 1.999, {{"min", 2}}, "", "", CheckState::kWarning, Reason::kLow},
      {"under lcrit", -12, {{"min", 2}, {"lcrit", -10}}, "", "", CheckState::kCritical, Reason::kLowCritical},
      {"at lcrit", -10, {{"min", 2}, {"lcrit", -10}}, "", "", CheckState::kWarning, Reason::kLow},
      {"at lcrit, min 0", -10, {{"min", 0}, {"lcrit", -10}}, "", "", CheckState::kWarning, Reason::kLow},
      {"at lcrit alone", -10, {{"lcrit", -10}}, "", "", CheckState::kOk, Reason::kNone},
      {"above lcrit, below min", -9, {{"min", 2}, {"lcrit", -10}}, "", "", CheckState::kWarning, Reason::kLow},
      {"alarm", 40, {{"alarm", 1}}, "", "", CheckState::kWarning, Reason::kAlarm},
      {"max_alarm", 40, {{"max_alarm", 1}}, "", "", CheckState::kWarning, Reason::kHighAlarm},
      {"min_alarm", 40, {{"min_alarm", 1}}, "", "", CheckState::kWarning, Reason::kLowAlarm},
      {"crit_alarm", 40, {{"crit_alarm", 1}, {"alarm", 1}}, "", "", CheckState::kCritical,
       Reason::kCriticalAlarm},
      {"lcrit_alarm", 40, {{"lcrit_alarm", 1}}, "", "", CheckState::kCritical, Reason::kLowCriticalAlarm},
      {"emergency_alarm", 40, {{"emergency_alarm", 1}}, "", "", CheckState::kCritical, Reason::kEmergencyAlarm},
      {"alarms clear", 40, {{"max_alarm", 0}, {"crit_alarm", 0}, {"min_alarm", 0}}, "", "", CheckState::kOk,
       Reason::kNone},
      {"open diode reading 0", 0, {{"fault", 1}, {"crit", 100}}, "", "", CheckState::kUnknown, Reason::kFault},
      {"fault over a critical reading", 127, {{"fault", 1}, {"crit", 100}}, "", "", CheckState::kUnknown,
       Reason::kFault},
      {"fault 0", 40, {{"fault", 0}}, "", "", CheckState::kOk, Reason::kNone},
      {"disabled", 127, {{"enable", 0}, {"crit", 100}}, "", "", CheckState::kOk, Reason::kDisabled},
      {"disabled without input", 0, {{"enable", 0}}, "", "", CheckState::kOk, Reason::kDisabled,
       Absence::kMissing},
      {"enabled", 127, {{"enable", 1}, {"crit", 100}}, "", "", CheckState::kCritical, Reason::kCritical},
      {"suspended", 0, {{"crit", 100}}, "", "", CheckState::kOk, Reason::kSuspended, Absence::kSuspended},
      {"too large input", 0, {}, "", "", CheckState::kUnknown, Reason::kNoReading, Absence::kTooLarge},
      // -w replaces every WARNING limit and flag: its range has both bounds.
      {"-w 5:80 below", 4, {{"min", -10}}, "5:80", "", CheckState::kWarning, Reason::kWarningRange},
      {"-w 5:80 under min", -20, {{"min", -10}}, "5:80", "", CheckState::kWarning, Reason::kWarningRange},
      {"-w ~:80 over min", -20, {{"min", -10}, {"min_alarm", 1}}, "~:80", "", CheckState::kOk, Reason::kNone},
      {"-w leaves lcrit", -30, {{"lcrit", -25}}, "~:80", "", CheckState::kCritical, Reason::kLowCritical},
      // -c replaces every CRITICAL limit and flag.
      {"-c over emergency", 106, {{"emergency", 105}, {"crit_alarm", 1}}, "", "110", CheckState::kOk,
       Reason::kNone},
      {"-c over lcrit", -30, {{"lcrit", -25}, {"lcrit_alarm", 1}}, "", "~:110", CheckState::kOk, Reason::kNone},
      {"-c 0:110 below 0", -1, {{"lcrit", -25}}, "", "0:110", CheckState::kCritical, Reason::kCriticalRange},
      {"-c leaves min", -1, {{"min", 2}}, "", "~:110", CheckState::kWarning, Reason::kLow},
      {"-c leaves fault", 40, {{"fault", 1}}, "", "~:110", CheckState::kUnknown, Reason::kFault},
  };
  // Same loop as the previous test, but each channel is built from kernel suffixes instead of four
  // fixed attributes.
  for (const Case& c : cases) {
    const Thresholds thresholds = thresholdsOf(c.warningRange, c.criticalRange);
    const ChannelState got = EvaluateChannel(channelWith(c.current, c.files, c.currentAbsence), thresholds);
    EXPECT_EQ(StateName(got.state), StateName(c.state)) << c.what;
    EXPECT_EQ(static_cast<int>(got.reason), static_cast<int>(c.reason)) << c.what;
  }
  // --suspended=unknown.
  const ChannelState suspended =
      EvaluateChannel(channelWith(0, {}, Absence::kSuspended), Thresholds{}, CheckState::kUnknown);
  // EvaluateChannel's third argument gives a suspended channel's state, here UNKNOWN instead of
  // the OK the rows above get. The reason stays kSuspended either way.
  EXPECT_EQ(StateName(suspended.state), "UNKNOWN");
  EXPECT_EQ(static_cast<int>(suspended.reason), static_cast<int>(Reason::kSuspended));
}

// A limit whose file gives no value may be the one the reading is past:
// UNKNOWN, unless a limit it can read finds it past, or -w or -c replaces
// that limit. A missing file, a suspended device and a distrusted limit
// (missing in the model) are no limit at all.
TEST(ChannelState, LimitThatGivesNoValue) {
  using Files = std::vector<std::pair<std::string, double>>;
  // unusable names the suffix whose Reading is overwritten with value 0 and absence why, after the
  // listed files have been set.
  struct Case {
    std::string what;
    double current;
    Files files;
    std::string unusable;  // the limit whose file gives no value
    Absence why;
    std::string warningRange, criticalRange;
    CheckState state;
    Reason reason;
  };
  // A readable limit that finds the reading past it decides the state even when another limit is
  // unusable: 90 over max 80 is WARNING though crit is unreadable. -c replaces crit, so an
  // unreadable crit no longer matters, but -c leaves max in force. -w replaces min but leaves
  // lcrit. enable 0 outranks all of these.
  const Case cases[] = {
      {"crit unreadable", 40, {{"max", 80}}, "crit", Absence::kUnreadable, "", "", CheckState::kUnknown,
       Reason::kUnusableLimit},
      {"max not a number", 40, {{"crit", 100}}, "max", Absence::kNotANumber, "", "", CheckState::kUnknown,
       Reason::kUnusableLimit},
      {"lcrit too large", 40, {}, "lcrit", Absence::kTooLarge, "", "", CheckState::kUnknown,
       Reason::kUnusableLimit},
      {"emergency out of range", 40, {}, "emergency", Absence::kOutOfRange, "", "", CheckState::kUnknown,
       Reason::kUnusableLimit},
      {"min unreadable", 40, {}, "min", Absence::kUnreadable, "", "", CheckState::kUnknown,
       Reason::kUnusableLimit},
      {"past a readable limit", 90, {{"max", 80}}, "crit", Absence::kUnreadable, "", "", CheckState::kWarning,
       Reason::kHigh},
      {"missing is no limit", 40, {}, "crit", Absence::kMissing, "", "", CheckState::kOk, Reason::kNone},
      {"suspended", 40, {}, "crit", Absence::kSuspended, "", "", CheckState::kOk, Reason::kNone},
      {"-c replaces crit", 40, {}, "crit", Absence::kUnreadable, "", "~:90", CheckState::kOk, Reason::kNone},
      {"-c leaves max", 40, {}, "max", Absence::kUnreadable, "", "~:90", CheckState::kUnknown,
       Reason::kUnusableLimit},
      {"-w replaces min", 40, {}, "min", Absence::kUnreadable, "~:90", "", CheckState::kOk, Reason::kNone},
      {"-w leaves lcrit", 40, {}, "lcrit", Absence::kNotANumber, "~:90", "", CheckState::kUnknown,
       Reason::kUnusableLimit},
      {"disabled", 40, {{"enable", 0}}, "crit", Absence::kUnreadable, "", "", CheckState::kOk,
       Reason::kDisabled},
  };
  for (const Case& c : cases) {
    const Thresholds thresholds = thresholdsOf(c.warningRange, c.criticalRange);
    DeviceChannel channel = channelWith(c.current, c.files);
    const AttributeKind* kind = FindAttribute(c.unusable);
    ASSERT_NE(kind, nullptr) << c.unusable;
    // Written after channelWith, so this absence wins even if the files also set the same suffix.
    channel.*(kind->member) = Reading{0, c.why};
    const ChannelState got = EvaluateChannel(channel, thresholds);
    EXPECT_EQ(StateName(got.state), StateName(c.state)) << c.what;
    EXPECT_EQ(static_cast<int>(got.reason), static_cast<int>(c.reason)) << c.what;
  }
}

// The order runs OK, UNKNOWN, WARNING, CRITICAL. This is not the order of the exit statuses, where
// the Timeout test shows UNKNOWN exiting with 3 and CRITICAL with 2.
TEST(ChannelState, WorstOver) {
  EXPECT_EQ(WorseState(CheckState::kOk, CheckState::kUnknown), CheckState::kUnknown);
  EXPECT_EQ(WorseState(CheckState::kUnknown, CheckState::kWarning), CheckState::kWarning);
  EXPECT_EQ(WorseState(CheckState::kCritical, CheckState::kWarning), CheckState::kCritical);
  EXPECT_EQ(WorseState(CheckState::kCritical, CheckState::kUnknown), CheckState::kCritical);
}

// A quote of 0 quotes nothing. Otherwise that one character is doubled and other quote marks are
// kept, so "it's" becomes "it''s". Control bytes, DEL, NUL and the bar become "_". Valid
// multi-byte UTF-8 passes through. Each invalid byte gets one replacement sequence, so a
// three-byte overlong or surrogate form gives three, and a lead byte cut short is replaced alone,
// keeping the byte after it.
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

// Numbers are written in plain decimal, never with an exponent, using the shortest digits that
// read back to the same double. So 99999999999999983616 is written 99999999999999980000, because
// those digits parse to that same double. 5e-324 needs 323 zeros after the point, and -0 is
// written "0".
TEST(PlainNumber, NeverAnExponent) {
  struct Case {
    double x;
    std::string written;
  };
  const Case cases[] = {
      {38.85, "38.85"},      {-5, "-5"},         {0, "0"},
      {1e-7, "0.0000001"},   {-2.5e-8, "-0.000000025"}, {1e21, "1000000000000000000000"},
      {1.5e22, "15000000000000000000000"}, {5e-324, "0." + std::string(323, '0') + "5"},
      {123456.789, "123456.789"},  {-0.0, "0"}, {99999999999999983616.0, "99999999999999980000"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendPlainNumber(out, c.x);
    EXPECT_EQ(out, c.written) << c.x;
    // Read back exactly (-0 as 0, which compares equal).
    const ParsedFloat back = ParseFloat(out);
    // ParseFloat must return exactly x, so the written text loses nothing.
    EXPECT_EQ(back.value, c.x) << out;
  }
}

// Bar, slash, at, percent, equals, control bytes and every byte of invalid UTF-8 are written as
// "%" plus two uppercase hex digits. "%" itself is encoded ("50%" becomes "50%25"), so an encoded
// byte never collides with literal text, and "x|y" stays apart from "x_y". Quotes, backslash and
// valid UTF-8 pass through.
TEST(NamePart, DistinctTextsStayDistinct) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"core_0", "core_0"},
      {"x|y", "x%7Cy"},
      {"x_y", "x_y"},
      {"a/b", "a%2Fb"},
      {"a@b", "a%40b"},
      {"50%", "50%25"},
      {"a=b", "a%3Db"},
      {"it's \"q\" \\", "it's \"q\" \\"},
      {std::string("a\0b\n\x7f", 5), "a%00b%0A%7F"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // valid UTF-8 kept
      {"a\xffz", "a%FFz"},                          // an invalid byte
      {"\xed\xa0\x80", "%ED%A0%80"},                // a surrogate
  };
  for (const Case& c : cases) {
    std::string out;
    AppendNamePart(out, c.text);
    EXPECT_EQ(out, c.written) << "[" << c.text << "]";
  }
}

// A device without files, for the naming and output tests.
Device deviceOf(std::string id, std::string chip, std::vector<DeviceChannel> channels) {
  // The third field is fixed at "hwmon0" and nothing is read from files; channels are supplied
  // ready-made.
  return {std::move(id), std::move(chip), "hwmon0", std::move(channels)};
}

DeviceChannel labelled(std::string key, std::string label, double current, double high = std::nan(""),
                       double critical = std::nan(""), double alarm = std::nan("")) {
  // Limits default to absent, and the given key and label replace channelOf's temp1 and t.
  DeviceChannel channel = channelOf(current, high, critical, alarm);
  channel.key = std::move(key);
  channel.label = std::move(label);
  return channel;
}

std::string shownNames(const std::vector<Device>& devices) {
  std::string out;
  // One shown name per line, in the order NameChannels returns them.
  for (const ChannelNames& n : NameChannels(devices)) out += n.shown + "\n";
  return out;
}

// A name is chip/label. "@device" follows the chip only where two devices share a chip name, and
// "@key" follows the label only where one device repeats a label. Each part is encoded as
// AppendNamePart writes it, so chip "n@d6" shows as "n%40d6/t" and cannot pass for device d6 of
// the repeated chip "n", shown as "n@d6/t".
TEST(ChannelNames, DeviceOnlyWhereTheChipRepeatsChannelOnlyWhereTheLabelRepeats) {
  struct Case {
    std::string what;
    std::vector<Device> devices;
    std::string shown;
  };
  const Case cases[] = {
      {"unique chips keep chip/label",
       {deviceOf("pci-0000:3d:00.0", "nvme", {labelled("temp1", "composite", 38.85)}),
        deviceOf("platform-coretemp.0", "coretemp", {labelled("temp1", "core_0", 40)})},
       "nvme/composite\ncoretemp/core_0\n"},
      {"two drives of one chip name",
       {deviceOf("pci-0000:3d:00.0", "nvme", {labelled("temp1", "composite", 38.85)}),
        deviceOf("pci-0000:3e:00.0", "nvme", {labelled("temp1", "composite", 95.85)}),
        deviceOf("platform-coretemp.0", "coretemp", {labelled("temp1", "core_0", 40)})},
       "nvme@pci-0000:3d:00.0/composite\nnvme@pci-0000:3e:00.0/composite\ncoretemp/core_0\n"},
      {"two channels of one device with one label",
       {deviceOf("class-x", "x", {labelled("temp1", "foosensor", 1), labelled("temp2", "foosensor", 2),
                                  labelled("temp3", "other", 3)})},
       "x/foosensor@temp1\nx/foosensor@temp2\nx/other\n"},
      {"names that today's output made equal",
       {deviceOf("d1", "x|y", {labelled("temp1", "t", 1)}), deviceOf("d2", "x_y", {labelled("temp1", "t", 2)}),
        deviceOf("d3", "a/b", {labelled("temp1", "c", 3)}), deviceOf("d4", "a", {labelled("temp1", "b/c", 4)}),
        deviceOf("d5", "n@d6", {labelled("temp1", "t", 5)}), deviceOf("d6", "n", {labelled("temp1", "t", 6)}),
        deviceOf("d7", "n", {labelled("temp1", "t", 7)})},
       "x%7Cy/t\nx_y/t\na%2Fb/c\na/b%2Fc\nn%40d6/t\nn@d6/t\nn@d7/t\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shownNames(c.devices), c.shown) << c.what;
  }
}

// CheckPattern checks the whole pattern when it is given and returns an error whose message says
// what is wrong. A "]" right after "[" or "[!" is a member of the set, so "[]x]" is valid while
// "[]" and "[!]" lack their closing bracket. An unknown class name is refused. The newline in the
// last pattern is written "_" in the message.
TEST(Pattern, CheckedWholeWhateverItMeetsLater) {
  const std::string good[] = {"*/*", "acpitz/*", "nvme@pci-0000:3?:00.0/*", "[]x]", "[!a-c]*",
                              "[^/]", "[[:digit:]]", "\\[", "a\\*b", "[\\]]", "[[.a.]]", "[[=a=]]"};
  // A good pattern yields an error that tests false.
  for (const std::string& pattern : good) EXPECT_FALSE(CheckPattern(pattern)) << pattern;
  struct Bad {
    std::string pattern, message;
  };
  const Bad bad[] = {
      {"zzz*[", "syntax error in pattern ([ without its ]): zzz*["},
      {"a[b", "syntax error in pattern ([ without its ]): a[b"},
      {"[]", "syntax error in pattern ([ without its ]): []"},
      {"[!]", "syntax error in pattern ([ without its ]): [!]"},
      {"[[:digit:]", "syntax error in pattern ([ without its ]): [[:digit:]"},
      {"[[:foo:]]", "syntax error in pattern (unknown character class): [[:foo:]]"},
      {"x\\", "syntax error in pattern (\\ at the end): x\\"},
      {"[a\n", "syntax error in pattern ([ without its ]): [a_"},
  };
  for (const Bad& b : bad) EXPECT_EQ(CheckPattern(b.pattern).message, b.message) << b.pattern;
}

TEST(Selection, ShellPatternsOverEverySpelling) {
  // The six channels in scan order: acpitz temp1 and temp2, the two nvme drives, then the two x
  // channels, both labelled foo.
  const std::vector<Device> devices = {
      deviceOf("thermal-acpitz", "acpitz", {labelled("temp1", "temp1", 27.8), labelled("temp2", "temp2", 30)}),
      deviceOf("pci-0000:3d:00.0", "nvme", {labelled("temp1", "composite", 38.85)}),
      deviceOf("pci-0000:3e:00.0", "nvme", {labelled("temp1", "composite", 95.85)}),
      deviceOf("class-x", "x", {labelled("temp1", "foo", 1), labelled("temp2", "foo", 2)}),
  };
  const std::vector<ChannelNames> names = NameChannels(devices);
  // One entry per channel, six in all.
  ASSERT_EQ(names.size(), 6u);
  struct Case {
    std::vector<std::string> include, exclude;
    std::string selected;  // one letter per channel, in scan order: y or n
  };
  const Case cases[] = {
      {{}, {}, "yyyyyy"},
      {{}, {"acpitz/*"}, "nnyyyy"},
      {{"nvme/*"}, {}, "nnyynn"},                       // by chip, whatever the device
      {{"nvme@pci-0000:3e:00.0/*"}, {}, "nnnynn"},      // by device
      {{"*@pci-0000:3d:00.0/*"}, {}, "nnynnn"},         // any chip of a device
      {{}, {"nvme@pci-0000:3e:00.0/composite"}, "yyynyy"},  // a name as shown
      {{"x/foo@temp2"}, {}, "nnnnny"},
      {{"x/foo"}, {}, "nnnnyy"},                         // the label alone takes both
      {{"*"}, {}, "nnnnnn"},                             // "*" stops at "/"
      {{"acpitz[^x]temp1"}, {}, "nnnnnn"},               // so does a bracket expression
      {{"acpitz?temp1"}, {}, "nnnnnn"},                  // and "?"
      {{"*/*"}, {"*/temp[!1]"}, "ynyyyy"},
      {{"[[:alpha:]]*/temp[12]"}, {}, "yynnnn"},
      {{"Acpitz/*"}, {}, "nnnnnn"},                      // case counts
  };
  for (const Case& c : cases) {
    std::string got;
    // One letter per channel, y where SelectChannel takes it.
    for (const ChannelNames& n : names) got += SelectChannel(c.include, c.exclude, n) ? 'y' : 'n';
    std::string what = "include:";
    for (const std::string& p : c.include) what += " " + p;
    what += " exclude:";
    for (const std::string& p : c.exclude) what += " " + p;
    EXPECT_EQ(got, c.selected) << what;
  }
}

// The first line is "HWMON_TEMPS STATE - summary | performance data". Lines per channel follow in
// verbose runs; otherwise they follow for the channels not OK only when the summary cannot name
// them all. A channel's High shows as warning "@80:" and its Critical as critical "@100:", an
// absent limit as an empty field and a missing reading as U. -w and -c ranges are written as
// given.
TEST(CheckDevices, Outputs) {
  CheckSettings defaults;
  CheckSettings verbose;
  verbose.verbose = true;
  CheckSettings ranges;
  ranges.thresholds.hasWarning = true;
  ranges.thresholds.warning = ParseRange("~:50").range;
  ranges.thresholds.hasCritical = true;
  // "~:50" warns above 50, and "@-273.15:0" is critical from -273.15 up to 0, so cool readings of
  // 30 and 31.5 stay OK.
  ranges.thresholds.critical = ParseRange("@-273.15:0").range;
  CheckSettings none;
  // The newline and bar in the path come out as "_" in the output, "/x__y".
  none.path = "/x\n|y";
  CheckSettings noneOk = none;
  noneOk.noChannels = NoChannels::kOk;
  CheckSettings excluded;
  excluded.exclude = {"b/*"};

  // NaN for a limit the channel lacks.
  const double no = std::nan("");
  const std::vector<Device> cool = {
      deviceOf("d-a", "a", {labelled("temp1", "t1", 30, 80, 100, 0), labelled("temp2", "t2", 31.5)})};
  // A NaN current alone would be kMissing; this marks it unreadable, so its line reads "input
  // unreadable".
  DeviceChannel unreadable = labelled("temp1", "t1", no, 80, 100, 0);
  unreadable.current.absence = Absence::kUnreadable;
  const std::vector<Device> mixed = {
      deviceOf("d-a", "a", {labelled("temp1", "t1", 85, 80, 100, 0)}),
      deviceOf("d-b", "b", {labelled("temp1", "t1", 40, 80, 100, 1)}),
      deviceOf("d-c", "c", {unreadable}),
      deviceOf("d-d", "d", {labelled("temp1", "t1", 101, 80, 100, 0)}),
      deviceOf("d-e", "e", {labelled("temp1", "t1", 81, 80, no, no)})};
  // Limits that a range parser must read back: a reading at its own High,
  // one far below 0 under High 80, negative limits, tiny and huge numbers.
  const std::vector<Device> limits = {
      deviceOf("d-f", "f", {labelled("temp1", "at_high", 80, 80, 100, 0), labelled("temp2", "cold", -5, 80, 100, 0),
                            labelled("temp3", "freezer", -20, -18, -10, no),
                            labelled("temp4", "odd", 1e-7, no, 1e21, no)})};

  struct Case {
    std::string what;
    const std::vector<Device>* devices;
    const CheckSettings* settings;
    CheckState state;
    std::string text;
  };
  // In mixed, the summary names the three worst, worst first and then by name: d (CRITICAL), then
  // a and b (WARNING); e and c become "and 2 more". The long lines follow the same order, WARNING
  // before UNKNOWN, while the performance data stay in device order.
  const Case cases[] = {
      {"all cool", &cool, &defaults, CheckState::kOk,
       "HWMON_TEMPS OK - 2 channels checked, hottest a/t2 31.5 | 'a/t1'=30;@80:;@100: 'a/t2'=31.5;;\n"},
      {"verbose", &cool, &verbose, CheckState::kOk,
       "HWMON_TEMPS OK - 2 channels checked, hottest a/t2 31.5 | 'a/t1'=30;@80:;@100: 'a/t2'=31.5;;\n"
       "a/t1 30 OK\na/t2 31.5 OK\n"},
      {"worst first, three named, the rest listed below", &mixed, &defaults, CheckState::kCritical,
       "HWMON_TEMPS CRITICAL - 5 channels checked, 1 CRITICAL, 3 WARNING, 1 UNKNOWN: "
       "d/t1 101 CRITICAL (Critical 100), a/t1 85 WARNING (High 80), b/t1 40 WARNING (alarm) and 2 more | "
       "'a/t1'=85;@80:;@100: 'b/t1'=40;@80:;@100: 'c/t1'=U;@80:;@100: 'd/t1'=101;@80:;@100: 'e/t1'=81;@80:;\n"
       "d/t1 101 CRITICAL (Critical 100)\n"
       "a/t1 85 WARNING (High 80)\n"
       "b/t1 40 WARNING (alarm)\n"
       "e/t1 81 WARNING (High 80)\n"
       "c/t1 U UNKNOWN (input unreadable)\n"},
      {"excluded", &mixed, &excluded, CheckState::kCritical,
       "HWMON_TEMPS CRITICAL - 4 channels checked, 1 CRITICAL, 2 WARNING, 1 UNKNOWN: "
       "d/t1 101 CRITICAL (Critical 100), a/t1 85 WARNING (High 80), e/t1 81 WARNING (High 80) and 1 more | "
       "'a/t1'=85;@80:;@100: 'c/t1'=U;@80:;@100: 'd/t1'=101;@80:;@100: 'e/t1'=81;@80:;\n"
       "d/t1 101 CRITICAL (Critical 100)\n"
       "a/t1 85 WARNING (High 80)\n"
       "e/t1 81 WARNING (High 80)\n"
       "c/t1 U UNKNOWN (input unreadable)\n"},
      {"ranges", &cool, &ranges, CheckState::kOk,
       "HWMON_TEMPS OK - 2 channels checked, hottest a/t2 31.5 | 'a/t1'=30;~:50;@-273.15:0 "
       "'a/t2'=31.5;~:50;@-273.15:0\n"},
      {"limits as ranges", &limits, &defaults, CheckState::kWarning,
       "HWMON_TEMPS WARNING - 4 channels checked, 1 WARNING: f/at_high 80 WARNING (High 80) | 'f/at_high'=80;@80:;@100: 'f/cold'=-5;@80:;@100: "
       "'f/freezer'=-20;@-18:;@-10: 'f/odd'=0.0000001;;@1000000000000000000000:\n"},
      {"no channel", nullptr, &none, CheckState::kUnknown,
       "HWMON_TEMPS UNKNOWN - no temperature channel checked under /x__y\n"},
      {"no channel, ok", nullptr, &noneOk, CheckState::kOk,
       "HWMON_TEMPS OK - no temperature channel checked under /x__y\n"},
  };
  // A null devices pointer stands for no devices at all.
  const std::vector<Device> empty;
  for (const Case& c : cases) {
    const CheckOutput got = CheckDevices(c.devices ? *c.devices : empty, *c.settings);
    EXPECT_EQ(StateName(got.state), StateName(c.state)) << c.what;
    EXPECT_EQ(got.text, c.text) << c.what;
  }
}

// Every row of the policy that a channel can show, in one verbose run and
// in the short one: the summary counts the suspended and disabled
// channels, the long output says why a suspended channel has no reading.
TEST(CheckDevices, PolicyRowsInTheOutput) {
  // A channel of a suspended device with crit 100. It has no reading, but its limit still appears
  // in the performance data as "@100:".
  Device gpu = deviceOf("pci-0000:65:00.0", "amdgpu",
                        {channelWith(0, {{"crit", 100}}, Absence::kSuspended)});
  gpu.channels[0].key = "temp1";
  gpu.channels[0].label = "edge";
  gpu.power = PowerState::kSuspended;
  // The key is derived from the label's length; the padding underscores keep the keys apart within
  // a device: cpu is temp3, gpu_ is temp4, npu__ is temp5.
  const auto named = [](std::string label, DeviceChannel channel) {
    channel.key = "temp" + std::to_string(label.size());
    channel.label = std::move(label);
    return channel;
  };
  const std::vector<Device> devices = {
      deviceOf("i2c-0-0x4c", "adm1032",
               {named("local", channelWith(45, {{"max", 85}, {"crit", 100}, {"min", 5}, {"lcrit", -10}})),
                named("remote", channelWith(0, {{"fault", 1}, {"max", 85}}))}),
      deviceOf("i2c-0-0x18", "jc42", {named("dimm", channelWith(-5, {{"min", 2}, {"max", 85}, {"crit", 95}}))}),
      deviceOf("i2c-0-0x19", "jc42b", {named("dimm_b", channelWith(-12, {{"min", 2}, {"lcrit", -10}}))}),
      deviceOf("platform-soc", "soc", {named("cpu", channelWith(106, {{"max", 90}, {"emergency", 105}})),
                                       named("gpu_", channelWith(70, {{"enable", 0}, {"crit", 60}})),
                                       named("npu__", channelWith(60, {{"max", 90}, {"crit_alarm", 1}}))}),
      gpu,
  };
  CheckSettings verbose;
  verbose.verbose = true;
  // A channel with a High writes its High and Critical. One with only low limits writes min as
  // warning "2:" and lcrit as critical "-10:", which alert strictly below. The disabled channel
  // has no performance data and no reading, yet counts among the 7 checked and as "1 disabled".
  // The faulted channel shows U.
  EXPECT_EQ(CheckDevices(devices, verbose).text,
            "HWMON_TEMPS CRITICAL - 7 channels checked, 1 suspended, 1 disabled, 3 CRITICAL, 1 WARNING, 1 UNKNOWN: "
            "jc42b/dimm_b -12 CRITICAL (Low Critical -10), soc/cpu 106 CRITICAL (Emergency 105), "
            "soc/npu__ 60 CRITICAL (Critical alarm) and 2 more | 'adm1032/local'=45;@85:;@100: "
            "'adm1032/remote'=U;@85:; 'jc42/dimm'=-5;@85:;@95: 'jc42b/dimm_b'=-12;2:;-10: "
            "'soc/cpu'=106;@90:;@105: 'soc/npu__'=60;@90:; 'amdgpu/edge'=U;;@100:\n"
            "adm1032/local 45 OK\n"
            "adm1032/remote U UNKNOWN (sensor fault)\n"
            "jc42/dimm -5 WARNING (Low 2)\n"
            "jc42b/dimm_b -12 CRITICAL (Low Critical -10)\n"
            "soc/cpu 106 CRITICAL (Emergency 105)\n"
            "soc/gpu_ disabled\n"
            "soc/npu__ 60 CRITICAL (Critical alarm)\n"
            "amdgpu/edge U OK (device suspended, not read)\n");
  // Even in a short run, the suspended OK channel gets its own line.
  const CheckOutput brief = CheckDevices({devices.back()}, CheckSettings{});
  EXPECT_EQ(StateName(brief.state), "OK");
  EXPECT_EQ(brief.text,
            "HWMON_TEMPS OK - 1 channel checked, 1 suspended | 'amdgpu/edge'=U;;@100:\n"
            "amdgpu/edge U OK (device suspended, not read)\n");
  CheckSettings unknown;
  unknown.suspended = CheckState::kUnknown;
  // With --suspended=unknown the channel is named in full in the summary, and since no channel
  // goes unnamed, no further line follows.
  EXPECT_EQ(CheckDevices({devices.back()}, unknown).text,
            "HWMON_TEMPS UNKNOWN - 1 channel checked, 1 suspended, 1 UNKNOWN: amdgpu/edge U UNKNOWN (device "
            "suspended, not read) | 'amdgpu/edge'=U;;@100:\n");
}

TEST(CheckDevices, PerfdataThresholdsAgreeWithTheStateUnderTheRangeRules) {
  // Every reading around its own limits: the state WARNING or worse exactly
  // when the written warning threshold, read back, alerts.
  for (const double high : {-18.0, 0.5, 80.0, 81.85}) {
    // For each High, readings 100 below, a thousandth below, at it, a thousandth above and 100
    // above.
    for (const double delta : {-100.0, -0.001, 0.0, 0.001, 100.0}) {
      const double current = high + delta;
      const std::vector<Device> devices = {deviceOf("d", "c", {labelled("temp1", "t", current, high, no(), no())})};
      const CheckOutput got = CheckDevices(devices, CheckSettings{});
      const std::string& text = got.text;
      // "'=" ends the quoted name, the first ';' after it ends the value, and the second ends the
      // warning field. Example: High 80 with reading 80 gives field "@80:", which alerts at 80,
      // and the state is WARNING.
      const std::size_t equals = text.find("'=");
      ASSERT_NE(equals, std::string::npos) << text;
      const std::size_t first = text.find(';', equals);
      const std::size_t second = text.find(';', first + 1);
      const ParsedRange range = ParseRange(text.substr(first + 1, second - first - 1));
      ASSERT_FALSE(range.error) << text;
      EXPECT_EQ(RangeAlerts(range.range, current), got.state == CheckState::kWarning)
          << "High " << high << " reading " << current << ": " << text;
    }
  }
  // The same for a Low (WARNING) and a Low Critical (CRITICAL) without an
  // upper limit: "LOW:" alerts below LOW, not at it, as the check does.
  for (const char* suffix : {"min", "lcrit"}) {
    // For lcrit the CRITICAL threshold is the third field, ending at the next ';' or at the end of
    // the line.
    const bool critical = std::string(suffix) == "lcrit";
    for (const double low : {-18.0, 0.0, 0.5, 5.0}) {
      for (const double delta : {-100.0, -0.001, 0.0, 0.001, 100.0}) {
        const double current = low + delta;
        DeviceChannel channel = channelWith(current, {{suffix, low}});
        channel.key = "temp1";
        channel.label = "t";
        const CheckOutput got = CheckDevices({deviceOf("d", "c", {channel})}, CheckSettings{});
        const std::string& text = got.text;
        const std::size_t equals = text.find("'=");
        ASSERT_NE(equals, std::string::npos) << text;
        const std::size_t first = text.find(';', equals);
        const std::size_t second = text.find(';', first + 1);
        const std::size_t end = text.find_first_of(";\n", second + 1);
        const std::string field =
            critical ? text.substr(second + 1, end - second - 1) : text.substr(first + 1, second - first - 1);
        const ParsedRange range = ParseRange(field);
        ASSERT_FALSE(range.error) << text;
        EXPECT_EQ(RangeAlerts(range.range, current),
                  got.state == (critical ? CheckState::kCritical : CheckState::kWarning))
            << suffix << " " << low << " reading " << current << ": " << text;
      }
    }
  }
}

TEST(CheckDevices, ManyAlertsStayWithinTheOutputLimit) {
  std::vector<Device> devices;
  // 300 channels of one chip name, each at 75, past its crit of 70. The i % 256 repeats the bus
  // part after 255, so "-i" is appended to keep every device id distinct. Every name carries
  // @device because the chip name repeats.
  for (int i = 0; i < 300; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "pci-0000:%02x:00.0", i % 256 + 0);
    devices.push_back(deviceOf(std::string(id) + "-" + std::to_string(i), "drivetemp",
                               {labelled("temp1", "temp1", 75, 60, 70, 0)}));
  }
  CheckSettings settings;
  // At the default 8192 bytes, the three channels named are the first in text order, ending "-0",
  // "-256" and "-1". Performance data of 148 channels are dropped, and all 300 long lines give way
  // to a note.
  const CheckOutput cut = CheckDevices(devices, settings);
  EXPECT_EQ(cut.state, CheckState::kCritical);
  EXPECT_LE(cut.text.size(), 8192u);
  const std::string firstLine = cut.text.substr(0, cut.text.find('\n'));
  EXPECT_EQ(firstLine.substr(0, firstLine.find(" | ")),
            "HWMON_TEMPS CRITICAL - 300 channels checked, 300 CRITICAL: "
            "drivetemp@pci-0000:00:00.0-0/temp1 75 CRITICAL (Critical 70), "
            "drivetemp@pci-0000:00:00.0-256/temp1 75 CRITICAL (Critical 70), "
            "drivetemp@pci-0000:01:00.0-1/temp1 75 CRITICAL (Critical 70) and 297 more "
            "(performance data of 148 CRITICAL channels left out: output limit 8192 bytes)");
  // Searching back from before the final newline finds where the last line starts.
  EXPECT_EQ(cut.text.substr(cut.text.rfind('\n', cut.text.size() - 2) + 1),
            "(300 lines left out: output limit 8192 bytes)\n");

  // A limit of 0 means no limit: one summary line plus 300 channel lines makes 301 newlines.
  settings.outputLimit = 0;
  const CheckOutput whole = CheckDevices(devices, settings);
  EXPECT_EQ(std::count(whole.text.begin(), whole.text.end(), '\n'), 301);
  EXPECT_EQ(whole.text.find("left out"), std::string::npos);
  // Only the long output goes first when the performance data fit.
  settings.outputLimit = 20000;
  // At 20000 bytes all the performance data fit, so only long lines are dropped.
  const CheckOutput some = CheckDevices(devices, settings);
  EXPECT_LE(some.text.size(), 20000u);
  EXPECT_EQ(some.text.find("performance data of"), std::string::npos);
  EXPECT_NE(some.text.find(" lines left out: output limit 20000 bytes)\n"), std::string::npos);
}

// The line and status when the time limit given with `state` runs out in
// a child that is stuck.
std::pair<std::string, int> timedOut(CheckState state) {
  // The child's stdout goes into the pipe. It arms the time limit and then blocks in pause
  // forever, so only ArmTimeout can make it write and exit.
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    ArmTimeout(1, 1, state);
    // Stuck, as in a read that never returns.
    for (;;) ::pause();
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[256];
  // The parent has closed its write end, so read returns 0 once the child exits and the last write
  // end closes. Without that close the loop would never end.
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  // The child must have exited normally, not been killed by a signal, for its status to be the
  // state's exit code.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  return {out, WEXITSTATUS(status)};
}

TEST(Timeout, WritesItsStateAndExitsWithIt) {
  // UNKNOWN exits with 3 and CRITICAL with 2, each after one line naming the state and the time
  // that ran out.
  EXPECT_EQ(timedOut(CheckState::kUnknown),
            std::make_pair(std::string("HWMON_TEMPS UNKNOWN - timed out after 1 second\n"), 3));
  EXPECT_EQ(timedOut(CheckState::kCritical),
            std::make_pair(std::string("HWMON_TEMPS CRITICAL - timed out after 1 second\n"), 2));
}

}  // namespace

namespace {

// The line of each reason, in a verbose run of one channel "c/t".
TEST(CheckDevices, TheTextOfEveryReason) {
  using Files = std::vector<std::pair<std::string, double>>;
  struct Case {
    double current;
    Files files;
    std::string warning, critical;  // -w, -c; "" for the channel's own
    Absence absence;
    std::string line;
  };
  // The value is shown only when there is a usable reading: a fault shows U though current is 40,
  // and an infinite current with no absence reads "input out of range". Range reasons quote the -w
  // or -c range as written.
  const Case cases[] = {
      {85, {{"max", 80}}, "", "", Absence::kNone, "c/t 85 WARNING (High 80)"},
      {101, {{"crit", 100}}, "", "", Absence::kNone, "c/t 101 CRITICAL (Critical 100)"},
      {106, {{"emergency", 105}}, "", "", Absence::kNone, "c/t 106 CRITICAL (Emergency 105)"},
      {1, {{"min", 2}}, "", "", Absence::kNone, "c/t 1 WARNING (Low 2)"},
      {-11, {{"lcrit", -10}}, "", "", Absence::kNone, "c/t -11 CRITICAL (Low Critical -10)"},
      {40, {{"alarm", 1}}, "", "", Absence::kNone, "c/t 40 WARNING (alarm)"},
      {40, {{"max_alarm", 1}}, "", "", Absence::kNone, "c/t 40 WARNING (High alarm)"},
      {40, {{"min_alarm", 1}}, "", "", Absence::kNone, "c/t 40 WARNING (Low alarm)"},
      {40, {{"crit_alarm", 1}}, "", "", Absence::kNone, "c/t 40 CRITICAL (Critical alarm)"},
      {40, {{"lcrit_alarm", 1}}, "", "", Absence::kNone, "c/t 40 CRITICAL (Low Critical alarm)"},
      {40, {{"emergency_alarm", 1}}, "", "", Absence::kNone, "c/t 40 CRITICAL (Emergency alarm)"},
      {40, {{"fault", 1}}, "", "", Absence::kNone, "c/t U UNKNOWN (sensor fault)"},
      {45, {}, "~:40", "", Absence::kNone, "c/t 45 WARNING (warning range ~:40)"},
      {55, {}, "", "@50:60.5", Absence::kNone, "c/t 55 CRITICAL (critical range @50:60.5)"},
      {0, {}, "", "", Absence::kMissing, "c/t U UNKNOWN (input missing)"},
      {0, {}, "", "", Absence::kUnreadable, "c/t U UNKNOWN (input unreadable)"},
      {0, {}, "", "", Absence::kNotANumber, "c/t U UNKNOWN (input not a number)"},
      {0, {}, "", "", Absence::kOutOfRange, "c/t U UNKNOWN (input out of range)"},
      {0, {}, "", "", Absence::kTooLarge, "c/t U UNKNOWN (input too large)"},
      {kInf, {}, "", "", Absence::kNone, "c/t U UNKNOWN (input out of range)"},
      {0, {}, "", "", Absence::kSuspended, "c/t U OK (device suspended, not read)"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE attaches the expected line to every failure below it.
    SCOPED_TRACE(c.line);
    DeviceChannel channel = channelWith(c.current, c.files, c.absence);
    channel.key = "temp1";
    channel.label = "t";
    CheckSettings settings;
    settings.verbose = true;
    if (!c.warning.empty()) {
      settings.thresholds.hasWarning = true;
      settings.thresholds.warning = ParseRange(c.warning).range;
    }
    if (!c.critical.empty()) {
      settings.thresholds.hasCritical = true;
      settings.thresholds.critical = ParseRange(c.critical).range;
    }
    // The one channel sits on chip "c", so it is shown as "c/t".
    const std::string text = CheckDevices({deviceOf("d", "c", {channel})}, settings).text;
    // Everything after the summary line must be exactly the one verbose line.
    const std::size_t first = text.find('\n');
    EXPECT_EQ(text.substr(first + 1), c.line + "\n") << text;
  }
}

// Seven channels, one of each state and more: CRITICAL a, WARNING b and
// c, UNKNOWN d and e, OK f and g.
std::vector<Device> sevenStates() {
  // d has an unreadable input and e a missing one. The others are a at 101 (CRITICAL), b and c at
  // 85 and 86 (WARNING), and f and g (OK). They are listed out of name order so the outputs can
  // tell device order apart from the sorted orders.
  DeviceChannel d = labelled("temp4", "d", 0, 80, 100, 0);
  d.current = {0, Absence::kUnreadable};
  DeviceChannel e = labelled("temp5", "e", 0, 80, 100, 0);
  e.current = {0, Absence::kMissing};
  return {deviceOf("x", "c",
                   {labelled("temp6", "f", 30, 80, 100, 0), labelled("temp2", "b", 85, 80, 100, 0), d,
                    labelled("temp1", "a", 101, 80, 100, 0), e, labelled("temp3", "c", 86, 80, 100, 0),
                    labelled("temp7", "g", 31, 80, 100, 0)})};
}

// What is kept of an output that does not fit, at the limits where one
// more byte keeps one more part: the performance data by state (CRITICAL,
// UNKNOWN, WARNING, OK), the lines of the channels that are not OK (the
// worst first, then by name), and notes that count what is left out.
TEST(CheckDevices, FittingAtTheEdgesOfTheLimit) {
  const std::vector<Device> seven = sevenStates();
  // Eight more OK channels at 20, labelled h through o.
  std::vector<Device> fifteen = seven;
  for (const char* label : {"h", "i", "j", "k", "l", "m", "n", "o"}) {
    fifteen[0].channels.push_back(labelled(std::string("temp_") + label, label, 20, 80, 100, 0));
  }
  struct Case {
    std::string what;
    const std::vector<Device>* devices;
    std::size_t limit;
    std::string text;
  };
  // At 619 the whole output fits exactly and the performance data stay in device order. At 618 and
  // below, the data are reordered by state (CRITICAL, UNKNOWN, WARNING, OK, each by name), dropped
  // from the end, and what was left out is noted in the summary. Long lines go worst first,
  // WARNING before UNKNOWN, and are cut from the end with a counting note. At 345 not even the
  // CRITICAL entry fits, so " |" goes too.
  const Case cases[] = {
      {"exactly the limit: all of it, in device order", &fifteen, 619,
       "HWMON_TEMPS CRITICAL - 15 channels checked, 1 CRITICAL, 2 WARNING, 2 UNKNOWN: c/a 101 CRITICAL (Critical 100), c/b 85 WARNING (High 80), c/c 86 WARNING (High 80) and 2 more |"
       " 'c/f'=30;@80:;@100: 'c/b'=85;@80:;@100: 'c/d'=U;@80:;@100: 'c/a'=101;@80:;@100: 'c/e'=U;@80:;@100: 'c/c'=86;@80:;@100: 'c/g'=31;@80:;@100: 'c/h'=20;@80:;@100: 'c/i'=20;@80:;@100: 'c/j'=20;@80:;@100: 'c/k'=20;@80:;@100: 'c/l'=20;@80:;@100: 'c/m'=20;@80:;@100: 'c/n'=20;@80:;@100: 'c/o'=20;@80:;@100:\n"
       "c/a 101 CRITICAL (Critical 100)\n"
       "c/b 85 WARNING (High 80)\n"
       "c/c 86 WARNING (High 80)\n"
       "c/d U UNKNOWN (input unreadable)\n"
       "c/e U UNKNOWN (input missing)\n"},
      {"one byte less: by state, the OK channels' data last", &fifteen, 618,
       "HWMON_TEMPS CRITICAL - 15 channels checked, 1 CRITICAL, 2 WARNING, 2 UNKNOWN: c/a 101 CRITICAL (Critical 100), c/b 85 WARNING (High 80), c/c 86 WARNING (High 80) and 2 more (performance data of 8 OK channels left out: output limit 618 bytes) |"
       " 'c/a'=101;@80:;@100: 'c/d'=U;@80:;@100: 'c/e'=U;@80:;@100: 'c/b'=85;@80:;@100: 'c/c'=86;@80:;@100: 'c/f'=30;@80:;@100: 'c/g'=31;@80:;@100:\n"
       "c/a 101 CRITICAL (Critical 100)\n"
       "c/b 85 WARNING (High 80)\n"
       "c/c 86 WARNING (High 80)\n"
       "c/d U UNKNOWN (input unreadable)\n"
       "c/e U UNKNOWN (input missing)\n"},
      {"no room for one entry of performance data", &fifteen, 345,
       "HWMON_TEMPS CRITICAL - 15 channels checked, 1 CRITICAL, 2 WARNING, 2 UNKNOWN: c/a 101 CRITICAL (Critical 100), c/b 85 WARNING (High 80), c/c 86 WARNING (High 80) and 2 more (performance data of 1 CRITICAL, 2 UNKNOWN, 2 WARNING and 10 OK channels left out: output limit 345 bytes)\n"
       "(5 lines left out: output limit 345 bytes)\n"},
      {"the CRITICAL entry exactly fills what is left", &fifteen, 346,
       "HWMON_TEMPS CRITICAL - 15 channels checked, 1 CRITICAL, 2 WARNING, 2 UNKNOWN: c/a 101 CRITICAL (Critical 100), c/b 85 WARNING (High 80), c/c 86 WARNING (High 80) and 2 more (performance data of 2 UNKNOWN, 2 WARNING and 10 OK channels left out: output limit 346 bytes) |"
       " 'c/a'=101;@80:;@100:\n"
       "(5 lines left out: output limit 346 bytes)\n"},
      {"UNKNOWN data before WARNING data", &fifteen, 384,
       "HWMON_TEMPS CRITICAL - 15 channels checked, 1 CRITICAL, 2 WARNING, 2 UNKNOWN: c/a 101 CRITICAL (Critical 100), c/b 85 WARNING (High 80), c/c 86 WARNING (High 80) and 2 more (performance data of 2 WARNING and 10 OK channels left out: output limit 384 bytes) |"
       " 'c/a'=101;@80:;@100: 'c/d'=U;@80:;@100: 'c/e'=U;@80:;@100:\n"
       "(5 lines left out: output limit 384 bytes)\n"},
      {"of two WARNING lines, the first by name", &fifteen, 481,
       "HWMON_TEMPS CRITICAL - 15 channels checked, 1 CRITICAL, 2 WARNING, 2 UNKNOWN: c/a 101 CRITICAL (Critical 100), c/b 85 WARNING (High 80), c/c 86 WARNING (High 80) and 2 more (performance data of 10 OK channels left out: output limit 481 bytes) |"
       " 'c/a'=101;@80:;@100: 'c/d'=U;@80:;@100: 'c/e'=U;@80:;@100: 'c/b'=85;@80:;@100: 'c/c'=86;@80:;@100:\n"
       "c/a 101 CRITICAL (Critical 100)\n"
       "c/b 85 WARNING (High 80)\n"
       "(3 lines left out: output limit 481 bytes)\n"},
      {"one line left out", &fifteen, 539,
       "HWMON_TEMPS CRITICAL - 15 channels checked, 1 CRITICAL, 2 WARNING, 2 UNKNOWN: c/a 101 CRITICAL (Critical 100), c/b 85 WARNING (High 80), c/c 86 WARNING (High 80) and 2 more (performance data of 10 OK channels left out: output limit 539 bytes) |"
       " 'c/a'=101;@80:;@100: 'c/d'=U;@80:;@100: 'c/e'=U;@80:;@100: 'c/b'=85;@80:;@100: 'c/c'=86;@80:;@100:\n"
       "c/a 101 CRITICAL (Critical 100)\n"
       "c/b 85 WARNING (High 80)\n"
       "c/c 86 WARNING (High 80)\n"
       "c/d U UNKNOWN (input unreadable)\n"
       "(1 line left out: output limit 539 bytes)\n"},
      {"one OK channel's data left out", &seven, 442,
       "HWMON_TEMPS CRITICAL - 7 channels checked, 1 CRITICAL, 2 WARNING, 2 UNKNOWN: c/a 101 CRITICAL (Critical 100), c/b 85 WARNING (High 80), c/c 86 WARNING (High 80) and 2 more (performance data of 1 OK channel left out: output limit 442 bytes) |"
       " 'c/a'=101;@80:;@100: 'c/d'=U;@80:;@100: 'c/e'=U;@80:;@100: 'c/b'=85;@80:;@100: 'c/c'=86;@80:;@100: 'c/f'=30;@80:;@100:\n"
       "(5 lines left out: output limit 442 bytes)\n"},
  };
  for (const Case& c : cases) {
    CheckSettings settings;
    settings.outputLimit = c.limit;
    const std::string text = CheckDevices(*c.devices, settings).text;
    EXPECT_EQ(text, c.text) << c.what << ", limit " << c.limit;
    // Whatever is cut, the text never exceeds the limit.
    EXPECT_LE(text.size(), c.limit) << c.what;
  }
}

}  // namespace

namespace {

// Nine channels of each state.
std::vector<Device> ninesOfEachState() {
  // 36 channels, interleaved in this order for each i: cI at 101 (CRITICAL, at its Critical of
  // 100), wI at 85 (WARNING), uI unreadable (UNKNOWN) and oI at 30 (OK).
  std::vector<DeviceChannel> channels;
  for (int i = 1; i <= 9; ++i) {
    const std::string n = std::to_string(i);
    channels.push_back(labelled("temp1" + n, "c" + n, 101, 80, 100, 0));
    channels.push_back(labelled("temp2" + n, "w" + n, 85, 80, 100, 0));
    DeviceChannel u = labelled("temp3" + n, "u" + n, 0, 80, 100, 0);
    u.current = {0, Absence::kUnreadable};
    channels.push_back(u);
    channels.push_back(labelled("temp4" + n, "o" + n, 30, 80, 100, 0));
  }
  return {deviceOf("x", "c", channels)};
}

// With nine channels of each state, every count in the note of what is
// left out has one digit, ten none: room is kept for the note as it reads
// when everything is left out, so that an entry that exactly fills what is
// left is kept, and one byte less leaves it out.
TEST(CheckDevices, RoomForTheNoteOfNinesOfEachState) {
  struct Case {
    std::size_t limit;
    std::size_t kept;        // entries of performance data
    std::string lastKept;    // the last of them
    std::string left;        // the note's counts
  };
  // At 364 no entry fits, and 365 keeps the first CRITICAL entry. All CRITICAL and UNKNOWN entries
  // come before any WARNING one: 720 keeps 17 entries and 721 adds u9. The first WARNING entry
  // needs 742, 21 bytes more: its 20 characters plus the space.
  const Case cases[] = {
      {364, 0, "", "9 CRITICAL, 9 UNKNOWN, 9 WARNING and 9 OK channels"},
      {365, 1, "'c/c1'=101;@80:;@100:", "8 CRITICAL, 9 UNKNOWN, 9 WARNING and 9 OK channels"},
      {720, 17, "'c/u8'=U;@80:;@100:", "1 UNKNOWN, 9 WARNING and 9 OK channels"},
      {721, 18, "'c/u9'=U;@80:;@100:", "9 WARNING and 9 OK channels"},
      {741, 18, "'c/u9'=U;@80:;@100:", "9 WARNING and 9 OK channels"},
      {742, 19, "'c/w1'=85;@80:;@100:", "8 WARNING and 9 OK channels"},
  };
  const std::vector<Device> devices = ninesOfEachState();
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    CheckSettings settings;
    settings.outputLimit = c.limit;
    const std::string text = CheckDevices(devices, settings).text;
    EXPECT_LE(text.size(), c.limit);
    const std::string first = text.substr(0, text.find('\n'));
    const std::string limitText = ": output limit " + std::to_string(c.limit) + " bytes)";
    // 27 channels are not OK and three are named, so the summary ends "and 24 more". The note's
    // counts fall as entries are kept.
    EXPECT_NE(first.find(" and 24 more (performance data of " + c.left + " left out" + limitText), std::string::npos)
        << first;
    const std::size_t bar = first.find(" | ");
    const std::string perfdata = bar == std::string::npos ? "" : first.substr(bar + 3);
    std::size_t entries = 0;
    // Each entry holds one "'=", so counting these counts the entries.
    for (std::size_t at = perfdata.find("'="); at != std::string::npos; at = perfdata.find("'=", at + 1)) ++entries;
    EXPECT_EQ(entries, c.kept) << first;
    // std::min keeps substr in range when no entry is kept, in which case both strings are empty.
    EXPECT_EQ(perfdata.substr(perfdata.size() - std::min(perfdata.size(), c.lastKept.size())), c.lastKept) << first;
    // At every one of these limits, all 27 long lines, 9 for each state that is not OK, give way
    // to the note.
    EXPECT_EQ(text.substr(first.size() + 1), "(27 lines left out" + limitText + "\n");
  }
}

}  // namespace
