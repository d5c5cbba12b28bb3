#include "check_fit.h"

#include <algorithm>
#include <cstdint>

#include "number.h"
#include "text.h"

namespace {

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

// The mark of a name shortened to fit the output limit.
constexpr std::string_view kShortenedMark = "...";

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

}  // namespace

void AppendShortened(std::string& out, std::string_view name, std::size_t room) {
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

void AppendFitted(std::string& out, const std::string& summary, const std::vector<std::string>& perfdata,
                  const std::vector<CheckState>& perfdataStates, const std::vector<OutputLine>& lines,
                  std::size_t outputLimit) {
  const std::size_t limit = outputLimit == 0 ? SIZE_MAX : outputLimit;
  // " |" before the first entry, " " before each.
  const auto perfCost = [&](std::size_t place, std::size_t i) { return (place == 0 ? 2 : 0) + 1 + perfdata[i].size(); };
  std::size_t used = kPluginPrefix.size() + summary.size() + 1;
  std::size_t whole = used;
  for (std::size_t i = 0; i < perfdata.size(); ++i) whole += perfCost(i, i);
  for (const OutputLine& line : lines) whole += line.text.size() + 1;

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
      return Badness(lines[a].state) > Badness(lines[b].state);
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

  out += kPluginPrefix;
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

void CapOutput(std::string& text, std::size_t limit) {
  if (limit == 0 || text.size() <= limit) return;
  // The status line alone, without its performance data, and cut with
  // the mark when it is still too long.
  std::string_view first = std::string_view(text).substr(0, text.find('\n'));
  if (const std::size_t bar = first.find(" |"); bar != std::string_view::npos) first = first.substr(0, bar);
  std::string capped;
  AppendShortened(capped, first, limit - 1);
  capped += '\n';
  text = std::move(capped);
}
