/*
 * Turns SQLite result codes into message texts and prepares and runs statements for the driver.
 * Preparing hands back the text after the first statement, and that remainder drives the rest: the
 * single-statement rule prepares it to look for a second statement, while the batch runner loops
 * over it until nothing is left. Statements sit in StmtPtr, so an early return still finalizes
 * them.
 */
#include "sqlite_internal.hpp"

#include <climits>

namespace tw::sqlite {

std::string engine_text(sqlite3* db, int rc) {
  // A connection remembers its latest error only, so its message is used while its code still
  // equals `rc`; otherwise the text could describe another call.
  if (db != nullptr && sqlite3_errcode(db) == rc) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

std::string prepare_error_text(sqlite3* db, int rc, std::string_view sql) {
  std::string text = engine_text(db, rc);
  // The low byte is the primary code, so extended variants of SQLITE_ERROR match too. A negative
  // offset means no position is known.
  if ((rc & 0xff) == SQLITE_ERROR && db != nullptr) {
    int offset = sqlite3_error_offset(db);
    if (offset >= 0) return cat(text, " in ", sql, " at offset ", offset);
  }
  return text;
}

std::string parameter_count_text(int needed) {
  return cat("Wrong number of parameters passed to query. Got 0, needed ", needed);
}

namespace {

// Prepares the first statement of `sql`; `rest` receives the text after it.
Result<StmtPtr> prepare_one(sqlite3* db, std::string_view sql, std::string_view& rest) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(ErrorCode::InvalidArgument, sqlite3_errstr(SQLITE_TOOBIG));
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &raw, &tail);
  StmtPtr stmt(raw);
  if (rc != SQLITE_OK) return fail(ErrorCode::InvalidArgument, prepare_error_text(db, rc, sql));
  std::size_t used = tail != nullptr ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
  rest = sql.substr(used);
  return stmt;
}

}  // namespace

Result<StmtPtr> prepare_single(sqlite3* db, std::string_view sql) {
  std::string_view rest;
  auto first = prepare_one(db, sql, rest);
  if (!first || !*first || rest.empty()) return first;
  std::string_view after;
  auto second = prepare_one(db, rest, after);
  // An error in the trailing text refuses the whole input, although the first statement was valid.
  if (!second) return std::unexpected(std::move(second.error()));
  if (*second) return fail(ErrorCode::InvalidArgument, std::string(kMultipleStatements));
  return first;
}

bool run_batch(sqlite3* db, std::string_view batch) {
  while (!batch.empty()) {
    std::string_view rest;
    auto stmt = prepare_one(db, batch, rest);
    if (!stmt) return false;
    if (!*stmt) return true;
    int rc = sqlite3_step(stmt->get());
    // One step is enough here: a row counts as success and is dropped.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
    batch = rest;
  }
  return true;
}

std::optional<std::string> run_simple(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db, sql, -1, 0, &raw, nullptr);
  StmtPtr stmt(raw);
  if (rc != SQLITE_OK) return prepare_error_text(db, rc, sql);
  if (!stmt) return std::nullopt;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return engine_text(db, rc);
  return std::nullopt;
}

}  // namespace tw::sqlite
