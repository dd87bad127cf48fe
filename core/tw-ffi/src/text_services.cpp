// The SQL text services without a session: tokens, statements, the statement at a cursor,
// completion, formatting and the safe-mode assessment of SQL scripts and Redis command lines.
// They keep no state and take no lock, so any thread may call them at any time.

#include "text_services.hpp"

#include <string>
#include <vector>

#include "boundary.hpp"
#include "commit.hpp"
#include "redis_commands.hpp"
#include "tw/core/schema.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sql/beautify.hpp"
#include "tw/sql/completion.hpp"
#include "tw/sql/lexer.hpp"
#include "tw/sql/safe_mode.hpp"
#include "tw/sql/splitter.hpp"
#include "tw_ffi.h"

namespace tw::ffi {

namespace {

// Works on the copy that read_text returns, not on the caller's bytes: NULL becomes empty text and
// invalid UTF-8 is repaired, so the three bytes of "a\x80z" are tokenized as five, the bad byte
// having become U+FFFD.
char* highlight_tokens(const char* sql_arg, const char* dialect_arg) {
  const std::string sql = read_text(sql_arg);
  const sql::SqlDialect dialect = parse_dialect(read_text(dialect_arg));
  return json_list_ok(sql::tokenize(sql, dialect));
}

char* split_statements(const char* sql_arg, const char* dialect_arg) {
  const std::string sql = read_text(sql_arg);
  const sql::SqlDialect dialect = parse_dialect(read_text(dialect_arg));
  return json_list_ok(sql::split_statements(sql, dialect));
}

char* statement_at_cursor(const char* sql_arg, std::uint64_t cursor, const char* dialect_arg) {
  const std::string sql = read_text(sql_arg);
  const sql::SqlDialect dialect = parse_dialect(read_text(dialect_arg));
  // The cursor goes on as the host gave it; nothing here checks it against the length of the text.
  const auto statement = sql::statement_at_cursor(sql, cursor, dialect);
  return json_ok([&](json::JsonWriter& w) {
    // Finding no statement at the cursor is not a failure: the call succeeds and its payload is
    // null.
    if (statement) {
      statement->write_json(w);
    } else {
      w.null();
    }
  });
}

char* complete(const char* sql_arg, std::uint64_t cursor, const char* tables_arg,
               const char* dialect_arg) {
  const std::string sql = read_text(sql_arg);
  const std::string tables_json = read_text(tables_arg);
  const sql::SqlDialect dialect = parse_dialect(read_text(dialect_arg));
  std::vector<TableInfo> tables;
  // NULL, empty or blank tables text means no tables: the list stays empty and completion still
  // runs, since blank text is not a JSON document. The trimmed view points into tables_json, which
  // must stay alive until the reading is done.
  if (const std::string_view trimmed = unicode::trim(tables_json); !trimmed.empty()) {
    auto read = read_table_infos(trimmed);
    if (!read) {
      // Unreadable tables end the call before any completion; json_err also leaves the message as
      // the calling thread's last error.
      return json_err(code::kInvalidArgument, "invalid tables JSON: " + read.error().message);
    }
    tables = std::move(*read);
  }
  return json_list_ok(sql::complete_sql(sql, cursor, tables, dialect));
}

char* beautify(const char* sql_arg, const char* dialect_arg) {
  const std::string sql = read_text(sql_arg);
  const sql::SqlDialect dialect = parse_dialect(read_text(dialect_arg));
  // The formatted SQL itself is the reply, with no JSON around it.
  return to_c_string(sql::beautify_sql(sql, dialect));
}

char* evaluate_safe_mode(const char* sql_arg, const char* level_arg, const char* dialect_arg) {
  const std::string sql = read_text(sql_arg);
  const SafeModeLevel level = parse_safe_mode(read_text(level_arg));
  const sql::SqlDialect dialect = parse_dialect(read_text(dialect_arg));
  const auto assessment = sql::evaluate_safe_mode(sql, level, dialect);
  return json_ok([&](json::JsonWriter& w) { assessment.write_json(w); });
}

char* evaluate_redis_safe_mode(const char* command_arg, const char* level_arg) {
  const std::string command = read_text(command_arg);
  const SafeModeLevel level = parse_safe_mode(read_text(level_arg));
  // The assessment takes separate arguments rather than a line, so the command is trimmed and
  // split first.
  const std::vector<std::string> arguments = parse_redis_args(unicode::trim(command));
  const auto assessment = sql::evaluate_redis_safe_mode(arguments, level);
  return json_ok([&](json::JsonWriter& w) { assessment.write_json(w); });
}

}  // namespace

// Trims, then lowers, so " MySQL " matches "mysql", while "mariadb" falls through to Postgres
// without any sign to the caller. A new dialect needs its own line here, or its word is silently
// read as Postgres.
sql::SqlDialect parse_dialect(std::string_view word) {
  const std::string lower = unicode::ascii_lower(unicode::trim(word));
  if (lower == "mysql") return sql::SqlDialect::Mysql;
  if (lower == "sqlite") return sql::SqlDialect::Sqlite;
  if (lower == "duckdb") return sql::SqlDialect::Duckdb;
  if (lower == "mssql") return sql::SqlDialect::Mssql;
  if (lower == "clickhouse") return sql::SqlDialect::Clickhouse;
  return sql::SqlDialect::Postgres;
}

}  // namespace tw::ffi

using namespace tw::ffi;

extern "C" {

// No C++ exception may cross into a C caller, so the whole call, argument reading included, runs
// inside trap_text, which turns a fault into an internal_panic reply. The host releases the reply
// with tw_string_free.
char* tw_sql_highlight_tokens_json(const char* sql, const char* dialect) {
  return trap_text([&] { return highlight_tokens(sql, dialect); });
}

char* tw_sql_split_statements_json(const char* sql, const char* dialect) {
  return trap_text([&] { return split_statements(sql, dialect); });
}

char* tw_sql_statement_at_cursor_json(const char* sql, uint64_t cursor, const char* dialect) {
  return trap_text([&] { return statement_at_cursor(sql, cursor, dialect); });
}

char* tw_sql_complete_json(const char* sql, uint64_t cursor, const char* tables_json,
                           const char* dialect) {
  return trap_text([&] { return complete(sql, cursor, tables_json, dialect); });
}

// A trapped fault still answers with the JSON error object here, although a successful reply is
// plain SQL text.
char* tw_sql_beautify(const char* sql, const char* dialect) {
  return trap_text([&] { return beautify(sql, dialect); });
}

char* tw_sql_evaluate_safe_mode_json(const char* sql, const char* level, const char* dialect) {
  return trap_text([&] { return evaluate_safe_mode(sql, level, dialect); });
}

// Takes no dialect word, because the input is a Redis command line and not SQL.
char* tw_sql_evaluate_redis_safe_mode_json(const char* command, const char* level) {
  return trap_text([&] { return evaluate_redis_safe_mode(command, level); });
}

}  // extern "C"
