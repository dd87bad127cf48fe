#pragma once

// Preview and commit of a table's staged changes: the safe-mode level words and the refusal of
// PostgreSQL connections that would misread the generated string literals.

#include <string_view>

#include "tw/core/enums.hpp"

namespace tw::ffi {

// The level of a word: trimmed, ASCII case ignored, "off" and "guarded" are themselves, every
// other text (the empty one included) is alert. Never fails.
SafeModeLevel parse_safe_mode(std::string_view text);

// The refusal of preview and commit on a PostgreSQL connection whose standard_conforming_strings
// is off: there a backslash in a generated literal is an escape, and a staged value could change
// the statement.
inline constexpr std::string_view kNonConformingStrings =
    "cannot write staged changes as SQL: the server's standard_conforming_strings is off, so "
    "string literals would not be read as written";

}  // namespace tw::ffi
