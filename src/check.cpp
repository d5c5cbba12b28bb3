#include "check.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <fnmatch.h>
#include <limits>
#include <unistd.h>

#include "number.h"
#include "text.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::string_view kPrefix = "HWMON_TEMPS ";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True for [sign] digits ["." [digits]] | [sign] "." digits, then an
// optional exponent: the plain decimal numbers, without ParseFloat's hex
// form, words and underscores.
bool isDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == text.size();
}

// The number of a range bound, or false for one that is not a finite
// decimal number.
bool parseBound(std::string_view text, double& value) {
  if (!isDecimal(text)) return false;
  const ParsedFloat parsed = ParseFloat(text);
  if (parsed.error || !std::isfinite(parsed.value)) return false;
  value = parsed.value;
  return true;
}

bool isControl(unsigned char b) { return b < 0x20 || b == 0x7F; }

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendEscapedByte(std::string& out, unsigned char b) {
  out += '%';
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0xF];
}

// `name` (already made of AppendNamePart's text) with `quote` doubled.
void appendQuoted(std::string& out, std::string_view name, char quote) {
  for (const char c : name) {
    out += c;
    if (c == quote) out += quote;
  }
}

// A channel's reading in the output; "U", the guidelines' value for a
// reading that could not be made, where the input has no value.
void appendValue(std::string& out, const Reading& reading) {
  if (reading.present() && std::isfinite(reading.value)) {
    AppendPlainNumber(out, reading.value);
  } else {
    out += 'U';
  }
}

// An upper limit counts when it has a value other than 0: drivers without
// one write 0 for it.
bool isLimit(const Reading& limit) {
  return limit.present() && limit.value != 0 && std::isfinite(limit.value);
}

// A lower limit counts whatever its value: 0 degrees is a real low limit
// (jc42's and the lm90 family's power-on value), never "not set".
bool isLowLimit(const Reading& limit) { return limit.present() && std::isfinite(limit.value); }

// A flag counts when it has a value other than 0; an unreadable one
// counts as not set.
bool isFlag(const Reading& flag) { return flag.present() && flag.value != 0; }

// The channel's own limit as a threshold of the performance data: the
// check alerts at or above it, which is the range "@LIMIT:" (inside
// LIMIT..infinity); "80" would mean 0..80 and alert below 0 but not at 80.
void appendLimitRange(std::string& out, const Reading& limit) {
  if (!isLimit(limit)) return;
  out += '@';
  AppendPlainNumber(out, limit.value);
  out += ':';
}

// A low limit as a threshold, where the channel has no upper one: the
// check alerts strictly below it, the range "LIMIT:" (outside
// LIMIT..infinity; "@~:LIMIT" would alert at LIMIT too). A range cannot
// say "below LOW or at or above HIGH", so where both exist the upper one
// is written (see the manual page).
void appendLowLimitRange(std::string& out, const Reading& limit) {
  if (!isLowLimit(limit)) return;
  AppendPlainNumber(out, limit.value);
  out += ':';
}

std::string_view absenceText(Absence absence) {
  switch (absence) {
    case Absence::kNone: return "present";
    case Absence::kMissing: return "missing";
    case Absence::kUnreadable: return "unreadable";
    case Absence::kNotANumber: return "not a number";
    case Absence::kOutOfRange: return "out of range";
    case Absence::kSuspended: return "suspended";
    case Absence::kTooLarge: return "too large";
  }
  return "unreadable";
}

struct Checked {
  const DeviceChannel* channel;
  const ChannelNames* names;
  ChannelState state;
};

