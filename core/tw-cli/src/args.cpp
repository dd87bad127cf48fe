#include "tw/cli/args.hpp"

namespace tw::cli {

std::expected<std::vector<std::string>, UsageError> parse_command_args(
    std::span<const std::string> args, std::string_view command, std::span<const OptionSpec> specs,
    bool dash_is_positional, const OptionHandler& on_option) {
  std::vector<std::string> positional;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.empty() || arg[0] != '-' || (arg == "-" && dash_is_positional)) {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    for (const auto& s : specs) {
      if (s.name == arg) spec = &s;
    }
    if (spec == nullptr) {
      return std::unexpected(UsageError{"unknown flag for " + std::string(command) + ": " + arg});
    }
    std::string_view value;
    if (!spec->missing_value.empty()) {
      if (i + 1 >= args.size())
        return std::unexpected(UsageError{std::string(spec->missing_value)});
      value = args[++i];
    }
    if (auto problem = on_option(spec->name, value)) {
      return std::unexpected(UsageError{std::move(*problem)});
    }
  }
  return positional;
}

}  // namespace tw::cli
