#pragma once

// Statement splitting: the statements of a script as spans into its text (the caller keeps the
// text alive), and the statement at a cursor.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/sql/dialect.hpp"

namespace tw::json {
class JsonWriter;
}

namespace tw::sql {

// One top-level statement of a script. Offsets refer to the text given to `split_statements`
// (for mssql also across GO batches).
struct StatementSpan {
  std::uint64_t byte_start = 0;  // first byte of the first significant token
  std::uint64_t byte_end = 0;    // past the terminating ";", else past the last significant token
  std::string text;              // first through last significant token, trimmed; never the ";"

  // {"byte_start","byte_end","text"}, compact.
  void write_json(json::JsonWriter& w) const;

  friend bool operator==(const StatementSpan&, const StatementSpan&) = default;
};

// The block stack element of the splitter.
enum class BlockKind : std::uint8_t { Begin, CaseExpression, CaseStatement };

// The top-level statements of `sql` in text order. Semicolons inside procedural bodies
// (trigger and routine BEGIN ... END blocks, MySQL compound statements, T-SQL procedures) do
// not split; in mssql the text is first cut into batches at GO lines. Never fails.
std::vector<StatementSpan> split_statements(std::string_view sql, SqlDialect dialect);

// The block-aware split of one batch; offsets are relative to `sql`.
std::vector<StatementSpan> split_statements_single_batch(std::string_view sql, SqlDialect dialect);

// The statement a cursor at byte offset `cursor` belongs to: the one containing it, else the
// one it directly follows, else the last one before it, else the first. Absent only when the
// text has no statement.
std::optional<StatementSpan> statement_at_cursor(std::string_view sql, std::uint64_t cursor,
                                                 SqlDialect dialect);

// True when `word` begins a MySQL statement that can be a routine, trigger or event body on
// its own. `previous_word` is empty when there is none; `next_token` is the text of the next
// significant token. Words are compared in ASCII upper case.
bool is_mysql_single_stmt_starter(std::string_view word, std::string_view previous_word,
                                  std::optional<std::string_view> next_token);

}  // namespace tw::sql
