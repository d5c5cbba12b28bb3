// Fuzzes ParseArguments with the tool's one option.
//
// The input is the argument vector after the program name, its arguments
// separated by NUL bytes (empty input: no arguments; a trailing NUL: a last
// empty argument). A short re-derivation of the rules, written as a table
// of argument shapes, gives the expected outcome, message and bound value,
// which must agree exactly. The usage text must not depend on the parse.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_fail.h"
#include "options.h"

namespace {

constexpr std::string_view kDefault = "/sys/class/hwmon";
constexpr std::string_view kHelp = "Path where libsensor stores it's information";
constexpr std::string_view kUsageBlock =
    "  -path string\n    \tPath where libsensor stores it's information (default "
    "\"/sys/class/hwmon\")\n";

[[noreturn]] void fail(const char* what, const std::vector<std::string_view>& args) {
  std::fprintf(stderr, "fuzz_options: %s\n  arguments:", what);
  for (const std::string_view arg : args) {
    std::fprintf(stderr, " [");
    for (const char c : arg) std::fprintf(stderr, "%02x", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
    std::fprintf(stderr, "]");
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

struct Expected {
  ParseOutcome outcome = ParseOutcome::kParsed;
  std::string message;
  std::string path{kDefault};
};

// What an argument is, judged on its own.
enum class Shape { kStop, kTerminator, kBadSyntax, kFlag };

Shape shapeOf(std::string_view arg, std::string_view& flag) {
  if (arg.size() < 2 || arg[0] != '-') return Shape::kStop;
  if (arg == "--") return Shape::kTerminator;
  flag = arg.substr(arg.starts_with("--") ? 2 : 1);
  if (flag.starts_with("-") || flag.starts_with("=")) return Shape::kBadSyntax;
  return Shape::kFlag;
}

Expected derive(const std::vector<std::string_view>& args) {
  Expected e;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view flag;
    switch (shapeOf(args[i], flag)) {
      case Shape::kStop:
      case Shape::kTerminator:
        return e;
      case Shape::kBadSyntax:
        e.outcome = ParseOutcome::kBadArgument;
        e.message = "bad flag syntax: " + std::string(args[i]);
        return e;
      case Shape::kFlag:
        break;
    }
    const std::size_t equals = flag.find('=');
    const std::string_view name = flag.substr(0, equals);
    if (name != "path") {
      if (name == "h" || name == "help") {
        e.outcome = ParseOutcome::kHelp;
      } else {
        e.outcome = ParseOutcome::kBadArgument;
        e.message = "flag provided but not defined: -" + std::string(name);
      }
      return e;
    }
    if (equals != std::string_view::npos) {
      e.path = flag.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      e.path = args[++i];
    } else {
      e.outcome = ParseOutcome::kBadArgument;
      e.message = "flag needs an argument: -path";
      return e;
    }
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> args = FuzzArguments(input);

  std::string path(kDefault);
  OptionSet set;
  DefineStringOption(set, "path", &path, kHelp);
  const ParseResult result = ParseArguments(set, args);
  const Expected expected = derive(args);

  if (result.outcome != expected.outcome) fail("outcome", args);
  if (result.message != expected.message) fail(("message [" + result.message + "]").c_str(), args);
  if (path != expected.path) fail("bound value", args);
  if (UsageOptions(set) != kUsageBlock || kUsageBlock.size() != 94) fail("usage block", args);
  const std::string_view program = args.empty() ? std::string_view() : args[0];
  if (UsageHeading(program) != "Usage of " + std::string(program) + ":\n") fail("usage heading", args);
  return 0;
}
