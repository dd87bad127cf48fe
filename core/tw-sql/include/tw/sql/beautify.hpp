#pragma once

// The SQL beautifier: a script re-laid out from its tokens (upper-case keywords, top-level clauses
// on their own lines); the text returned is the caller's.

#include <string>
#include <string_view>

#include "tw/sql/dialect.hpp"

namespace tw::sql {

// Reformats SQL in one pass over its tokens: keywords in upper case, top-level clauses on lines
// of their own, single spaces between tokens, a line break after each ";" and each line
// comment. Literals, quoted identifiers and comments are copied byte for byte; in mssql a GO
// batch line stays on a line of its own. Where a new layout would change what a statement does,
// the text stays as written: a line break between two string literals, a word glued to a number
// or parameter, and in sqlite the argument list of a virtual table's module. Never fails and
// never checks the SQL.
std::string beautify_sql(std::string_view sql, SqlDialect dialect);

}  // namespace tw::sql
