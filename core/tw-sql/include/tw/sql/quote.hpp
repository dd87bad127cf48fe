#pragma once

// Quoting of identifiers and values for the SQL that the system generates from data. Every
// name is always quoted and every value becomes a literal of the chosen dialect.

#include <string>
#include <string_view>

#include "tw/core/cell.hpp"
#include "tw/sql/dialect.hpp"

namespace tw::sql {

// The name between the dialect's identifier delimiters, with the delimiter escaped.
std::string quote_identifier(std::string_view name, SqlDialect dialect);
void append_quoted_identifier(std::string& out, std::string_view name, SqlDialect dialect);

// A single-quoted string literal; mysql and clickhouse also double every backslash.
std::string quote_string_literal(std::string_view text, SqlDialect dialect);
void append_quoted_string_literal(std::string& out, std::string_view text, SqlDialect dialect);

// A cell as a literal of the dialect.
std::string quote_literal(const CellValue& value, SqlDialect dialect);
void append_quoted_literal(std::string& out, const CellView& value, SqlDialect dialect);

}  // namespace tw::sql
