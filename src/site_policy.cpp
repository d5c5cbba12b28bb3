/*
 * Reads a site policy file, applies it to scanned devices and explains the result. LoadPolicy
 * reads the bytes and hands them to ParsePolicy, where each "match" line opens a rule and the key
 * lines after it fill that rule until the next match. ApplyPolicy runs every rule against each
 * channel's names as the scan gave them. It overwrites the channels' limit readings and labels in
 * place, drops ignored channels and any device left empty, and records where each kept channel's
 * limits came from. ExplainPolicy and the text exporter read that record back, indexed in step
 * with the devices ApplyPolicy left.
 */
#include "site_policy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "channel_names.h"
#include "number.h"
#include "pattern.h"
#include "range.h"

namespace {

// The two tables are parallel: index i names the limit held in member i. The same index selects
// rule.limits, LimitOrigin and the exported kind label, so the orders must stay in step.
constexpr std::string_view kLimitNames[kPolicyLimitCount] = {"high", "critical", "emergency", "low",
                                                             "low_critical"};
constexpr Reading DeviceChannel::*kLimitMembers[kPolicyLimitCount] = {
    &DeviceChannel::high, &DeviceChannel::critical, &DeviceChannel::emergency, &DeviceChannel::low,
    &DeviceChannel::lowCritical};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string lineNumber(std::size_t line) { return std::to_string(line); }

// The words of a line up to its comment: runs of bytes between blanks, a
// "\" keeping the next byte in the word (the pattern syntax reads it), a
// "#" at the start of a word ending the line.
std::vector<std::string_view> splitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == text.size() || text[i] == '#') break;
    const std::size_t start = i;
    while (i < text.size() && !isBlank(text[i])) i += text[i] == '\\' && i + 1 < text.size() ? 2u : 1u;
    words.push_back(text.substr(start, i - start));
  }
  return words;
}

struct [[nodiscard]] LabelText {
  std::string text;
  Error error;
};

// The value of a label line: the rest of the line up to a comment, its
// blanks trimmed, or one double-quoted string in which "\" keeps the next
// byte (for a label with "#" or blanks at its ends).
LabelText labelText(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size() && isBlank(rest[i])) ++i;
  rest = rest.substr(i);
  LabelText result;
  // In the quoted form the backslash is dropped and the byte after it is kept, so `"a \"b\""`
  // gives `a "b"`.
  if (!rest.empty() && rest[0] == '"') {
    std::size_t j = 1;
    bool closed = false;
    for (; j < rest.size(); ++j) {
      if (rest[j] == '\\' && j + 1 < rest.size()) {
        result.text += rest[++j];
      } else if (rest[j] == '"') {
        closed = true;
        break;
      } else {
        result.text += rest[j];
      }
    }
    if (!closed) return {{}, Error{"label: the quoted text has no closing \""}};
    // After the closing quote, only blanks and a comment may follow; splitWords finds any other
    // word.
    if (!splitWords(rest.substr(j + 1)).empty()) return {{}, Error{"label: text after the quoted label"}};
  } else {
    std::size_t end = 0;
    // In the unquoted form, end trails the last non-blank byte before a comment, so trailing
    // blanks are trimmed. A "#" joined to the preceding byte stays in the label: `CPU#1  # main`
    // gives "CPU#1".
    for (std::size_t k = 0; k < rest.size(); ++k) {
      if (rest[k] == '#' && (k == 0 || isBlank(rest[k - 1]))) break;
      if (!isBlank(rest[k])) end = k + 1;
    }
    result.text.assign(rest.substr(0, end));
  }
  // An empty quoted string is refused, just like a line with no text.
  if (result.text.empty()) return {{}, Error{"label needs a text"}};
  return result;
}

