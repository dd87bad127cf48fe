#pragma once

// Preview and commit of a table's staged changes: the safe-mode level words.

#include <string_view>

#include "tw/core/enums.hpp"

namespace tw::ffi {

// The level of a word: trimmed, ASCII case ignored, "off" and "guarded" are themselves, every
// other text (the empty one included) is alert. Never fails.
SafeModeLevel parse_safe_mode(std::string_view text);

}  // namespace tw::ffi
