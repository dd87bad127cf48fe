#pragma once

// Validation of a WHERE predicate typed by a user before it is pasted into a browse SELECT:
// it must be one balanced, read-only predicate that cannot end the statement, leave a quote or
// comment open, or smuggle in a second statement or a write. Works on tokens and the safe-mode
// classification; runs nothing.

#include <expected>
#include <string>
#include <string_view>

#include "tw/sql/dialect.hpp"

namespace tw::session {

// Success, or one of the nine "raw WHERE filter ..." messages. The text is checked as given,
// not trimmed; the token checks run in token order, so the earliest offending token decides.
std::expected<void, std::string> validate_raw_where_predicate(std::string_view text,
                                                              sql::SqlDialect dialect);

}  // namespace tw::session
