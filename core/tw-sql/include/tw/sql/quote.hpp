#pragma once

// Quoting of identifiers and values for the SQL that the system generates from data. Every
// name is always quoted and every value becomes a literal of the chosen dialect.

#include <cstdint>
#include <string>
#include <string_view>

#include "tw/core/cell.hpp"
#include "tw/sql/dialect.hpp"

namespace tw::sql {

// How a PostgreSQL server may read the backslashes of the literals written. `Conforming`: as
// plain characters, which is how a server with standard_conforming_strings on reads '...'.
// `EitherSetting`: the literal must read the same with the setting off as well (the library's
// own statements, which a reload can meet before the session hears of it), so a text holding a
// backslash is written as an escape string E'...' with each backslash and each quote doubled;
// a text without one keeps the plain form. Other dialects ignore it.
enum class PgBackslashes : std::uint8_t { Conforming, EitherSetting };

// The name between the dialect's identifier delimiters, with the delimiter escaped.
std::string quote_identifier(std::string_view name, SqlDialect dialect);
void append_quoted_identifier(std::string& out, std::string_view name, SqlDialect dialect);

// A single-quoted string literal; mysql and clickhouse also double every backslash, and so does
// postgres where `pg` asks for an escape string.
std::string quote_string_literal(std::string_view text, SqlDialect dialect,
                                 PgBackslashes pg = PgBackslashes::Conforming);
void append_quoted_string_literal(std::string& out, std::string_view text, SqlDialect dialect,
                                  PgBackslashes pg = PgBackslashes::Conforming);

// A cell as a literal of the dialect.
std::string quote_literal(const CellValue& value, SqlDialect dialect,
                          PgBackslashes pg = PgBackslashes::Conforming);
void append_quoted_literal(std::string& out, const CellView& value, SqlDialect dialect,
                           PgBackslashes pg = PgBackslashes::Conforming);

}  // namespace tw::sql
