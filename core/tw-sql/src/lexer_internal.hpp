#pragma once

#include <string_view>
#include <vector>

#include "tw/sql/dialect.hpp"
#include "tw/sql/token.hpp"

namespace tw::sql::detail {

// tokenize() without the remembered sqlite sigil and "(" scans and without the clickhouse
// heredoc index: quadratic on hostile input, but the reference those shortcuts must match.
std::vector<SqlToken> tokenize_without_shortcuts(std::string_view sql, SqlDialect dialect);

}  // namespace tw::sql::detail
