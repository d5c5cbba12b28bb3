/*
 * Parses command-line arguments against an OptionSet and builds its usage text. DefineStringOption
 * records each bound string's current content as the default, ParseArguments later writes parsed
 * values through the same pointers, and UsageOptions lists options in registration order.
 */
#include "options.h"

namespace {

// Linear scan; with duplicate names the first registered one wins.
const StringOption* findOption(const OptionSet& set, std::string_view name) {
  for (const StringOption& option : set.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

ParseResult badArgument(std::string_view format, std::string_view subject) {
  std::string message(format);
  message += subject;
  return {ParseOutcome::kBadArgument, std::move(message)};
}

// The default in double quotes, with the escapes a reader of the usage
// text needs to see where it begins and ends.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

void DefineStringOption(OptionSet& set, std::string_view name, std::string* value,
                        std::string_view help) {
  // The default is copied now, so defining must precede parsing for the usage text to show the
  // initial value.
  set.options.push_back({std::string(name), std::string(help), *value, value});
}

ParseResult ParseArguments(const OptionSet& set, const std::vector<std::string_view>& args) {
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string_view arg = args[next];
    // An empty argument or a lone "-" stops parsing without being consumed.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::string_view name = arg.substr(1);
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options and is consumed
      name = arg.substr(2);
    }
    // name is never empty here, since "--" broke out above; this rejects "---x" and "-=v".
    if (name[0] == '-' || name[0] == '=') return badArgument("bad flag syntax: ", arg);
    ++next;

    bool hasValue = false;
    std::string_view value;
    // Splits at the first "=", so "-a=b=c" stores "b=c" and "-a=" stores the empty text.
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      hasValue = true;
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }

    const StringOption* option = findOption(set, name);
    if (option == nullptr) {
      // Help is recognised only when no option is defined with that name.
      if (name == "help" || name == "h") return {ParseOutcome::kHelp, {}};
      return badArgument("flag provided but not defined: -", name);
    }
    if (!hasValue) {
      if (next == args.size()) return badArgument("flag needs an argument: -", name);
      // The next argument is taken verbatim, even if it begins with a dash.
      value = args[next++];
    }
    option->value->assign(value);
  }
  return {ParseOutcome::kParsed, {}};
}

std::string UsageHeading(std::string_view programName) {
  std::string heading = "Usage of ";
  heading += programName;
  heading += ":\n";
  return heading;
}

std::string UsageOptions(const OptionSet& set) {
  std::string block;
  for (const StringOption& option : set.options) {
    block += "  -";
    block += option.name;
    block += " string\n    \t";
    block += option.help;
    block += " (default ";
    block += quoted(option.defaultText);
    block += ")\n";
  }
  return block;
}
