#pragma once

#include <cstdint>

namespace tw::sql {

enum class SqlDialect : std::uint8_t { Postgres, Mysql, Sqlite, Duckdb, Mssql, Clickhouse };

}  // namespace tw::sql
