/*
 * Sorts a command's arguments into positionals, which it returns in order, and options, which it
 * hands to the command's callback as it meets them, so what the callback did for earlier options
 * stands even when a later argument fails.
 */
#include "args.hpp"

namespace tw::cli {

Result<std::vector<std::string>> parse_command_args(std::span<const std::string> args,
                                                    const CommandGrammar& grammar,
                                                    const OptionHandler& on_option) {
  std::vector<std::string> positional;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.empty() || arg[0] != '-' ||
        (arg == "-" && grammar.dash_is_positional)) {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    for (const auto& s : grammar.specs) {
      if (s.name == arg) spec = &s;
    }
    if (spec == nullptr) {
      return fail(ErrorCode::InvalidArgument,
                  "unknown flag for " + std::string(grammar.command) + ": " + arg);
    }
    std::string_view value;
    if (!spec->missing_value.empty()) {
      if (i + 1 >= args.size()) {
        return fail(ErrorCode::InvalidArgument, std::string(spec->missing_value));
      }
      // Advancing the index here keeps the loop from reading the value a second time: in
      // `--dialect --` the "--" becomes the value and does not end the options.
      value = args[++i];
    }
    if (auto problem = on_option(spec->name, value)) {
      return fail(ErrorCode::InvalidArgument, std::move(*problem));
    }
  }
  return positional;
}

}  // namespace tw::cli
