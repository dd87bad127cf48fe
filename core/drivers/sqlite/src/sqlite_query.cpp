/*
 * Runs SQL text on one SQLite connection and turns the outcome into a columnar result or a count
 * of changed rows. A single query first sets its length limit and read-only authorizer, then
 * compiles the statement, and either steps it once, when it has no columns, or reads its rows cell
 * by cell. A transaction compiles and runs its statements in turn, with optional reads around
 * each, and rolls back on the first failure. Both tell changed rows by comparing the connection's
 * total change counter before and after, so nothing else may write through that connection
 * meanwhile.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>

#include "sqlite_internal.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::sqlite {

namespace {

// ---- declared type -> ColumnType ------------------------------------------------------------

struct TypeWords {
  ColumnType type;
  // A view of the words, not a container: the backing arrays live as long as the static table in
  // type_table, so entries are meant to be used in place.
  std::initializer_list<std::string_view> words;
};

// The order of the entries decides ties, because map_sqlite_type tries every word against one
// entry before it moves to the next.
const std::array<TypeWords, 7>& type_table() {
  static const std::array<TypeWords, 7> table{{
      {ColumnType::Int64,
       {"INT", "INT2", "INT4", "INT8", "BIGINT", "SERIAL", "INTEGER", "TINYINT", "SMALLINT",
        "UNSIGNED", "MEDIUMINT", "BIGSERIAL", "SMALLSERIAL"}},
      {ColumnType::Decimal, {"DEC", "MONEY", "DECIMAL", "NUMERIC"}},
      {ColumnType::Float64, {"FLOAT4", "FLOAT8", "DOUBLE", "FLOAT", "REAL"}},
      {ColumnType::Bool, {"BOOLEAN", "BOOL"}},
      {ColumnType::Binary, {"BLOB", "BYTEA", "BINARY", "VARBINARY"}},
      {ColumnType::Json, {"JSONB", "JSON"}},
      {ColumnType::Timestamp, {"DATE", "TIME", "DATETIME", "TIMESTAMP", "TIMESTAMPTZ"}},
  }};
  return table;
}

// Tests ASCII bytes alone and ignores the locale, so a byte of a multi-byte UTF-8 character never
// splits a word.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// ---- read-only guard ------------------------------------------------------------------------

int read_only_authorizer(void*, int action, const char*, const char* arg2, const char*,
                         const char*) {
  // SQLite calls this while it compiles a statement, once for each action the statement needs, and
  // a denial makes the compilation fail before anything runs.
  switch (action) {
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    // For this action the engine passes the function's name in the second string argument.
    case SQLITE_FUNCTION:
      // Extension loading is compiled out of our engine; refuse it by name all the same.
      if (arg2 != nullptr && unicode::iequals_ascii(arg2, "load_extension")) return SQLITE_DENY;
      return SQLITE_OK;
    default:
      return SQLITE_DENY;
  }
}

// Undoes the read-only authorizer and the length limit when a bounded query ends.
class QueryGuard {
 public:
  explicit QueryGuard(sqlite3* db) : db_(db) {}
  QueryGuard(const QueryGuard&) = delete;
  QueryGuard& operator=(const QueryGuard&) = delete;
  ~QueryGuard() {
    // A connection holds one authorizer at a time, so this clears the slot and does not bring back
    // an earlier callback.
    if (authorizer_installed_) sqlite3_set_authorizer(db_, nullptr, nullptr);
    if (previous_length_limit_) sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, *previous_length_limit_);
  }

  // Makes the engine itself refuse a string, BLOB or row longer than the budget, before read_rows
  // gets to see it. The budget is clamped to what the limit can hold: 100 becomes 1024, 2097152
  // stays, and 5000000000 becomes INT_MAX. Budgets under 1024 are therefore enforced by the cost
  // count in read_rows.
  void limit_length(std::uint64_t budget) {
    constexpr std::uint64_t kMin = 1024;
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT_MAX);
    int limit = static_cast<int>(std::clamp(budget, kMin, kMax));
    int previous = sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, limit);
    // A negative answer means the engine does not know the limit, and then there is nothing to
    // restore.
    if (previous >= 0) previous_length_limit_ = previous;
  }

  void install_read_only() {
    if (sqlite3_set_authorizer(db_, read_only_authorizer, nullptr) == SQLITE_OK) {
      authorizer_installed_ = true;
    }
  }

 private:
  sqlite3* db_;
  bool authorizer_installed_ = false;
  std::optional<int> previous_length_limit_;
};

// Unsigned addition wraps, and a wrapped sum is smaller than either operand: for a = 2^64 - 2 and
// b = 5, r is 3, so the maximum is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = a + b;
  return r < a ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Most text is ASCII; check eight bytes at a time before looking at UTF-8 at all.
bool is_ascii(const unsigned char* p, std::size_t n) {
  // With n = 0 neither loop reads through p, so read_rows may pass a null pointer with an empty
  // length. With n = 11 one word covers bytes 0 to 7 and the second loop takes 8 to 10.
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    // Copying the bytes avoids a misaligned read. The mask picks the top bit of each byte, so byte
    // order does not matter.
    std::memcpy(&w, p + i, 8);
    if ((w & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < n; ++i) {
    if (p[i] & 0x80) return false;
  }
  return true;
}

TwError budget_error(std::uint64_t budget) {
  return TwError{ErrorCode::InvalidArgument,
                 cat("query result exceeds ", budget, "-byte memory budget")};
}

// Rows changed directly by the statement that just ran. sqlite3_changes64 keeps the count of
// the last INSERT, UPDATE or DELETE, so after DDL it would still show an earlier statement's
// rows; the total counter moves only when rows actually change, so it tells whether the count
// belongs to this statement. (The total also counts trigger and cascade rows, which the
// per-statement count leaves out.)
std::uint64_t rows_changed(sqlite3* db, sqlite3_int64 total_before) {
  // After an INSERT of five rows, a CREATE TABLE leaves the total where it was and gives 0 here,
  // although sqlite3_changes64 would still answer 5.
  if (sqlite3_total_changes64(db) <= total_before) return 0;
  sqlite3_int64 n = sqlite3_changes64(db);
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

// Rows changed by the statement that just ran, triggers and cascades included.
std::uint64_t total_changed_since(sqlite3* db, sqlite3_int64 total_before) {
  sqlite3_int64 after = sqlite3_total_changes64(db);
  return after > total_before ? static_cast<std::uint64_t>(after - total_before) : 0;
}

// Reads the statement's rows into `result` until it is done or `row_limit` rows are held. Only
// a budgeted read prices its cells; without a budget no cost is counted at all.
template <bool kBudgeted>
Result<void> read_rows(sqlite3* db, sqlite3_stmt* st, int column_count,
                       std::optional<std::uint64_t> row_limit, std::uint64_t budget,
                       ColumnarResultSet& result) {
  // total_cost covers the finished rows and row_cost the row being read; a row is added to the
  // total once its last cell is in.
  std::uint64_t total_cost = 0;
  std::uint64_t row_cost = 0;
  // Counts a cell's cost; true when a value of `n` bytes would break the budget.
  auto over_budget = [&](std::uint64_t n) {
    // Text and BLOB cells ask this before they are copied. With a budget of 100, 60 in finished
    // rows and 30 in this one, a value of 10 bytes fits and one of 11 fails. Saturating sums keep
    // an overflow from looking small.
    return saturating_add(saturating_add(total_cost, row_cost), n) > budget;
  };
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(ErrorCode::Internal, engine_text(db, rc));
    // The limit is tested after a further row has been fetched, so `truncated` means that more
    // rows exist. With a limit of 10, a query of exactly 10 rows ends at SQLITE_DONE and is not
    // marked.
    if (row_limit && result.row_count >= *row_limit) {
      result.truncated = true;
      break;
    }
    if constexpr (kBudgeted) row_cost = 0;
    for (int i = 0; i < column_count; ++i) {
      // One column lookup per cell; the connection is ours alone for the whole call, so the
      // value is read in place.
      sqlite3_value* value = sqlite3_column_value(st, i);
      // The storage class of each value picks the cell's type, not the column's declared type,
      // since SQLite lets the two differ from row to row. It is read before any conversion, which
      // could change it.
      switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
          result.push_int64(sqlite3_value_int64(value));
          if constexpr (kBudgeted) row_cost = saturating_add(row_cost, 8);
          break;
        case SQLITE_FLOAT:
          result.push_float64(sqlite3_value_double(value));
          if constexpr (kBudgeted) row_cost = saturating_add(row_cost, 8);
          break;
        case SQLITE_TEXT: {
          const unsigned char* p = sqlite3_value_text(value);
          // The length is asked for after the text, because sqlite3_value_text may convert the
          // value to UTF-8 and so change its size.
          auto n = static_cast<std::size_t>(sqlite3_value_bytes(value));
          if constexpr (kBudgeted) {
            if (over_budget(n)) return std::unexpected(budget_error(budget));
          }
          if (p == nullptr) {
            // Only when the engine ran out of memory converting the value.
            int err = sqlite3_errcode(db);
            if (err != SQLITE_OK) return fail(ErrorCode::Internal, engine_text(db, err));
          }
          const std::string_view raw(reinterpret_cast<const char*>(p), p != nullptr ? n : 0);
          if (is_ascii(p, raw.size()) || !unicode::find_utf8_fault(raw)) {
            if constexpr (kBudgeted) row_cost = saturating_add(row_cost, raw.size());
            result.push_text(raw);
          } else {
            std::string text = unicode::lossy_utf8(raw);
            // The repaired text is priced by its own size, which may differ from the size checked
            // above; the check at the end of the row catches any growth past the budget.
            if constexpr (kBudgeted) row_cost = saturating_add(row_cost, text.size());
            result.push_text(text);
          }
          break;
        }
        case SQLITE_BLOB: {
          const void* p = sqlite3_value_blob(value);
          auto n = static_cast<std::size_t>(sqlite3_value_bytes(value));
          if constexpr (kBudgeted) {
            if (over_budget(n)) return std::unexpected(budget_error(budget));
            row_cost = saturating_add(row_cost, n);
          }
          const auto* bytes = static_cast<const std::uint8_t*>(p);
          // SQLite returns a null pointer for a zero-length BLOB, so null here becomes an empty
          // binary cell and not a NULL.
          result.push_binary(bytes != nullptr ? std::span<const std::uint8_t>(bytes, n)
                                              : std::span<const std::uint8_t>());
          break;
        }
        default:
          result.push_null();
          if constexpr (kBudgeted) row_cost = saturating_add(row_cost, 1);
          break;
      }
    }
    if constexpr (kBudgeted) {
      total_cost = saturating_add(total_cost, row_cost);
      // Numbers and NULLs are not checked one by one, so this is where they count: under a budget
      // of 20, a row of three integers costs 24 and fails here.
      if (total_cost > budget) return std::unexpected(budget_error(budget));
    }
    result.end_row();
  }
  return {};
}

std::vector<ColumnMeta> column_list(sqlite3_stmt* stmt, int count) {
  std::vector<ColumnMeta> columns;
  columns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    ColumnMeta meta;
    const char* name = sqlite3_column_name(stmt, i);
    // The name is null when the engine runs out of memory, and a std::string must not be built
    // from null.
    meta.name = name != nullptr ? name : "";
    const char* decl = sqlite3_column_decltype(stmt, i);
    // Expressions such as `a + 1` have no declared type, and neither do columns declared without
    // one; both are described as TEXT.
    meta.type_name = (decl != nullptr && *decl != '\0') ? decl : "TEXT";
    meta.col_type = map_sqlite_type(meta.type_name);
    columns.push_back(std::move(meta));
  }
  return columns;
}

// Runs one statement of a transaction to its end, discarding rows, and sets `changed` to the
// rows it changed. Returns the failure text.
std::optional<std::string> run_counted(sqlite3* db, sqlite3_stmt* st, std::uint64_t& changed) {
  // Nothing here binds values, and SQLite would read an unbound parameter as NULL, so a statement
  // with parameters is refused before it runs. `changed` is written only on success.
  if (int params = sqlite3_bind_parameter_count(st); params > 0) {
    return parameter_count_text(params);
  }
  const sqlite3_int64 total_before = sqlite3_total_changes64(db);
  int rc;
  if (sqlite3_column_count(st) == 0) {
    rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) return engine_text(db, rc);
    rc = sqlite3_reset(st);
    if (rc != SQLITE_OK) return engine_text(db, rc);
    changed = rows_changed(db, total_before);
  } else {
    // Rows come back (RETURNING): read and drop them; only the total counter tells the changes.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return engine_text(db, rc);
    // Unlike the branch above, this count includes trigger and cascade rows. A plain SELECT does
    // not move the total and gives 0.
    changed = total_changed_since(db, total_before);
  }
  return std::nullopt;
}

}  // namespace

// Drops everything from the first parenthesis, upper-cases the rest and compares whole words, so
// "numeric(10,2)" gives Decimal, "double precision" gives Float64, and "POINT" is not taken for
// INT. With several known words the table's order wins over the word order: "TIMESTAMP INT" gives
// Int64. No match, or an empty type, gives Text.
ColumnType map_sqlite_type(std::string_view declared_type) {
  std::string_view head = declared_type.substr(0, declared_type.find('('));
  std::string upper = unicode::ascii_upper(head);
  // These views point into `upper`, which must stay unchanged while they are in use.
  std::vector<std::string_view> words;
  std::string_view rest = upper;
  while (!rest.empty()) {
    std::size_t b = 0;
    while (b < rest.size() && is_space(rest[b])) ++b;
    std::size_t e = b;
    while (e < rest.size() && !is_space(rest[e])) ++e;
    // Trailing white space leaves an empty word, which is skipped; `rest` then becomes empty and
    // ends the loop.
    if (e > b) words.push_back(rest.substr(b, e - b));
    rest = rest.substr(e);
  }
  for (const auto& entry : type_table()) {
    for (auto w : words) {
      for (auto candidate : entry.words) {
        if (w == candidate) return entry.type;
      }
    }
  }
  return ColumnType::Text;
}

Result<ColumnarResultSet> SqliteDriver::execute_query(std::string_view sql,
                                                      std::optional<std::uint64_t> row_limit) {
  return execute_query_bounded(sql, {.row_limit = row_limit});
}

Result<ColumnarResultSet> SqliteDriver::execute_query_bounded(std::string_view sql,
                                                              const QueryBounds& bounds) {
  const std::optional<std::uint64_t>& row_limit = bounds.row_limit;
  const std::optional<std::uint64_t>& byte_budget = bounds.byte_budget;
  const bool force_read_only = bounds.force_read_only;
  sqlite3* db = conn_.get();
  // Declared before the statement, so it is destroyed after it: the limit and the authorizer hold
  // until the statement is finalised, on each early return too.
  QueryGuard guard(db);
  if (byte_budget) guard.limit_length(*byte_budget);
  const bool guarded = force_read_only || read_only_;
  // Must come before prepare_single, because the authorizer is consulted at compile time.
  if (guarded) guard.install_read_only();

  const auto started = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    auto d = std::chrono::steady_clock::now() - started;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };

  auto prepared = prepare_single(db, sql);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  StmtPtr stmt = std::move(*prepared);
  if (!stmt) {
    // Nothing but white space and comments: nothing ran.
    ColumnarResultSet empty;
    empty.affected_rows = 0;
    empty.execution_time_ms = elapsed_ms();
    return empty;
  }
  sqlite3_stmt* st = stmt.get();

  const int column_count = sqlite3_column_count(st);
  const int parameter_count = sqlite3_bind_parameter_count(st);
  if (parameter_count > 0) {
    return fail(ErrorCode::InvalidArgument, parameter_count_text(parameter_count));
  }

  // No columns means no rows to read, as with DDL or a write without RETURNING, so one step runs
  // the whole statement.
  if (column_count == 0) {
    const sqlite3_int64 total_before = sqlite3_total_changes64(db);
    int rc = sqlite3_step(st);
    // Engine failures on this path are InvalidArgument, while those met in read_rows are Internal;
    // callers can see the difference.
    if (rc != SQLITE_DONE) return fail(ErrorCode::InvalidArgument, engine_text(db, rc));
    rc = sqlite3_reset(st);
    if (rc != SQLITE_OK) return fail(ErrorCode::InvalidArgument, engine_text(db, rc));
    ColumnarResultSet result;
    result.affected_rows = rows_changed(db, total_before);
    result.execution_time_ms = elapsed_ms();
    return result;
  }

  // A write with RETURNING has columns and comes this way too; affected_rows is not set on this
  // path.
  ColumnarResultSet result(column_list(st, column_count));
  if (row_limit) result.reserve(*row_limit);
  auto read = byte_budget ? read_rows<true>(db, st, column_count, row_limit, *byte_budget, result)
                          : read_rows<false>(db, st, column_count, row_limit, 0, result);
  if (!read) return std::unexpected(std::move(read.error()));
  result.execution_time_ms = elapsed_ms();
  return result;
}

Result<std::uint64_t> SqliteDriver::execute_transaction(std::span<const std::string> statements,
                                                        const TransactionOptions& options) {
  // Refused up front, because no authorizer is installed for the statements below.
  if (read_only_) {
    return fail(ErrorCode::PermissionDenied,
                "cannot execute write transaction on a read-only SQLite connection");
  }
  sqlite3* db = conn_.get();
  // DEFERRED takes no lock yet; the first statement that reads or writes the database does.
  if (auto err = run_simple(db, "BEGIN DEFERRED")) return fail(ErrorCode::StorageFailed, *err);

  auto roll_back_with = [db](TwError error) {
    // Some failures, such as an interrupted write, make SQLite roll back by itself. Autocommit is
    // then on again and another ROLLBACK would be an error. The rollback's own outcome is dropped
    // so that the caller gets the first failure.
    if (sqlite3_get_autocommit(db) == 0) (void)run_simple(db, "ROLLBACK");
    return std::unexpected(std::move(error));
  };
  // Reports a failure as InvalidArgument whatever its first code was; a refusal from check_changes
  // goes straight to roll_back_with and keeps its own code.
  auto roll_back = [&](std::string message) {
    return roll_back_with(TwError{ErrorCode::InvalidArgument, std::move(message)});
  };

  // The caller's read of statement `number` at `when`; a failure message, or none.
  auto read = [&](std::size_t number, ReadPoint when) -> std::optional<std::string> {
    if (!options.read) return std::nullopt;
    auto read_sql = options.read(number - 1, when);
    if (!read_sql) return std::nullopt;
    // Runs on the same connection inside the open transaction, so it sees the uncommitted work of
    // the statements before it. Messages count statements from 1, the callbacks from 0.
    auto rows = execute_query(*read_sql, std::nullopt);
    if (!rows) return cat("statement #", number, " failed: ", rows.error().message);
    if (options.take_read) options.take_read(number - 1, when, std::move(*rows));
    return std::nullopt;
  };

  std::uint64_t total = 0;
  std::size_t number = 0;
  for (const std::string& sql : statements) {
    ++number;
    if (auto failed = read(number, ReadPoint::Before)) return roll_back(std::move(*failed));
    // Each statement is compiled only when its turn comes, so it can use a table that an earlier
    // one created.
    auto prepared = prepare_single(db, sql);
    if (!prepared) {
      return roll_back(cat("statement #", number, " prepare failed: ", prepared.error().message));
    }
    std::optional<std::string> error;
    std::uint64_t changed = 0;
    {
      StmtPtr stmt = std::move(*prepared);
      // Text without a statement yields a null pointer: it changes 0 rows but still keeps its
      // number and its callbacks.
      if (stmt) error = run_counted(db, stmt.get(), changed);
    }  // finalised before any rollback
    if (error) return roll_back(cat("statement #", number, " failed: ", *error));
    if (auto failed = read(number, ReadPoint::After)) return roll_back(std::move(*failed));
    total = saturating_add(total, changed);
    if (options.check_changes) {
      // Sees this statement's own count, not the running total, and a refusal undoes the earlier
      // statements as well.
      if (auto refused = options.check_changes(number - 1, changed)) {
        return roll_back_with(std::move(*refused));
      }
    }
  }

  auto commit_error = run_simple(db, "COMMIT");
  // A failed COMMIT, for instance on a deferred foreign key, can leave the transaction open; it is
  // closed here so that the connection's next use starts clean.
  if (sqlite3_get_autocommit(db) == 0) (void)run_simple(db, "ROLLBACK");
  if (commit_error) return fail(ErrorCode::StorageFailed, *commit_error);
  return total;
}

}  // namespace tw::sqlite
