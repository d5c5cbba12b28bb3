// Fuzzes the plugin's command line (ParseCheckArguments) and its range
// parser (ParseRange).
//
// The input is the argument vector after the program name, its arguments
// separated by NUL bytes, as for fuzz_options. Every argument is also
// parsed as a range on its own. Checked: an accepted range has start <= end,
// alerts at its own finite bounds exactly when it is an "@" range, and
// reads back the same from its written form; a malformed one says
// "invalid range: "; -w and --critical= take a value exactly when
// ParseRange does; an accepted command line carries valid ranges and no
// message, a refused one a message; parsing is the same twice.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "check_options.h"
#include "fuzz_fail.h"
#include "range.h"

namespace {

constexpr const char* kTarget = "fuzz_check_options";

bool sameRange(const Range& a, const Range& b) {
  return a.start == b.start && a.end == b.end && a.inside == b.inside;
}

void checkRange(const Range& range, std::string_view text) {
  if (std::isnan(range.start) || std::isnan(range.end) || range.start > range.end) {
    FuzzFail(kTarget, "accepted range with start > end or not a number", text);
  }
  if (std::isfinite(range.start) && RangeAlerts(range, range.start) != range.inside) {
    FuzzFail(kTarget, "alert at the range's start", text);
  }
  if (std::isfinite(range.end) && RangeAlerts(range, range.end) != range.inside) {
    FuzzFail(kTarget, "alert at the range's end", text);
  }
  std::string written;
  AppendRange(written, range);
  const ParsedRange again = ParseRange(written);
  if (again.error || !sameRange(again.range, range)) {
    FuzzFail(kTarget, ("written form does not read back: " + written).c_str(), text);
  }
}

// The range that ParseRange makes of `text`; checks it. False when refused.
bool checkParseRange(std::string_view text, Range& range) {
  const ParsedRange parsed = ParseRange(text);
  if (parsed.error) {
    if (!parsed.error.message.starts_with("invalid range: ")) FuzzFail(kTarget, "range error message", text);
    return false;
  }
  checkRange(parsed.range, text);
  range = parsed.range;
  return true;
}

void checkLine(const CheckCommandLine& line, std::string_view input) {
  if ((line.action == CheckAction::kBadUsage) == line.message.empty()) {
    FuzzFail(kTarget, "message without an error, or an error without a message", input);
  }
  if (line.action != CheckAction::kCheck) return;
  const Thresholds& t = line.settings.thresholds;
  if (t.hasWarning) checkRange(t.warning, input);
  if (t.hasCritical) checkRange(t.critical, input);
}

bool sameLine(const CheckCommandLine& a, const CheckCommandLine& b) {
  const Thresholds& x = a.settings.thresholds;
  const Thresholds& y = b.settings.thresholds;
  return a.action == b.action && a.message == b.message && a.settings.path == b.settings.path &&
         a.settings.include == b.settings.include && a.settings.exclude == b.settings.exclude &&
         a.settings.verbose == b.settings.verbose && x.hasWarning == y.hasWarning &&
         x.hasCritical == y.hasCritical && (!x.hasWarning || sameRange(x.warning, y.warning)) &&
         (!x.hasCritical || sameRange(x.critical, y.critical));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> args = FuzzArguments(input);

  const CheckCommandLine line = ParseCheckArguments(args);
  checkLine(line, input);
  if (!sameLine(line, ParseCheckArguments(args))) FuzzFail(kTarget, "two parses differ", input);

  for (const std::string_view arg : args) {
    Range range{};
    const bool accepted = checkParseRange(arg, range);
    // The options take exactly the ranges that the parser takes.
    const std::string critical = "--critical=" + std::string(arg);
    for (const std::vector<std::string_view>& form :
         {std::vector<std::string_view>{"-w", arg}, std::vector<std::string_view>{critical}}) {
      const CheckCommandLine one = ParseCheckArguments(form);
      if ((one.action == CheckAction::kCheck) != accepted) FuzzFail(kTarget, "option and parser disagree", arg);
      const Thresholds& t = one.settings.thresholds;
      if (accepted && !sameRange(form.size() == 2 ? t.warning : t.critical, range)) {
        FuzzFail(kTarget, "option stores another range", arg);
      }
    }
  }
  return 0;
}