void appendReason(std::string& out, const Checked& c, const Thresholds& thresholds) {
  const DeviceChannel& channel = *c.channel;
  switch (c.state.reason) {
    case Reason::kNone: return;
    case Reason::kHigh:
      out += " (High ";
      AppendPlainNumber(out, channel.high.value);
      out += ')';
      return;
    case Reason::kCritical:
      out += " (Critical ";
      AppendPlainNumber(out, channel.critical.value);
      out += ')';
      return;
    case Reason::kEmergency:
      out += " (Emergency ";
      AppendPlainNumber(out, channel.emergency.value);
      out += ')';
      return;
    case Reason::kLow:
      out += " (Low ";
      AppendPlainNumber(out, channel.low.value);
      out += ')';
      return;
    case Reason::kLowCritical:
      out += " (Low Critical ";
      AppendPlainNumber(out, channel.lowCritical.value);
      out += ')';
      return;
    case Reason::kAlarm: out += " (alarm)"; return;
    case Reason::kHighAlarm: out += " (High alarm)"; return;
    case Reason::kLowAlarm: out += " (Low alarm)"; return;
    case Reason::kCriticalAlarm: out += " (Critical alarm)"; return;
    case Reason::kLowCriticalAlarm: out += " (Low Critical alarm)"; return;
    case Reason::kEmergencyAlarm: out += " (Emergency alarm)"; return;
    case Reason::kFault: out += " (sensor fault)"; return;
    case Reason::kSuspended: out += " (device suspended, not read)"; return;
    case Reason::kDisabled: out += " (disabled)"; return;
    case Reason::kWarningRange:
      out += " (warning range ";
      AppendRange(out, thresholds.warning);
      out += ')';
      return;
    case Reason::kCriticalRange:
      out += " (critical range ";
      AppendRange(out, thresholds.critical);
      out += ')';
      return;
    case Reason::kNoReading:
      out += " (input ";
      out += absenceText(channel.current.present() ? Absence::kOutOfRange : channel.current.absence);
      out += ')';
      return;
  }
}

// A checked channel's reading; "U" for a faulty sensor, whose input
// means nothing.
void appendCheckedValue(std::string& out, const Checked& c) {
  if (c.state.reason == Reason::kFault) {
    out += 'U';
  } else {
    appendValue(out, c.channel->current);
  }
}

// The mark of a name shortened to fit the output limit.
constexpr std::string_view kShortenedMark = "...";

// Appends `name`, or when it is longer than `room` bytes its first bytes
// (whole UTF-8 sequences) and kShortenedMark, `room` bytes in all.
void appendShortened(std::string& out, std::string_view name, std::size_t room) {
  if (name.size() <= room) {
    out += name;
    return;
  }
  const std::size_t keep = room > kShortenedMark.size() ? room - kShortenedMark.size() : 0;
  std::size_t end = 0;
  while (end < name.size()) {
    const std::size_t size = DecodeUtf8(name.substr(end)).size;
    if (end + size > keep) break;
    end += size;
  }
  out += name.substr(0, end);
  out += kShortenedMark;
}

void appendChannel(std::string& out, const Checked& c, const Thresholds& thresholds, std::size_t nameRoom) {
  appendShortened(out, c.names->shown, nameRoom);
  if (c.state.reason == Reason::kDisabled) {
    out += " disabled";
    return;
  }
  out += ' ';
  appendCheckedValue(out, c);
  out += ' ';
  out += StateName(c.state.state);
  appendReason(out, c, thresholds);
}

void appendPerfdata(std::string& out, const Checked& c, const Thresholds& thresholds, std::size_t nameRoom) {
  std::string name;
  appendShortened(name, c.names->shown, nameRoom);
  out += '\'';
  appendQuoted(out, name, '\'');
  out += "'=";
  appendCheckedValue(out, c);
  out += ';';
  const DeviceChannel& channel = *c.channel;
  if (thresholds.hasWarning) {
    AppendRange(out, thresholds.warning);
  } else if (isLimit(channel.high)) {
    appendLimitRange(out, channel.high);
  } else {
    appendLowLimitRange(out, channel.low);
  }
  out += ';';
  if (thresholds.hasCritical) {
    AppendRange(out, thresholds.critical);
  } else if (isLimit(channel.critical) || isLimit(channel.emergency)) {
    // The lower of the two is where CRITICAL begins.
    const bool both = isLimit(channel.critical) && isLimit(channel.emergency);
    const Reading& first = !isLimit(channel.critical) || (both && channel.emergency.value < channel.critical.value)
                               ? channel.emergency
                               : channel.critical;
    appendLimitRange(out, first);
  } else {
    appendLowLimitRange(out, channel.lowCritical);
  }
}

