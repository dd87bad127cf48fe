#pragma once

// The executable-comment phases of the script evaluation, separately callable so that each
// budget can be exercised on its own.

#include <optional>
#include <string_view>
#include <vector>

#include "tw/sql/safe_mode.hpp"

namespace tw::sql::safe_mode {

// Inlining passes and the breadth-first exploration of unwrapped readings. `limit` is set when a
// budget of these phases ran out. With `reuse`, a reading that shares its beginning and its end
// with readings already judged is judged only between them; without, every reading is judged
// whole (the reference the reuse must match). `offers`, when given, receives the verdict of
// every reading judged, in order.
std::optional<SafeModeAssessment> explore_mysql_readings(
    std::string_view sql, SafeModeLevel level, bool& limit, bool reuse = true,
    std::vector<SafeModeAssessment>* offers = nullptr);

// Every body on its own, the script with the bodies stripped, and the text after each body that
// could hide what follows. `suffix_limit` is set when more than 16 such positions exist.
std::optional<SafeModeAssessment> examine_mysql_comment_bodies(std::string_view sql,
                                                               SafeModeLevel level,
                                                               bool& suffix_limit);

}  // namespace tw::sql::safe_mode
