// The plugin's output fitted to a byte limit: what is kept when not all
// fits (the summary, then the performance data and lines of the channels
// that are not OK, then the OK ones), the notes of what was left out, and
// the last cut of a whole output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "channel_state.h"

// The status line's first word, before its state.
inline constexpr std::string_view kPluginPrefix = "HWMON_TEMPS ";

// One line of the long output.
struct OutputLine {
  std::string text;
  CheckState state;
};

// Appends `name`, or when it is longer than `room` bytes its first bytes
// (whole UTF-8 sequences) and "...", `room` bytes in all.
void AppendShortened(std::string& out, std::string_view name, std::size_t room);

// Appends the status line (kPluginPrefix, `summary`, the performance data) and the
// long output `lines` within `outputLimit` bytes (0: no limit). When not
// all fits, what is kept comes in this order: the status line's summary,
// the performance data of the channels that are not OK (CRITICAL,
// UNKNOWN, WARNING), their lines (the worst first), the performance data
// of OK channels, the lines of OK channels; what
// is left out is said in a note. No performance data, no "|".
void AppendFitted(std::string& out, const std::string& summary, const std::vector<std::string>& perfdata,
                  const std::vector<CheckState>& perfdataStates, const std::vector<OutputLine>& lines,
                  std::size_t outputLimit);

// Cuts `text` (a whole output) to at most `limit` bytes (0: no limit)
// when it is longer: the status line alone, without its performance
// data, shortened with "..." if it must be.
void CapOutput(std::string& text, std::size_t limit);
