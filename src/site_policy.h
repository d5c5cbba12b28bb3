// The site policy: a small line-oriented file in which a site sets or
// distrusts the limits of chosen channels, ignores channels and gives them
// labels of its own, once for every engine. hwmon-temps-devices and
// check_hwmon_temps apply it to a scan before their output; the tool's
// document never sees it.
//
//   # comment (a "#" that begins a word, to the end of the line)
//   match PATTERN...           a new rule: the channels whose name matches
//                              any PATTERN (the check's -i/-x syntax)
//   high|critical|emergency|low|low_critical DEGREES|distrust
//   label TEXT                 the site's label (the rest of the line)
//   ignore                     the channel leaves every output
//
// Every rule that matches a channel applies to it, in file order: a later
// rule's setting replaces an earlier one's, an ignore is final. Rules match
// the channel as the scan names it, before any site label.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "device.h"
#include "error.h"

// Where the programs look for the file when no --policy is given; a
// missing file there is no policy and no error.
inline constexpr std::string_view kDefaultPolicyPath = "/etc/hwmon-temps/policy";

// A file larger than this is refused: no site writes one, and a mistaken
// path (a device, a log) must not be read whole.
inline constexpr std::size_t kMaxPolicyBytes = 1 << 20;

// The limits a rule can set, in the order of the attribute table.
enum class PolicyLimit { kHigh, kCritical, kEmergency, kLow, kLowCritical };
inline constexpr std::size_t kPolicyLimitCount = 5;

// The key of a limit in the file and in every output ("low_critical").
std::string_view PolicyLimitName(std::size_t limit);
// The channel's reading of that limit.
Reading DeviceChannel::*PolicyLimitMember(std::size_t limit);

enum class LimitAction { kNone, kSet, kDistrust };

struct PolicyLimitSetting {
  LimitAction action = LimitAction::kNone;
  double value = 0;      // degrees, for kSet
  std::size_t line = 0;  // where the setting stands
};

struct PolicyRule {
  std::size_t line = 0;  // of its match line
  std::vector<std::string> patterns;
  PolicyLimitSetting limits[kPolicyLimitCount];
  bool ignore = false;
  std::size_t ignoreLine = 0;
  bool hasLabel = false;
  std::string label;
  std::size_t labelLine = 0;
};

struct SitePolicy {
  std::string file;  // as given, for messages and outputs ("" for none)
  std::vector<PolicyRule> rules;
  bool active() const { return !file.empty(); }
};

struct [[nodiscard]] ParsedPolicy {
  SitePolicy policy;
  Error error;  // "FILE:LINE: what is wrong" at the first bad line
};

// Parses the text of a policy file named `file`. Fails at the first line
// that is not a comment, a blank, a match or a setting of the current rule:
// an unknown key, a setting before any match, a key given twice in one
// rule, a malformed pattern, a limit that is not a finite number of degrees
// nor "distrust", a key with a missing or extra value, a byte 0.
ParsedPolicy ParsePolicy(std::string_view text, const std::string& file);

// Reads and parses the policy at `path`. With `optional` (the default
// path) a missing file is no policy (file empty) and no error; any other
// failure to read it, and any failure when it was named, is an error that
// names the file.
ParsedPolicy LoadPolicy(const std::string& path, bool optional);

// Where a channel's effective limit comes from.
enum class LimitSource { kChip, kSite, kDistrusted };

// "chip", "site" or "distrusted".
std::string_view LimitSourceName(LimitSource source);

struct LimitOrigin {
  LimitSource source = LimitSource::kChip;
  std::size_t line = 0;  // of the setting, for kSite and kDistrusted
  Reading chip;          // the chip's own reading of the limit
};

// What the policy did to one channel that stays in the outputs.
struct ChannelPolicy {
  std::vector<std::size_t> rules;  // lines of the rules that matched, in file order
  LimitOrigin limits[kPolicyLimitCount];
  bool relabelled = false;
  std::size_t labelLine = 0;
  std::string chipLabel;  // the label before the site's
  // Bit i: kTemperatureAttributes[i] had a file and was set aside
  // (SetAsideByPolicy).
  unsigned long setAside = 0;

  // The limit's effective value differs from the chip's own.
  bool changed(std::size_t limit) const { return limits[limit].source != LimitSource::kChip; }
};

// True for an attribute that the policy set aside on this channel, so
// that no output reads it as the chip's word: a distrusted limit, the
// alarm flag of a limit the site sets or distrusts, and the channel's
// alarm flag (tempN_alarm, raised by any of the chip's limits) once any
// limit is the site's.
bool SetAsideByPolicy(const ChannelPolicy& policy, const AttributeKind& kind);

struct IgnoredChannel {
  std::string device, chip, channel, label;
  std::size_t line = 0;  // of the ignore that removed it
};

struct AppliedPolicy {
  std::string file;  // "" when no policy was applied
  std::size_t ruleCount = 0;
  // Per device left and per channel left, in the order of the devices.
  std::vector<std::vector<ChannelPolicy>> channels;
  std::vector<IgnoredChannel> ignored;

  bool active() const { return !file.empty(); }
};

// Applies `policy` to `devices`: each channel's limits become the
// effective ones (a distrusted limit is missing, as is every attribute
// SetAsideByPolicy names), a site label replaces the
// label, ignored channels are removed and so is a device left without
// channels. Without an active policy nothing changes and the result is
// inactive.
AppliedPolicy ApplyPolicy(const SitePolicy& policy, std::vector<Device>& devices);

// What a policy does to a host, for people: per channel the rules that
// matched, each limit with its source and the chip's own, the label; then
// the ignored channels.
std::string ExplainPolicy(const std::vector<Device>& devices, const AppliedPolicy& applied);
