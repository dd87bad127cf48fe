#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/error.hpp"

namespace tw::cli {

// One option a command accepts. An option with a `missing_value` message takes the next
// argument as its value; one without is a plain flag.
struct OptionSpec {
  std::string_view name;
  std::string_view missing_value;
};

// What a command accepts after its command word.
struct CommandGrammar {
  std::string_view command = {};  // named in the unknown-flag message
  std::span<const OptionSpec> specs = {};
  bool dash_is_positional = false;  // a lone "-" names standard input
};

// Called for every option occurrence, in order; `value` is empty for flags. Returning a message
// stops the reading there with that usage error.
using OptionHandler =
    std::function<std::optional<std::string>(std::string_view name, std::string_view value)>;

// Reads the arguments after a command word: "--" ends the options, options only by their full
// name, a value option takes the next argument whatever it is, an empty argument is positional,
// any other argument starting with "-" is an unknown flag (a lone "-" is positional only when
// `dash_is_positional`). Returns the positional arguments in order; a usage error's message is
// the line for standard error.
[[nodiscard]] Result<std::vector<std::string>> parse_command_args(std::span<const std::string> args,
                                                                  const CommandGrammar& grammar,
                                                                  const OptionHandler& on_option);

}  // namespace tw::cli