// Returns -1 for any word that is not a limit name; ParsePolicy then tests it against the other
// keys.
int limitIndex(std::string_view key) {
  for (std::size_t i = 0; i < kPolicyLimitCount; ++i) {
    if (kLimitNames[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// The index of the limit that `kind` is (a limit's own attribute).
std::size_t limitOf(const AttributeKind& kind) {
  // Meant for a limit's own attribute. Any other kind falls through to 0, the index of high.
  for (std::size_t i = 0; i < kPolicyLimitCount; ++i) {
    if (kLimitMembers[i] == kind.member) return i;
  }
  return 0;
}

}  // namespace

std::string_view PolicyLimitName(std::size_t limit) { return kLimitNames[limit]; }

Reading DeviceChannel::*PolicyLimitMember(std::size_t limit) { return kLimitMembers[limit]; }

std::string_view LimitSourceName(LimitSource source) {
  switch (source) {
    case LimitSource::kChip: return "chip";
    case LimitSource::kSite: return "site";
    case LimitSource::kDistrusted: return "distrusted";
  }
  // Reached only for a value the enum does not name.
  return "chip";
}

ParsedPolicy ParsePolicy(std::string_view text, const std::string& file) {
  ParsedPolicy parsed;
  parsed.policy.file = file;
  std::size_t number = 0;
  // Each failure reports file:line for the line being read and clears the rules, so a failed parse
  // carries no partial policy.
  const auto fail = [&](const std::string& message) {
    parsed.policy.rules.clear();
    parsed.error = Error{file + ":" + lineNumber(number) + ": " + message};
    return parsed;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++number;
    // Lines count from 1. The last line need not end in "\n", and a final "\n" adds no empty line,
    // because pos then passes the end.
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // A CRLF line ending reads the same as LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) return fail("a byte 0 (not a text file?)");

    const std::vector<std::string_view> words = splitWords(line);
    if (words.empty()) continue;
    const std::string_view key = words[0];
    const std::string keyText(key);
    if (key == "match") {
      // Each pattern is checked when it is read, so a malformed one fails at its own line rather
      // than at matching.
      if (words.size() < 2) return fail("match needs one or more patterns");
      PolicyRule rule;
      rule.line = number;
      for (std::size_t i = 1; i < words.size(); ++i) {
        if (const Error bad = CheckPattern(words[i])) return fail("match: " + bad.message);
        rule.patterns.emplace_back(words[i]);
      }
      parsed.policy.rules.push_back(std::move(rule));
      continue;
    }
    const int limit = limitIndex(key);
    if (limit < 0 && key != "label" && key != "ignore") {
      return fail("unknown key '" + keyText +
                  "' (match, high, critical, emergency, low, low_critical, label, ignore)");
    }
    // Key lines fill the rule of the latest match line.
    if (parsed.policy.rules.empty()) return fail(keyText + " before any match line: a rule begins with match");
    PolicyRule& rule = parsed.policy.rules.back();
    // A key repeated within one rule is an error that names both lines. The same key in different
    // rules is allowed; the later rule wins in ApplyPolicy.
    const auto twice = [&](std::size_t earlier) {
      return fail(keyText + " given twice in the rule of line " + lineNumber(rule.line) + " (first on line " +
                  lineNumber(earlier) + ")");
    };
    if (key == "ignore") {
      if (words.size() != 1) return fail("ignore takes no value");
      if (rule.ignore) return twice(rule.ignoreLine);
      rule.ignore = true;
      rule.ignoreLine = number;
      continue;
    }
    if (key == "label") {
      if (rule.hasLabel) return twice(rule.labelLine);
      // The label is taken from the raw line, not from the words, so blanks inside it survive. The
      // first "label" in the line is the key itself, since only blanks come before the first word,
      // and 5 is its length.
      const std::size_t at = line.find("label");
      LabelText label = labelText(line.substr(at + 5));
      if (label.error) return fail(label.error.message);
      rule.hasLabel = true;
      rule.label = std::move(label.text);
      rule.labelLine = number;
      continue;
    }
    PolicyLimitSetting& setting = rule.limits[limit];
    if (setting.action != LimitAction::kNone) return twice(setting.line);
    if (words.size() != 2) return fail(keyText + " takes one value: degrees Celsius or distrust");
    if (words[1] == "distrust") {
      setting = {LimitAction::kDistrust, 0, number};
      continue;
    }
    // Any finite value that ParseFloat accepts is a setting; infinities and NaN are refused.
    const ParsedFloat value = ParseFloat(words[1]);
    if (value.error || !std::isfinite(value.value)) {
      return fail(keyText + ": not a number of degrees Celsius nor distrust: " + std::string(words[1]));
    }
    setting = {LimitAction::kSet, value.value, number};
  }
  return parsed;
}

ParsedPolicy LoadPolicy(const std::string& path, bool optional) {
  // An empty path means no policy: the default result has no rules and no error.
  if (path.empty()) return {};
  // Whether the default file is there costs no descriptor: a run that has
  // none left fails at its scan, as without a policy.
  struct stat status {};
  // Only a missing optional file is silent. Any other stat failure goes on to open, which reports
  // it.
  if (optional && ::stat(path.c_str(), &status) != 0 && errno == ENOENT) return {};
  // A blocking read, unlike the scan's: a policy may come through a pipe
  // (--policy <(...)), whose writer must be waited for.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT && optional) return {};
    return {{}, Error{path + ": cannot be read: " + std::strerror(err)}};
  }
  std::string bytes;
  char buffer[4096];
  int err = 0;
  // Reading stops after passing kMaxPolicyBytes by at most one buffer, so an oversized input, even
  // an endless pipe, is caught without being read in full. An interrupted read is retried, and end
  // of file or an error ends the loop.
  while (bytes.size() <= kMaxPolicyBytes) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) err = errno;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Opening a directory for reading succeeds; it is the read that fails with EISDIR.
  if (err == EISDIR) return {{}, Error{path + ": is a directory, not a policy file"}};
  if (err != 0) return {{}, Error{path + ": cannot be read: " + std::strerror(err)}};
  if (bytes.size() > kMaxPolicyBytes) return {{}, Error{path + ": larger than 1 MiB, not a policy file"}};
  return ParsePolicy(bytes, path);
}

// Example: when only critical is set by the site, the critical reading is kept (false), while the
// critical alarm and the channel's general alarm are set aside (true). If critical is distrusted,
// its reading is set aside as well. The alarms of unchanged limits are kept.
bool SetAsideByPolicy(const ChannelPolicy& policy, const AttributeKind& kind) {
  bool anyChanged = false;
  for (std::size_t i = 0; i < kPolicyLimitCount; ++i) {
    if (!policy.changed(i)) continue;
    anyChanged = true;
    if (kind.member == kLimitMembers[i]) return policy.limits[i].source == LimitSource::kDistrusted;
    if (kind.role == AttributeRole::kAlarm && kind.limit == kLimitNames[i]) return true;
  }
  return anyChanged && kind.member == &DeviceChannel::alarm;
}

AppliedPolicy ApplyPolicy(const SitePolicy& policy, std::vector<Device>& devices) {
  AppliedPolicy applied;
  // An inactive policy leaves the devices untouched and returns an empty record.
  if (!policy.active()) return applied;
  applied.file = policy.file;
  applied.ruleCount = policy.rules.size();
  // Rules match the names the scan gives, before any site label.
  const std::vector<ChannelNames> names = NameChannels(devices);
  std::size_t n = 0;
  std::vector<Device> kept;
  kept.reserve(devices.size());
  for (Device& device : devices) {
    std::vector<DeviceChannel> channels;
    std::vector<ChannelPolicy> policies;
    for (DeviceChannel& channel : device.channels) {
      const ChannelNames& channelNames = names[n++];
      ChannelPolicy result;
      // The chip's values are captured before any rule overwrites the channel's readings.
      for (std::size_t i = 0; i < kPolicyLimitCount; ++i) result.limits[i].chip = channel.*kLimitMembers[i];
      std::size_t ignoredBy = 0;
      std::string label;
      // Rules apply in file order. A later setting of the same limit, or a later label, replaces
      // an earlier one, while the first ignore line is the one recorded.
      for (const PolicyRule& rule : policy.rules) {
        if (!SelectChannel(rule.patterns, {}, channelNames)) continue;
        result.rules.push_back(rule.line);
        for (std::size_t i = 0; i < kPolicyLimitCount; ++i) {
          const PolicyLimitSetting& setting = rule.limits[i];
          if (setting.action == LimitAction::kNone) continue;
          LimitOrigin& origin = result.limits[i];
          origin.line = setting.line;
          Reading& effective = channel.*kLimitMembers[i];
          if (setting.action == LimitAction::kSet) {
            origin.source = LimitSource::kSite;
            effective = Reading{setting.value, Absence::kNone};
          } else {
            origin.source = LimitSource::kDistrusted;
            // A distrusted limit becomes a missing reading, so it has no value in the exported
            // families and is not counted as unreadable.
            effective = Reading{0, Absence::kMissing};
          }
        }
        if (rule.hasLabel) {
          result.relabelled = true;
          result.labelLine = rule.labelLine;
          label = rule.label;
        }
        if (rule.ignore && ignoredBy == 0) ignoredBy = rule.ignoreLine;
      }
      for (std::size_t i = 0; i < kTemperatureAttributeCount; ++i) {
        const AttributeKind& kind = kTemperatureAttributes[i];
        if (!SetAsideByPolicy(result, kind)) continue;
        // Limit readings may already have been overwritten above, so a limit's existence is judged
        // from the captured chip value. Alarms are not touched by the rule loop, so their own
        // reading still tells.
        const bool existed = kind.role == AttributeRole::kAlarm ? (channel.*kind.member).exists()
                                                                 : result.limits[limitOf(kind)].chip.exists();
        // Bit i refers to the attribute's index in kTemperatureAttributes.
        if (existed) result.setAside |= 1UL << i;
        channel.*kind.member = Reading{0, Absence::kMissing};
      }
      // An ignored channel is recorded with its scan label and kept out of the output channels.
      if (ignoredBy != 0) {
        applied.ignored.push_back({device.id, device.chip, channel.key, channel.label, ignoredBy});
        continue;
      }
      if (result.relabelled) {
        // The scan's label moves to chipLabel and the site's label replaces it.
        result.chipLabel = std::move(channel.label);
        channel.label = std::move(label);
      }
      channels.push_back(std::move(channel));
      policies.push_back(std::move(result));
    }
    // Devices left without channels are dropped, which keeps applied.channels parallel to the new
    // devices vector.
    if (channels.empty()) continue;
    device.channels = std::move(channels);
    kept.push_back(std::move(device));
    applied.channels.push_back(std::move(policies));
  }
  devices = std::move(kept);
  return applied;
}

namespace {

// Prints "none" when the chip has no file for the limit, and "unusable" when the file exists but
// gives no finite value.
void appendDegrees(std::string& out, const Reading& reading) {
  if (!reading.present() || !std::isfinite(reading.value)) {
    out += reading.exists() ? "unusable" : "none";
    return;
  }
  AppendPlainNumber(out, reading.value);
}

}  // namespace

std::string ExplainPolicy(const std::vector<Device>& devices, const AppliedPolicy& applied) {
  std::string out;
  if (!applied.active()) {
    out += "no policy: every limit is the chip's\n";
    return out;
  }
  out += "policy " + applied.file + ": " + std::to_string(applied.ruleCount) +
         (applied.ruleCount == 1 ? " rule\n" : " rules\n");
  // Both bounds are checked, so a record that is shorter than the devices is read only as far as
  // it goes.
  for (std::size_t d = 0; d < devices.size() && d < applied.channels.size(); ++d) {
    const Device& device = devices[d];
    for (std::size_t c = 0; c < device.channels.size() && c < applied.channels[d].size(); ++c) {
      const DeviceChannel& channel = device.channels[c];
      const ChannelPolicy& policy = applied.channels[d][c];
      out += device.chip + "@" + device.id + "/" + channel.key + " (" + channel.label + "): ";
      if (policy.rules.empty()) {
        out += "no rule\n";
      } else {
        out += policy.rules.size() == 1 ? "rule of line" : "rules of lines";
        for (std::size_t i = 0; i < policy.rules.size(); ++i) {
          out += i == 0 ? " " : ", ";
          out += std::to_string(policy.rules[i]);
        }
        out += '\n';
      }
      for (std::size_t i = 0; i < kPolicyLimitCount; ++i) {
        const LimitOrigin& origin = policy.limits[i];
        const Reading& effective = channel.*kLimitMembers[i];
        // Applies the same skip rule as the limit_source family.
        if (origin.source == LimitSource::kChip && !effective.exists()) continue;
        out += "  ";
        out += kLimitNames[i];
        out += ' ';
        appendDegrees(out, effective);
        out += " (";
        out += LimitSourceName(origin.source);
        if (origin.source != LimitSource::kChip) {
          out += ", line " + std::to_string(origin.line) + "; the chip's ";
          appendDegrees(out, origin.chip);
        }
        out += ")\n";
      }
      if (policy.relabelled) {
        out += "  label " + channel.label + " (site, line " + std::to_string(policy.labelLine) +
               "; the chip's " + policy.chipLabel + ")\n";
      }
    }
  }
  // Ignored channels are listed after all kept ones, in the order ApplyPolicy met them.
  for (const IgnoredChannel& ignored : applied.ignored) {
    out += ignored.chip + "@" + ignored.device + "/" + ignored.channel + " (" + ignored.label +
           "): ignored (line " + std::to_string(ignored.line) + ")\n";
  }
  return out;
}
