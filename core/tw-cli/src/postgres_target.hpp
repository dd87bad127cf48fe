#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tw/core/connection.hpp"
#include "tw/core/result_set.hpp"
#include "tw/core/schema.hpp"
#include "tw/core/secret.hpp"
#include "tw/sql/splitter.hpp"

namespace tw::cli {

// What a PostgreSQL command needs to connect: the settings read from the URL and the password.
struct PostgresTarget {
  ConnectionConfig settings;
  std::optional<SecretBuffer> password;
};

// Reads the URL into settings and resolves the password. On a URL the importer refuses, prints
// "invalid PostgreSQL connection URL: {}" and returns the exit code 2.
std::variant<PostgresTarget, int> prepare_postgres(std::string_view target);

// The outcome of a PostgreSQL command body: its value, a command error (text form), or the
// runtime that could not be started.
template <class T>
struct PgOutcome {
  std::optional<T> value;
  std::string error;
  bool runtime_failed = false;
};

PgOutcome<ColumnarResultSet> postgres_query(const PostgresTarget& target, bool safe_mode,
                                            const std::vector<sql::StatementSpan>& statements,
                                            std::uint64_t row_limit);
PgOutcome<SchemaInfo> postgres_introspect(const PostgresTarget& target, const std::string& schema);

}  // namespace tw::cli