// How bad a state is, for ordering: CRITICAL, WARNING, UNKNOWN, OK.
int badness(CheckState state) {
  switch (state) {
    case CheckState::kOk: return 0;
    case CheckState::kUnknown: return 1;
    case CheckState::kWarning: return 2;
    case CheckState::kCritical: return 3;
  }
  return 1;
}

// The order of the performance data: CRITICAL, UNKNOWN, WARNING, OK, so
// that what an output limit cuts from the end is the healthy part.
int perfdataRank(CheckState state) {
  switch (state) {
    case CheckState::kCritical: return 0;
    case CheckState::kUnknown: return 1;
    case CheckState::kWarning: return 2;
    case CheckState::kOk: return 3;
  }
  return 1;
}

constexpr CheckState kPerfdataOrder[] = {CheckState::kCritical, CheckState::kUnknown, CheckState::kWarning,
                                         CheckState::kOk};

// The channels that the status line names, at most.
constexpr std::size_t kSummaryChannels = 3;

// The POSIX character classes of a bracket expression.
constexpr std::string_view kClasses[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                         "lower", "print", "punct", "space", "upper", "xdigit"};

// Reads the bracket expression that opens at pattern[open] ("[") and
// returns the index just past its "]", or npos when it is not closed or
// names an unknown class.
std::size_t bracketEnd(std::string_view pattern, std::size_t open, bool& badClass) {
  std::size_t i = open + 1;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) ++i;
  // A "]" right after the opening (and its negation) is a member.
  if (i < pattern.size() && pattern[i] == ']') ++i;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == ']') return i + 1;
    if (c == '\\') {
      if (i + 1 >= pattern.size()) return std::string_view::npos;
      i += 2;
      continue;
    }
    if (c == '[' && i + 1 < pattern.size() &&
        (pattern[i + 1] == ':' || pattern[i + 1] == '=' || pattern[i + 1] == '.')) {
      const char kind = pattern[i + 1];
      const char closing[] = {kind, ']', 0};
      const std::size_t close = pattern.find(closing, i + 2);
      if (close == std::string_view::npos) return std::string_view::npos;
      if (kind == ':') {
        const std::string_view name = pattern.substr(i + 2, close - (i + 2));
        bool known = false;
        for (const std::string_view k : kClasses) known = known || k == name;
        if (!known) {
          badClass = true;
          return std::string_view::npos;
        }
      }
      i = close + 2;
      continue;
    }
    ++i;
  }
  return std::string_view::npos;
}

bool matchesAny(const std::vector<std::string>& patterns, const ChannelNames& names) {
  for (const std::string& pattern : patterns) {
    for (const std::string& spelling : names.spellings) {
      if (::fnmatch(pattern.c_str(), spelling.c_str(), FNM_PATHNAME) == 0) return true;
    }
  }
  return false;
}

// Appends 0.DIGITS times 10 to the power `pointAfter` in plain decimal.
void appendShifted(std::string& out, std::string_view digits, int pointAfter) {
  if (pointAfter <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-pointAfter), '0');
    out += digits;
    return;
  }
  const auto point = static_cast<std::size_t>(pointAfter);
  if (digits.size() <= point) {
    out += digits;
    out.append(point - digits.size(), '0');
    return;
  }
  out += digits.substr(0, point);
  out += '.';
  out += digits.substr(point);
}
// The text of SIGALRM's line, made before the limit is armed: the handler
// may only write it.
char timeoutLine[96];
std::size_t timeoutLineSize = 0;
int timeoutFd = 1;
int timeoutStatus = static_cast<int>(CheckState::kUnknown);

