#pragma once

// The executable-comment phases of the script evaluation, separately callable so that each
// budget can be exercised on its own.

#include <optional>
#include <string_view>

#include "tw/sql/safe_mode.hpp"

namespace tw::sql::safe_mode {

// Inlining passes and the breadth-first exploration of unwrapped readings. `limit` is set when a
// budget of these phases ran out.
std::optional<SafeModeAssessment> explore_mysql_readings(std::string_view sql, SafeModeLevel level,
                                                         bool& limit);

// Every body on its own, the script with the bodies stripped, and the text after each body that
// could hide what follows. `suffix_limit` is set when more than 16 such positions exist.
std::optional<SafeModeAssessment> examine_mysql_comment_bodies(std::string_view sql,
                                                               SafeModeLevel level,
                                                               bool& suffix_limit);

}  // namespace tw::sql::safe_mode
