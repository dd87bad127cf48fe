#pragma once

// The dialect words of the text-service, comparison and export calls.

#include <string_view>

#include "tw/sql/dialect.hpp"

namespace tw::ffi {

// "mysql", "sqlite", "duckdb", "mssql" or "clickhouse" (Unicode white space around ignored, ASCII
// case ignored); every other word, the empty one included, is postgres. Never fails.
sql::SqlDialect parse_dialect(std::string_view word);

}  // namespace tw::ffi