void onTimeout(int) {
  std::size_t done = 0;
  while (done < timeoutLineSize) {
    const ssize_t n = ::write(timeoutFd, timeoutLine + done, timeoutLineSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(timeoutStatus);
}

// " and " between the last two of `parts`, ", " between the others.
void appendList(std::string& out, const std::vector<std::string>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += parts[i];
  }
}

void appendLimitNote(std::string& out, std::size_t limit) {
  out += " left out: output limit ";
  AppendFloat(out, static_cast<double>(limit));
  out += " bytes)";
}

// "(N line(s) left out: output limit L bytes)".
std::string linesNote(std::size_t left, std::size_t limit) {
  std::string note = "(";
  AppendFloat(note, static_cast<double>(left));
  note += left == 1 ? " line" : " lines";
  appendLimitNote(note, limit);
  return note;
}

// " (performance data of 2 WARNING and 16 OK channels left out: output
// limit L bytes)", the channels counted by state, in the performance
// data's order.
std::string perfdataNote(const std::size_t (&left)[4], std::size_t limit) {
  std::vector<std::string> parts;
  std::size_t total = 0;
  for (const CheckState state : kPerfdataOrder) {
    const std::size_t count = left[static_cast<int>(state)];
    if (count == 0) continue;
    total += count;
    std::string part;
    AppendFloat(part, static_cast<double>(count));
    part += ' ';
    part += StateName(state);
    parts.push_back(std::move(part));
  }
  std::string note = " (performance data of ";
  appendList(note, parts);
  note += total == 1 ? " channel" : " channels";
  appendLimitNote(note, limit);
  return note;
}

// One line of the long output.
struct Line {
  std::string text;
  CheckState state;
};

// Appends the status line (kPrefix, `summary`, the performance data) and the
// long output `lines` within `outputLimit` bytes (0: no limit). When not
// all fits, what is kept comes in this order: the status line's summary,
// the performance data of the channels that are not OK (CRITICAL,
// UNKNOWN, WARNING), their lines (the worst first), the performance data
// of OK channels, the lines of OK channels; what
// is left out is said in a note. No performance data, no "|".
void appendFitted(std::string& out, const std::string& summary, const std::vector<std::string>& perfdata,
                  const std::vector<CheckState>& perfdataStates, const std::vector<Line>& lines,
                  std::size_t outputLimit) {
  const std::size_t limit = outputLimit == 0 ? SIZE_MAX : outputLimit;
  // " |" before the first entry, " " before each.
  const auto perfCost = [&](std::size_t place, std::size_t i) { return (place == 0 ? 2 : 0) + 1 + perfdata[i].size(); };
  std::size_t used = kPrefix.size() + summary.size() + 1;
  std::size_t whole = used;
  for (std::size_t i = 0; i < perfdata.size(); ++i) whole += perfCost(i, i);
  for (const Line& line : lines) whole += line.text.size() + 1;

  std::size_t keptPerf = perfdata.size();
  std::vector<bool> keptLine(lines.size(), true);
  std::string perfNote;
  std::string lineNote;
  // Device order when everything fits, the order earlier versions gave;
  // state order when something must go, so that it is the healthy part.
  std::vector<std::size_t> perfOrder(perfdata.size());
  for (std::size_t i = 0; i < perfOrder.size(); ++i) perfOrder[i] = i;
  if (whole > limit) {
    std::stable_sort(perfOrder.begin(), perfOrder.end(), [&](std::size_t a, std::size_t b) {
      return perfdataRank(perfdataStates[a]) < perfdataRank(perfdataStates[b]);
    });
    // Room for the longest notes, those that leave everything out.
    std::size_t all[4] = {0, 0, 0, 0};
    for (const CheckState state : perfdataStates) ++all[static_cast<int>(state)];
    if (!perfdata.empty()) used += perfdataNote(all, limit).size();
    if (!lines.empty()) used += linesNote(lines.size(), limit).size() + 1;
    const auto take = [&](std::size_t cost) {
      if (used > limit || cost > limit - used) return false;
      used += cost;
      return true;
    };
    std::fill(keptLine.begin(), keptLine.end(), false);
    keptPerf = 0;
    const auto takePerf = [&](bool okToo) {
      while (keptPerf < perfdata.size() && (okToo || perfdataStates[perfOrder[keptPerf]] != CheckState::kOk) &&
             take(perfCost(keptPerf, perfOrder[keptPerf]))) {
        ++keptPerf;
      }
    };
    const auto takeLines = [&](std::vector<std::size_t> order) {
      for (const std::size_t i : order) {
        if (!take(lines[i].text.size() + 1)) break;
        keptLine[i] = true;
      }
    };
    std::vector<std::size_t> alertLines;
    std::vector<std::size_t> okLines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      (lines[i].state == CheckState::kOk ? okLines : alertLines).push_back(i);
    }
    std::stable_sort(alertLines.begin(), alertLines.end(), [&](std::size_t a, std::size_t b) {
      return badness(lines[a].state) > badness(lines[b].state);
    });
    takePerf(false);
    takeLines(alertLines);
    takePerf(true);
    takeLines(okLines);
    std::size_t left[4] = {0, 0, 0, 0};
    for (std::size_t i = keptPerf; i < perfdata.size(); ++i) ++left[static_cast<int>(perfdataStates[perfOrder[i]])];
    if (keptPerf < perfdata.size()) perfNote = perfdataNote(left, limit);
    const auto leftLines = static_cast<std::size_t>(std::count(keptLine.begin(), keptLine.end(), false));
    if (leftLines > 0) lineNote = linesNote(leftLines, limit);
  }

  out += kPrefix;
  out += summary;
  out += perfNote;
  if (keptPerf > 0) out += " |";
  for (std::size_t i = 0; i < keptPerf; ++i) {
    out += ' ';
    out += perfdata[perfOrder[i]];
  }
  out += '\n';
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!keptLine[i]) continue;
    out += lines[i].text;
    out += '\n';
  }
  if (!lineNote.empty()) {
    out += lineNote;
    out += '\n';
  }
}

}  // namespace

