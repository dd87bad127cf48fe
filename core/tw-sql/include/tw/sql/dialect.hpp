#pragma once

// The SQL dialects the language services know; every lexer, splitter, quoting and safe-mode call
// takes one.

#include <cstdint>

namespace tw::sql {

enum class SqlDialect : std::uint8_t { Postgres, Mysql, Sqlite, Duckdb, Mssql, Clickhouse };

}  // namespace tw::sql
