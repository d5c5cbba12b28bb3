// The names of the plugin's channels, CHIP[@DEVICE]/LABEL[@CHANNEL], each
// part quoted so that distinct texts stay distinct, and the choice of the
// channels that -i and -x select by them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "device.h"

// Appends one part of a channel's name (a chip, a device id, a label):
// "%", "/", "@", "=", "|", the control characters and the bytes that
// begin no valid UTF-8 sequence as "%" and two upper-case hex digits, any
// other byte itself. Distinct texts stay distinct.
void AppendNamePart(std::string& out, std::string_view text);

// The names of one channel: CHIP[@DEVICE]/LABEL[@CHANNEL], each part
// written by AppendNamePart.
struct ChannelNames {
  std::string shown;  // "@DEVICE" only where the chip name repeats on the
                      // host, "@CHANNEL" only where the label repeats on
                      // the device: unique among the scan's channels
  // The four spellings that -i and -x match: without and with "@DEVICE",
  // without and with "@CHANNEL" (shown is one of them).
  std::string spellings[4];
};

// The names of every channel of `devices`, device by device and channel
// by channel.
std::vector<ChannelNames> NameChannels(const std::vector<Device>& devices);

// Whether a channel is checked: one of its spellings matches one of
// `include` (or `include` is empty) and none matches any of `exclude`.
// Patterns match as fnmatch(3) with FNM_PATHNAME: no wildcard and no
// bracket expression matches the "/" between chip and label.
bool SelectChannel(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                   const ChannelNames& names);