std::string_view StateName(CheckState state) {
  switch (state) {
    case CheckState::kOk: return "OK";
    case CheckState::kWarning: return "WARNING";
    case CheckState::kCritical: return "CRITICAL";
    case CheckState::kUnknown: return "UNKNOWN";
  }
  return "UNKNOWN";
}

CheckState WorseState(CheckState a, CheckState b) {
  const auto rank = [](CheckState s) {
    switch (s) {
      case CheckState::kOk: return 0;
      case CheckState::kUnknown: return 1;
      case CheckState::kWarning: return 2;
      case CheckState::kCritical: return 3;
    }
    return 1;
  };
  return rank(a) >= rank(b) ? a : b;
}

ParsedRange ParseRange(std::string_view text) {
  ParsedRange result{{0, kInfinity, false}, {}};
  const auto invalid = [&] {
    result.error.message = "invalid range: ";
    AppendPluginText(result.error.message, text);
    return result;
  };
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '@') {
    result.range.inside = true;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return invalid();
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    if (!parseBound(rest, result.range.end)) return invalid();
  } else {
    const std::string_view start = rest.substr(0, colon);
    const std::string_view end = rest.substr(colon + 1);
    if (start == "~") {
      result.range.start = -kInfinity;
    } else if (!parseBound(start, result.range.start)) {
      // An empty start is 0 only in the form without a colon.
      return invalid();
    }
    if (!end.empty() && !parseBound(end, result.range.end)) return invalid();
  }
  if (result.range.start > result.range.end) return invalid();
  return result;
}

bool RangeAlerts(const Range& range, double value) {
  const bool within = value >= range.start && value <= range.end;
  return range.inside ? within : !within;
}

void AppendRange(std::string& out, const Range& range) {
  if (range.inside) out += '@';
  const bool infiniteEnd = std::isinf(range.end);
  if (range.start == 0 && !std::signbit(range.start) && !infiniteEnd) {
    AppendPlainNumber(out, range.end);
    return;
  }
  if (std::isinf(range.start)) {
    out += '~';
  } else {
    AppendPlainNumber(out, range.start);
  }
  out += ':';
  if (!infiniteEnd) AppendPlainNumber(out, range.end);
}

