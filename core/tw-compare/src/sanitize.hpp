#pragma once

// Cleaning of the type, default and extra texts that the migration script copies from the
// compared schemas: what comes out is one expression that cannot end its statement or start
// another, or nothing at all.

#include <string>
#include <string_view>

#include "tw/sql/dialect.hpp"

namespace tw::compare {

// Control characters become spaces, white space and comments between tokens one space; the
// text is cut before the first ";", top-level ",", unmatched ")", unclosed literal, identifier
// or comment, and (mssql) a statement word at depth 0. Empty when a parenthesis stays open.
std::string sanitize_ddl_fragment(std::string_view text, sql::SqlDialect dialect);

}  // namespace tw::compare
