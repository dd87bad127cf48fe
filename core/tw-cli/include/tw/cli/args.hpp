#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::cli {

// One option a command accepts. An option with a `missing_value` message takes the next
// argument as its value; one without is a plain flag.
struct OptionSpec {
  std::string_view name;
  std::string_view missing_value;
};

// A usage error: the message for standard error; the command exits with 2.
struct UsageError {
  std::string message;
};

// Called for every option occurrence, in order; `value` is empty for flags. Returning a message
// stops the reading there with that usage error.
using OptionHandler =
    std::function<std::optional<std::string>(std::string_view name, std::string_view value)>;

// Reads the arguments after a command word: "--" ends the options, options only by their full
// name, a value option takes the next argument whatever it is, an empty argument is positional,
// any other argument starting with "-" is an unknown flag (a lone "-" is positional only when
// `dash_is_positional`). Returns the positional arguments in order.
std::expected<std::vector<std::string>, UsageError> parse_command_args(
    std::span<const std::string> args, std::string_view command, std::span<const OptionSpec> specs,
    bool dash_is_positional, const OptionHandler& on_option);

}  // namespace tw::cli