ChannelState EvaluateChannel(const DeviceChannel& channel, const Thresholds& thresholds, CheckState suspended) {
  if (channel.disabled()) return {CheckState::kOk, Reason::kDisabled};
  if (channel.current.absence == Absence::kSuspended) return {suspended, Reason::kSuspended};
  // An open or shorted diode: whatever the input reads means nothing.
  if (isFlag(channel.fault)) return {CheckState::kUnknown, Reason::kFault};
  if (!channel.current.present() || !std::isfinite(channel.current.value)) {
    return {CheckState::kUnknown, Reason::kNoReading};
  }
  const double value = channel.current.value;
  if (thresholds.hasCritical) {
    if (RangeAlerts(thresholds.critical, value)) return {CheckState::kCritical, Reason::kCriticalRange};
  } else {
    if (isLimit(channel.critical) && value >= channel.critical.value) return {CheckState::kCritical, Reason::kCritical};
    if (isLimit(channel.emergency) && value >= channel.emergency.value) {
      return {CheckState::kCritical, Reason::kEmergency};
    }
    if (isLowLimit(channel.lowCritical) && value < channel.lowCritical.value) {
      return {CheckState::kCritical, Reason::kLowCritical};
    }
    if (isFlag(channel.criticalAlarm)) return {CheckState::kCritical, Reason::kCriticalAlarm};
    if (isFlag(channel.emergencyAlarm)) return {CheckState::kCritical, Reason::kEmergencyAlarm};
    if (isFlag(channel.lowCriticalAlarm)) return {CheckState::kCritical, Reason::kLowCriticalAlarm};
  }
  if (thresholds.hasWarning) {
    if (RangeAlerts(thresholds.warning, value)) return {CheckState::kWarning, Reason::kWarningRange};
  } else {
    if (isLimit(channel.high) && value >= channel.high.value) return {CheckState::kWarning, Reason::kHigh};
    if (isLowLimit(channel.low) && value < channel.low.value) return {CheckState::kWarning, Reason::kLow};
    // The chip's own comparison against its limits: which limit, _alarm
    // does not say (see the manual page).
    if (isFlag(channel.alarm)) return {CheckState::kWarning, Reason::kAlarm};
    if (isFlag(channel.highAlarm)) return {CheckState::kWarning, Reason::kHighAlarm};
    if (isFlag(channel.lowAlarm)) return {CheckState::kWarning, Reason::kLowAlarm};
  }
  return {CheckState::kOk, Reason::kNone};
}

void AppendPlainNumber(std::string& out, double x) {
  // A reading of -0 is a reading of 0: "-0" is not a number of the
  // performance data for every grapher.
  if (x == 0) {
    out += '0';
    return;
  }
  std::string shortest;
  AppendFloat(shortest, x);
  const std::size_t e = shortest.find('e');
  if (e == std::string::npos || !std::isfinite(x)) {
    out += shortest;
    return;
  }
  // "-d.ddde-X": the digits, and where the point goes.
  std::string_view mantissa = std::string_view(shortest).substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  const std::string_view exponentText = std::string_view(shortest).substr(e + 1);
  int exponent = 0;
  for (const char c : exponentText) {
    if (c >= '0' && c <= '9') exponent = exponent * 10 + (c - '0');
  }
  if (exponentText.front() == '-') exponent = -exponent;
  appendShifted(out, digits, exponent + 1);
}

void AppendPluginText(std::string& out, std::string_view text, char quote) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (isControl(b) || b == '|') {
        out += '_';
      } else {
        out += static_cast<char>(b);
        if (quote != 0 && b == static_cast<unsigned char>(quote)) out += quote;
      }
      ++i;
      continue;
    }
    i += AppendValidUtf8(out, text.substr(i));
  }
}

void AppendNamePart(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (isControl(b) || b == '%' || b == '/' || b == '@' || b == '=' || b == '|') {
        appendEscapedByte(out, b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const DecodedRune decoded = DecodeUtf8(text.substr(i));
    if (decoded.rune == kReplacementChar && decoded.size == 1) {
      appendEscapedByte(out, b);
    } else {
      out.append(text.data() + i, decoded.size);
    }
    i += decoded.size;
  }
}

std::vector<ChannelNames> NameChannels(const std::vector<Device>& devices) {
  std::vector<ChannelNames> names;
  std::size_t total = 0;
  for (const Device& device : devices) total += device.channels.size();
  names.reserve(total);
  std::vector<bool> chipRepeats(devices.size(), false);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    for (std::size_t j = i + 1; j < devices.size(); ++j) {
      if (devices[i].chip == devices[j].chip) chipRepeats[i] = chipRepeats[j] = true;
    }
  }
  for (std::size_t d = 0; d < devices.size(); ++d) {
    const Device& device = devices[d];
    std::string chip;
    AppendNamePart(chip, device.chip);
    std::string withDevice = chip;
    withDevice += '@';
    AppendNamePart(withDevice, device.id);
    for (const DeviceChannel& channel : device.channels) {
      bool labelRepeats = false;
      for (const DeviceChannel& other : device.channels) {
        labelRepeats = labelRepeats || (&other != &channel && other.label == channel.label);
      }
      std::string label;
      AppendNamePart(label, channel.label);
      std::string withKey = label;
      withKey += '@';
      AppendNamePart(withKey, channel.key);
      ChannelNames n;
      n.spellings[0] = chip + '/' + label;
      n.spellings[1] = withDevice + '/' + label;
      n.spellings[2] = chip + '/' + withKey;
      n.spellings[3] = withDevice + '/' + withKey;
      n.shown = n.spellings[(chipRepeats[d] ? 1 : 0) + (labelRepeats ? 2 : 0)];
      names.push_back(std::move(n));
    }
  }
  return names;
}

