#pragma once

// The SQL lexer: tokens of a text in a dialect, as byte spans into that text (the caller keeps the
// text alive), and the keyword and literal tests built on it.

#include <string_view>
#include <vector>

#include "tw/sql/dialect.hpp"
#include "tw/sql/token.hpp"

namespace tw::sql {

// Cuts `sql` into tokens by the lexical rules of `dialect`. The tokens cover the text without
// gap or overlap and none is empty; unclosed strings, identifiers and comments run to the end.
// A PostgreSQL string constant continued over a line break ('a' LF 'b') is one token, as the
// server reads it.
// Never fails, also on invalid UTF-8, and runs in time linear in the text.
std::vector<SqlToken> tokenize(std::string_view sql, SqlDialect dialect);

// `word` is upper-case ASCII; true when it is one of the 110 words of the keyword table.
bool is_keyword(std::string_view word) noexcept;

// `word` is upper-case ASCII; true when it is one of the 21 built-in function names.
bool is_builtin_function(std::string_view word) noexcept;

// For the text of one string-literal token: true when it ends with the delimiter that closes
// its opening, by the dialect's escape rules (in postgres, of the last part of a constant
// continued over line breaks).
bool is_closed_string_literal(std::string_view token_text, SqlDialect dialect) noexcept;

// For the text of one quoted-identifier token: true when it ends with its closing delimiter.
bool is_closed_quoted_identifier(std::string_view token_text, SqlDialect dialect) noexcept;

}  // namespace tw::sql
