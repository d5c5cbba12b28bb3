/*
 * Escapes each channel's chip, device id, label and key into name parts, joins them into four
 * spellings per channel and matches the -i and -x patterns against those spellings. NameChannels
 * needs every device at once, since a repeated chip name is found across the whole list. Its
 * result has one entry per channel, in device order and then channel order, so a caller walking
 * the same devices the same way can index it with a running count.
 */
#include "channel_names.h"

#include <cstddef>
#include <fnmatch.h>

#include "text.h"

namespace {

bool isControl(unsigned char b) { return b < 0x20 || b == 0x7F; }

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The high four bits pick the first digit and the low four the second: '/' (0x2F) becomes "%2F".
void appendEscapedByte(std::string& out, unsigned char b) {
  out += '%';
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0xF];
}

bool matchesAny(const std::vector<std::string>& patterns, const ChannelNames& names) {
  for (const std::string& pattern : patterns) {
    for (const std::string& spelling : names.spellings) {
      if (::fnmatch(pattern.c_str(), spelling.c_str(), FNM_PATHNAME) == 0) return true;
    }
  }
  return false;
}

}  // namespace

void AppendNamePart(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // '%' is escaped as well, so a literal "%2F" in a label cannot collide with an escaped '/'.
      if (isControl(b) || b == '%' || b == '/' || b == '@' || b == '=' || b == '|') {
        appendEscapedByte(out, b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const DecodedRune decoded = DecodeUtf8(text.substr(i));
    // A byte that starts no valid sequence shows as U+FFFD of size 1; it is escaped alone and
    // decoding resumes at the next byte. A real U+FFFD in the text is a longer sequence and is
    // copied unchanged.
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
      // Bit 0 adds the device and bit 1 the key. For example, a repeated chip with a unique label
      // gives index 1, which is withDevice/label.
      n.shown = n.spellings[(chipRepeats[d] ? 1 : 0) + (labelRepeats ? 2 : 0)];
      names.push_back(std::move(n));
    }
  }
  return names;
}

bool SelectChannel(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                   const ChannelNames& names) {
  // Exclusion wins, so a channel matching both lists is dropped. An empty include list selects
  // every channel that is not excluded.
  if (matchesAny(exclude, names)) return false;
  return include.empty() || matchesAny(include, names);
}