Error CheckPattern(std::string_view pattern) {
  const auto syntaxError = [&](std::string_view what) {
    std::string message = "syntax error in pattern (";
    message += what;
    message += "): ";
    AppendPluginText(message, pattern);
    return Error{std::move(message)};
  };
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 >= pattern.size()) return syntaxError("\\ at the end");
      i += 2;
    } else if (c == '[') {
      bool badClass = false;
      const std::size_t end = bracketEnd(pattern, i, badClass);
      if (end == std::string_view::npos) {
        return syntaxError(badClass ? "unknown character class" : "[ without its ]");
      }
      i = end;
    } else {
      ++i;
    }
  }
  return {};
}

bool SelectChannel(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                   const ChannelNames& names) {
  if (matchesAny(exclude, names)) return false;
  return include.empty() || matchesAny(include, names);
}

CheckOutput CheckDevices(const std::vector<Device>& devices, const CheckSettings& settings) {
  const std::vector<ChannelNames> names = NameChannels(devices);
  std::vector<Checked> checked;
  std::vector<Checked> listed;  // selected and checked or disabled, in device order
  std::size_t n = 0;
  std::size_t disabled = 0;
  std::size_t suspended = 0;
  for (const Device& device : devices) {
    for (const DeviceChannel& channel : device.channels) {
      const ChannelNames& channelNames = names[n++];
      if (!SelectChannel(settings.include, settings.exclude, channelNames)) continue;
      const Checked c{&channel, &channelNames, EvaluateChannel(channel, settings.thresholds, settings.suspended)};
      listed.push_back(c);
      if (c.state.reason == Reason::kDisabled) {
        ++disabled;
        continue;
      }
      if (c.state.reason == Reason::kSuspended) ++suspended;
      checked.push_back(c);
    }
  }

  CheckOutput output{CheckState::kOk, std::string(kPrefix)};
  std::string& out = output.text;
  if (checked.empty()) {
    output.state = settings.noChannels == NoChannels::kOk ? CheckState::kOk : CheckState::kUnknown;
    out += StateName(output.state);
    out += " - no temperature channel checked under ";
    AppendPluginText(out, settings.path);
    out += '\n';
    return output;
  }

  std::size_t counts[4] = {0, 0, 0, 0};
  for (const Checked& c : checked) {
    output.state = WorseState(output.state, c.state.state);
    ++counts[static_cast<int>(c.state.state)];
  }
  // The channels that are not OK: the worst state first, then by name.
  std::vector<const Checked*> alerts;
  for (const Checked& c : checked) {
    if (c.state.state != CheckState::kOk) alerts.push_back(&c);
  }
  std::stable_sort(alerts.begin(), alerts.end(), [](const Checked* a, const Checked* b) {
    if (a->state.state != b->state.state) return badness(a->state.state) > badness(b->state.state);
    return a->names->shown < b->names->shown;
  });

  // Names are shortened so that a few long labels cannot take the room
  // of every other channel: an eighth of the limit each.
  const std::size_t nameRoom = settings.outputLimit == 0 ? SIZE_MAX : settings.outputLimit / 8;
  std::string summary(StateName(output.state));
  summary += " - ";
  AppendFloat(summary, static_cast<double>(checked.size()));
  summary += checked.size() == 1 ? " channel checked" : " channels checked";
  for (const auto& [count, what] : {std::pair{suspended, " suspended"}, std::pair{disabled, " disabled"}}) {
    if (count == 0) continue;
    summary += ", ";
    AppendFloat(summary, static_cast<double>(count));
    summary += what;
  }
  if (alerts.empty()) {
    // The hottest channel with a reading, the first of equals in scan order.
    const Checked* hottest = nullptr;
    for (const Checked& c : checked) {
      if (!c.channel->current.present()) continue;
      if (hottest == nullptr || c.channel->current.value > hottest->channel->current.value) hottest = &c;
    }
    if (hottest != nullptr) {
      summary += ", hottest ";
      appendShortened(summary, hottest->names->shown, nameRoom);
      summary += ' ';
      appendValue(summary, hottest->channel->current);
    }
  } else {
    const char* separator = ", ";
    for (const CheckState level : {CheckState::kCritical, CheckState::kWarning, CheckState::kUnknown}) {
      const std::size_t count = counts[static_cast<int>(level)];
      if (count == 0) continue;
      summary += separator;
      separator = ", ";
      AppendFloat(summary, static_cast<double>(count));
      summary += ' ';
      summary += StateName(level);
    }
    separator = ": ";
    for (std::size_t i = 0; i < alerts.size() && i < kSummaryChannels; ++i) {
      summary += separator;
      separator = ", ";
      appendChannel(summary, *alerts[i], settings.thresholds, nameRoom);
    }
    if (alerts.size() > kSummaryChannels) {
      summary += " and ";
      AppendFloat(summary, static_cast<double>(alerts.size() - kSummaryChannels));
      summary += " more";
    }
  }

  std::vector<std::string> perfdata;
  std::vector<CheckState> perfdataStates;
  perfdata.reserve(checked.size());
  perfdataStates.reserve(checked.size());
  for (const Checked& c : checked) {
    std::string entry;
    appendPerfdata(entry, c, settings.thresholds, nameRoom);
    perfdata.push_back(std::move(entry));
    perfdataStates.push_back(c.state.state);
  }
  std::vector<Line> lines;
  const auto addLine = [&](const Checked& c) {
    lines.push_back({{}, c.state.state});
    appendChannel(lines.back().text, c, settings.thresholds, nameRoom);
  };
  if (settings.verbose) {
    for (const Checked& c : listed) addLine(c);
  } else {
    if (alerts.size() > kSummaryChannels) {
      for (const Checked* c : alerts) addLine(*c);
    }
    // A suspended device is OK, but the output says why it has no reading.
    for (const Checked& c : checked) {
      if (c.state.reason == Reason::kSuspended && c.state.state == CheckState::kOk) addLine(c);
    }
  }

  out.clear();
  appendFitted(out, summary, perfdata, perfdataStates, lines, settings.outputLimit);
  CapOutput(out, settings.outputLimit);
  return output;
}

