#include "check.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <limits>
#include <unistd.h>

#include "number.h"
#include "pattern.h"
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

// The channel's name as "chip/label", written for the output.
void appendName(std::string& out, const std::string& chip, const std::string& label, char quote) {
  AppendPluginText(out, chip, quote);
  out += '/';
  AppendPluginText(out, label, quote);
}

// A limit of the performance data: empty where the channel has none.
void appendLimit(std::string& out, double limit) {
  if (limit != 0 && std::isfinite(limit)) AppendFloat(out, limit);
}

void appendValue(std::string& out, double value) {
  // "U": the guidelines' value for a reading that could not be made.
  if (std::isfinite(value)) {
    AppendFloat(out, value);
  } else {
    out += 'U';
  }
}

void appendReason(std::string& out, const Temp& temp, const ChannelState& channel,
                  const Thresholds& thresholds) {
  switch (channel.reason) {
    case Reason::kNone: return;
    case Reason::kHigh:
      out += " (High ";
      AppendFloat(out, temp.High);
      out += ')';
      return;
    case Reason::kCritical:
      out += " (Critical ";
      AppendFloat(out, temp.Critical);
      out += ')';
      return;
    case Reason::kAlarm: out += " (alarm)"; return;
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
    case Reason::kNoReading: out += " (no reading)"; return;
  }
}

struct Checked {
  const std::string* chip;
  const std::string* label;
  const Temp* temp;
  ChannelState state;
};

void appendChannel(std::string& out, const Checked& c, const Thresholds& thresholds) {
  appendName(out, *c.chip, *c.label, 0);
  out += ' ';
  appendValue(out, c.temp->Current);
  out += ' ';
  out += StateName(c.state.state);
  appendReason(out, *c.temp, c.state, thresholds);
}

void appendPerfdata(std::string& out, const Checked& c, const Thresholds& thresholds) {
  out += '\'';
  appendName(out, *c.chip, *c.label, '\'');
  out += "'=";
  appendValue(out, c.temp->Current);
  out += ';';
  if (thresholds.hasWarning) {
    AppendRange(out, thresholds.warning);
  } else {
    appendLimit(out, c.temp->High);
  }
  out += ';';
  if (thresholds.hasCritical) {
    AppendRange(out, thresholds.critical);
  } else {
    appendLimit(out, c.temp->Critical);
  }
}

// The text of SIGALRM's line, made before the limit is armed: the handler
// may only write it.
char timeoutLine[96];
std::size_t timeoutLineSize = 0;
int timeoutFd = 1;

void onTimeout(int) {
  std::size_t done = 0;
  while (done < timeoutLineSize) {
    const ssize_t n = ::write(timeoutFd, timeoutLine + done, timeoutLineSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(static_cast<int>(CheckState::kUnknown));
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
    AppendFloat(out, range.end);
    return;
  }
  if (std::isinf(range.start)) {
    out += '~';
  } else {
    AppendFloat(out, range.start);
  }
  out += ':';
  if (!infiniteEnd) AppendFloat(out, range.end);
}

ChannelState EvaluateChannel(const Temp& temp, const Thresholds& thresholds) {
  const double value = temp.Current;
  if (!std::isfinite(value)) return {CheckState::kUnknown, Reason::kNoReading};
  if (thresholds.hasCritical) {
    if (RangeAlerts(thresholds.critical, value)) return {CheckState::kCritical, Reason::kCriticalRange};
  } else {
    if (temp.Critical != 0 && value >= temp.Critical) return {CheckState::kCritical, Reason::kCritical};
    // The flag is a number too: NaN is "not 0" and counts as set.
    if (temp.Alarm != 0) return {CheckState::kCritical, Reason::kAlarm};
  }
  if (thresholds.hasWarning) {
    if (RangeAlerts(thresholds.warning, value)) return {CheckState::kWarning, Reason::kWarningRange};
  } else if (temp.High != 0 && value >= temp.High) {
    return {CheckState::kWarning, Reason::kHigh};
  }
  return {CheckState::kOk, Reason::kNone};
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
    const DecodedRune decoded = DecodeUtf8(text.substr(i));
    if (decoded.rune == kReplacementChar && decoded.size == 1) {
      AppendUtf8(out, kReplacementChar);
    } else {
      out.append(text.data() + i, decoded.size);
    }
    i += decoded.size;
  }
}

Selection SelectChannel(const std::vector<std::string>& include,
                        const std::vector<std::string>& exclude, std::string_view name) {
  const auto matchesAny = [&](const std::vector<std::string>& patterns, bool& matched) -> Error {
    matched = false;
    for (const std::string& pattern : patterns) {
      ElementMatch match = MatchElement(pattern, name);
      if (match.error) {
        std::string message = std::move(match.error.message);
        message += ": ";
        AppendPluginText(message, pattern);
        return Error{std::move(message)};
      }
      if (match.matched) {
        matched = true;
        return {};
      }
    }
    return {};
  };
  bool excluded = false;
  if (Error error = matchesAny(exclude, excluded)) return {false, std::move(error)};
  if (excluded) return {false, {}};
  if (include.empty()) return {true, {}};
  bool included = false;
  if (Error error = matchesAny(include, included)) return {false, std::move(error)};
  return {included, {}};
}

CheckOutput CheckReport(const SensorReport& report, const CheckSettings& settings) {
  std::vector<Checked> checked;
  std::string name;
  for (const auto& [chip, sensor] : report) {
    for (const auto& [label, temp] : sensor) {
      name.assign(chip).append("/").append(label);
      Selection selection = SelectChannel(settings.include, settings.exclude, name);
      if (selection.error) return UnknownOutput(selection.error.message);
      if (!selection.selected) continue;
      checked.push_back({&chip, &label, &temp, EvaluateChannel(temp, settings.thresholds)});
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

  for (const Checked& c : checked) output.state = WorseState(output.state, c.state.state);
  out += StateName(output.state);
  out += " - ";
  AppendFloat(out, static_cast<double>(checked.size()));
  out += checked.size() == 1 ? " channel checked" : " channels checked";
  if (output.state == CheckState::kOk) {
    // The hottest channel, the first of equals in report order.
    const Checked* hottest = &checked.front();
    for (const Checked& c : checked) {
      if (c.temp->Current > hottest->temp->Current) hottest = &c;
    }
    out += ", hottest ";
    appendName(out, *hottest->chip, *hottest->label, 0);
    out += ' ';
    appendValue(out, hottest->temp->Current);
  } else {
    // The channels that are not OK, the worst state first, each state's
    // channels in report order.
    const char* separator = ": ";
    for (const CheckState level : {CheckState::kCritical, CheckState::kWarning, CheckState::kUnknown}) {
      for (const Checked& c : checked) {
        if (c.state.state != level) continue;
        out += separator;
        separator = ", ";
        appendChannel(out, c, settings.thresholds);
      }
    }
  }
  out += " |";
  for (const Checked& c : checked) {
    out += ' ';
    appendPerfdata(out, c, settings.thresholds);
  }
  out += '\n';
  if (settings.verbose) {
    for (const Checked& c : checked) {
      appendChannel(out, c, settings.thresholds);
      out += '\n';
    }
  }
  return output;
}

CheckOutput UnknownOutput(std::string_view message) {
  CheckOutput output{CheckState::kUnknown, std::string(kPrefix)};
  output.text += "UNKNOWN - ";
  AppendPluginText(output.text, message);
  output.text += '\n';
  return output;
}

void ArmTimeout(unsigned seconds, int outFd) {
  timeoutFd = outFd;
  std::string line(kPrefix);
  line += "UNKNOWN - timed out after ";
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