CheckOutput UnknownOutput(std::string_view message) {
  CheckOutput output{CheckState::kUnknown, std::string(kPrefix)};
  output.text += "UNKNOWN - ";
  AppendPluginText(output.text, message);
  output.text += '\n';
  return output;
}

void CapOutput(std::string& text, std::size_t limit) {
  if (limit == 0 || text.size() <= limit) return;
  // The status line alone, without its performance data, and cut with
  // the mark when it is still too long.
  std::string_view first = std::string_view(text).substr(0, text.find('\n'));
  if (const std::size_t bar = first.find(" |"); bar != std::string_view::npos) first = first.substr(0, bar);
  std::string capped;
  appendShortened(capped, first, limit - 1);
  capped += '\n';
  text = std::move(capped);
}

void ArmTimeout(unsigned seconds, int outFd, CheckState state) {
  timeoutFd = outFd;
  timeoutStatus = static_cast<int>(state);
  std::string line(kPrefix);
  line += StateName(state);
  line += " - timed out after ";
  AppendFloat(line, seconds);
  line += seconds == 1 ? " second\n" : " seconds\n";
  if (line.size() > sizeof timeoutLine) line.resize(sizeof timeoutLine);
  line.copy(timeoutLine, line.size());
  timeoutLineSize = line.size();
  struct sigaction action {};
  action.sa_handler = onTimeout;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, nullptr);
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  ::sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
  ::alarm(seconds);
}

void DisarmTimeout() { ::alarm(0); }
