/*
 * Checks what SqliteDriver returns for single queries and for transactions, running real SQL
 * mostly against fresh in-memory databases. The query tests follow a value from its declared type
 * and storage class to a column type, cell kind and display text, and then cover row limits, byte
 * budgets, affected-row counts and error codes. The transaction tests pass a list of statements,
 * sometimes with callbacks that read rows or judge counts, and then query the tables again to see
 * what was kept. Many of them also read the engine's autocommit flag, where 1 means that no
 * transaction was left open.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite_test_support.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::sqlite {
namespace {

using testing::exec_ok;
using testing::TempDir;

constexpr auto kNoLimit = std::nullopt;

// ASSERT_TRUE needs a function that returns void, so a failed open is recorded with EXPECT_TRUE
// here. The driver is then moved out of the Result to the caller, who owns a fresh, empty
// database.
SqliteDriver memory() {
  auto d = SqliteDriver::open_in_memory();
  EXPECT_TRUE(d);
  return std::move(*d);
}

// A failed query is recorded together with its SQL and error, and the caller gets an empty result
// set. The test therefore goes on, and its later checks on rows or counts may fail as well.
ColumnarResultSet query_ok(SqliteDriver& d, const std::string& sql,
                           std::optional<std::uint64_t> limit = std::nullopt) {
  auto r = d.execute_query(sql, limit);
  EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : ColumnarResultSet{};
}

TEST(SqliteTypeMap, DeclaredTypesMapToLogicalTypes) {
  // Types are matched by whole words and without regard to case: "int unsigned" holds the word INT
  // and maps to Int64, while "BIGINTEGER" is a single unknown word and falls back to Text. An
  // empty or blank declaration is Text too.
  const std::pair<const char*, ColumnType> cases[] = {
      {"INTEGER", ColumnType::Int64},
      {"UNSIGNED BIG INT", ColumnType::Int64},
      {"int unsigned", ColumnType::Int64},
      {"bigserial", ColumnType::Int64},
      {"NUMERIC(10,2)", ColumnType::Decimal},
      {"money", ColumnType::Decimal},
      {"DOUBLE PRECISION", ColumnType::Float64},
      {"float8", ColumnType::Float64},
      {"REAL", ColumnType::Float64},
      {"BOOLEAN", ColumnType::Bool},
      {"bool", ColumnType::Bool},
      {"BLOB", ColumnType::Binary},
      {"varbinary(16)", ColumnType::Binary},
      {"JSONB", ColumnType::Json},
      {"TIMESTAMP WITH TIME ZONE", ColumnType::Timestamp},
      {"date", ColumnType::Timestamp},
      {"VARCHAR(255)", ColumnType::Text},
      {"CHARACTER VARYING", ColumnType::Text},
      {"BIGINTEGER", ColumnType::Text},
      {"", ColumnType::Text},
      {"  ", ColumnType::Text},
      // The first list in order wins: an integer word beats a later decimal or float word.
      {"DECIMAL INT", ColumnType::Int64},
      {"REAL NUMERIC", ColumnType::Decimal},
      {"BOOL BLOB", ColumnType::Bool},
      // Only the text before the first "(" counts.
      {"TEXT(INT)", ColumnType::Text},
      {"\tdatetime\n", ColumnType::Timestamp},
  };
  for (const auto& [decl, type] : cases) EXPECT_EQ(map_sqlite_type(decl), type) << decl;
}

// Each declared type and storage class lands in the right column type, cell kind and
// display text.
TEST(SqliteQuery, ValuesKeepTheirStorageClassUnderEveryDeclaredType) {
  // The expected column type follows from the declaration alone, while the cell kind also depends
  // on what SQLite stored. Its column affinity can change the literal first: '12.50' in
  // NUMERIC(10,2) is stored as the real 12.5, and 3 in DOUBLE as a real that displays as "3".
  struct Case {
    const char* decl;
    const char* literal;
    ColumnType col_type;
    CellKind kind;
    const char* display;
  };
  // A cell takes the column's special kind only when the value suits it. In a BOOLEAN column 1
  // becomes true and the text 'no' becomes false, but 2 stays an Int64. The number in the DATE
  // column stays an Int64 as well, and the blob in a TEXT column stays Binary. An invalid UTF-8
  // byte in text is shown as U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"INTEGER", "42", ColumnType::Int64, CellKind::Int64, "42"},
      {"BIGINT", "-9223372036854775808", ColumnType::Int64, CellKind::Int64,
       "-9223372036854775808"},
      {"INTEGER", "NULL", ColumnType::Int64, CellKind::Null, "NULL"},
      {"INTEGER", "'abc'", ColumnType::Int64, CellKind::Text, "abc"},
      {"REAL", "1.5", ColumnType::Float64, CellKind::Float64, "1.5"},
      {"DOUBLE", "3", ColumnType::Float64, CellKind::Float64, "3"},
      {"FLOAT", "1e21", ColumnType::Float64, CellKind::Float64, "1000000000000000000000"},
      {"NUMERIC(10,2)", "'12.50'", ColumnType::Decimal, CellKind::Float64, "12.5"},
      {"DECIMAL", "7", ColumnType::Decimal, CellKind::Int64, "7"},
      {"TEXT", "'hello'", ColumnType::Text, CellKind::Text, "hello"},
      {"VARCHAR(20)", "''", ColumnType::Text, CellKind::Text, ""},
      {"TEXT", "CAST(x'41FF42' AS TEXT)", ColumnType::Text, CellKind::Text,
       "A\xEF\xBF\xBD"
       "B"},
      {"TEXT", "x'00ff'", ColumnType::Text, CellKind::Binary, "\\x00ff (2 B)"},
      {"BOOLEAN", "1", ColumnType::Bool, CellKind::Bool, "true"},
      {"BOOL", "'no'", ColumnType::Bool, CellKind::Bool, "false"},
      {"BOOLEAN", "2", ColumnType::Bool, CellKind::Int64, "2"},
      {"BLOB", "x'0102'", ColumnType::Binary, CellKind::Binary, "\\x0102 (2 B)"},
      {"BLOB", "x''", ColumnType::Binary, CellKind::Binary, "\\x (0 B)"},
      {"BYTEA", "'text'", ColumnType::Binary, CellKind::Text, "text"},
      {"JSON", "'{\"a\":1}'", ColumnType::Json, CellKind::Json, "{\"a\":1}"},
      {"DATETIME", "'2024-01-02 03:04:05'", ColumnType::Timestamp, CellKind::Timestamp,
       "2024-01-02 03:04:05"},
      {"DATE", "20240102", ColumnType::Timestamp, CellKind::Int64, "20240102"},
      {"", "'untyped'", ColumnType::Text, CellKind::Text, "untyped"},
  };
  auto d = memory();
  std::string ddl = "CREATE TABLE t(";
  std::string values = "INSERT INTO t VALUES(";
  // All cases share one table with one row: case i becomes column c<i>, so the statements start as
  // "CREATE TABLE t(c0 INTEGER, c1 BIGINT" and "INSERT INTO t VALUES(42, -9223372036854775808".
  // The index ties each result column back to its case below.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (i > 0) {
      ddl += ", ";
      values += ", ";
    }
    ddl.append("c").append(std::to_string(i)).append(" ").append(cases[i].decl);
    values.append(cases[i].literal);
  }
  exec_ok(d, ddl + ")");
  exec_ok(d, values + ")");
  auto r = query_ok(d, "SELECT * FROM t");
  ASSERT_EQ(r.row_count, 1u);
  ASSERT_EQ(r.columns.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.decl) + " " + c.literal);
    EXPECT_EQ(r.columns[i].name, std::string("c").append(std::to_string(i)));
    // A column declared without a type is reported as "TEXT" rather than with an empty name.
    EXPECT_EQ(r.columns[i].type_name, *c.decl ? c.decl : "TEXT");
    EXPECT_EQ(r.columns[i].col_type, c.col_type);
    EXPECT_FALSE(r.columns[i].is_primary_key);
    EXPECT_FALSE(r.columns[i].foreign_key_table);
    auto cell = r.cell(0, i);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->kind(), c.kind);
    EXPECT_EQ(cell->display_text(), c.display);
  }
  // The count is left unset for a statement that returns columns; it is not 0.
  EXPECT_FALSE(r.affected_rows);
  EXPECT_FALSE(r.truncated);
}

TEST(SqliteQuery, ExpressionColumnsAreUntypedText) {
  auto d = memory();
  // An expression has no declared type, so its column is reported as TEXT, yet each cell keeps its
  // own storage class: the 1 is still an Int64 cell. Without an alias, the column is named after
  // the expression's text.
  auto r = query_ok(d, "SELECT 1, 'a' AS name, NULL");
  ASSERT_EQ(r.columns.size(), 3u);
  EXPECT_EQ(r.columns[0].name, "1");
  EXPECT_EQ(r.columns[0].type_name, "TEXT");
  EXPECT_EQ(r.columns[0].col_type, ColumnType::Text);
  EXPECT_EQ(r.columns[1].name, "name");
  EXPECT_EQ(r.cell(0, 0), CellValue::int64(1));
  EXPECT_EQ(r.cell(0, 1), CellValue::text("a"));
  EXPECT_EQ(r.cell(0, 2), CellValue::null());
}

TEST(SqliteQuery, RowLimitStopsAndMarksTruncation) {
  auto d = memory();
  exec_ok(d, "CREATE TABLE five(n INTEGER)");
  exec_ok(d, "INSERT INTO five VALUES (1),(2),(3),(4),(5)");
  exec_ok(d, "CREATE TABLE six(n INTEGER)");
  exec_ok(d, "INSERT INTO six SELECT n FROM five UNION ALL SELECT 6");
  exec_ok(d, "CREATE TABLE none(n INTEGER)");
  struct Case {
    const char* table;
    std::optional<std::uint64_t> limit;
    std::uint64_t rows;
    bool truncated;
  };
  // Truncated means that at least one more row was there beyond the limit, not merely that the
  // limit was reached. Five rows under a limit of 5 are complete, while six rows give 5 and the
  // mark. A limit of 0 returns no rows and still tells an empty table from a filled one.
  const Case cases[] = {
      {"five", 5, 5, false},
      {"six", 5, 5, true},
      {"six", 0, 0, true},
      {"none", 0, 0, false},
      {"six", std::nullopt, 6, false},
      {"six", 100, 6, false},
  };
  for (const auto& c : cases) {
    auto r = query_ok(d, std::string("SELECT n FROM ") + c.table + " ORDER BY n", c.limit);
    EXPECT_EQ(r.row_count, c.rows) << c.table;
    EXPECT_EQ(r.truncated, c.truncated) << c.table;
    // The tables hold 1, 2, 3 and so on in order, so the last row kept equals the row count. With
    // no rows, c.rows - 1 would wrap around, as the type is unsigned.
    if (c.rows > 0) {
      EXPECT_EQ(r.cell(c.rows - 1, 0), CellValue::int64(static_cast<std::int64_t>(c.rows)));
    }
  }
}

TEST(SqliteQuery, ByteBudgetCountsCellCosts) {
  auto d = memory();
  exec_ok(d, "CREATE TABLE t(a INTEGER, b INTEGER)");
  exec_ok(d,
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10) "
          "INSERT INTO t SELECT x, x FROM c");
  struct Case {
    const char* sql;
    std::uint64_t budget;
    bool fits;
  };
  // An integer or real costs 8 bytes, a NULL costs 1, and text and blobs cost their length in
  // bytes. So 1.5, NULL and 'ab' cost 8 + 1 + 2 = 11. The budget is inclusive: a result that costs
  // exactly the budget still fits, and an empty string fits a budget of 0.
  const Case cases[] = {
      {"SELECT a, b FROM t", 160, true},  // 10 rows x 2 integers x 8 bytes
      {"SELECT a, b FROM t", 159, false},
      {"SELECT a, b FROM t", 100, false},
      {"SELECT NULL", 1, true},
      {"SELECT NULL", 0, false},
      {"SELECT ''", 0, true},
      {"SELECT 'abcd'", 4, true},
      {"SELECT 'abcd'", 3, false},
      {"SELECT x'010203'", 3, true},
      {"SELECT x'010203'", 2, false},
      {"SELECT 1.5, NULL, 'ab'", 11, true},
      {"SELECT 1.5, NULL, 'ab'", 10, false},
      // One invalid byte becomes U+FFFD, which costs three.
      {"SELECT CAST(x'ff' AS TEXT)", 3, true},
      {"SELECT CAST(x'ff' AS TEXT)", 2, false},
  };
  for (const auto& c : cases) {
    auto r = d.execute_query_bounded(c.sql, {.byte_budget = c.budget});
    if (c.fits) {
      // The streamed message is evaluated only when the check fails, so r.error() is not called on
      // a successful result.
      EXPECT_TRUE(r) << c.sql << " " << c.budget << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.sql << " " << c.budget;
      EXPECT_EQ(r.error(), TwError(ErrorCode::InvalidArgument, "query result exceeds " +
                                                                   std::to_string(c.budget) +
                                                                   "-byte memory budget"));
    }
  }
}

TEST(SqliteQuery, ByteBudgetSetsTheEngineLengthLimitAndRestoresIt) {
  auto d = memory();
  sqlite3* db = SqliteDriverTestAccess::db(d);
  // Passing -1 reads the limit without changing it.
  const int before = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1);
  // A budget of 100 still lets the engine build values up to 1024 bytes.
  auto small = d.execute_query_bounded("SELECT length(zeroblob(1024))", {.byte_budget = 100});
  ASSERT_TRUE(small) << small.error().to_string();
  EXPECT_EQ(small->cell(0, 0), CellValue::int64(1024));
  // One byte above the 1024-byte floor, the engine itself refuses to build the value. The error is
  // therefore Internal with SQLite's own text, not the InvalidArgument that the driver gives when
  // cell costs exceed the budget.
  auto big = d.execute_query_bounded("SELECT length(zeroblob(1025))", {.byte_budget = 100});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), TwError(ErrorCode::Internal, "string or blob too big"));
  // Read right after a query that failed, so the limit has to be put back on the error path too.
  EXPECT_EQ(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1), before);
  // Without a budget the usual limit applies again.
  EXPECT_TRUE(d.execute_query("SELECT length(zeroblob(5000))", kNoLimit));
}

TEST(SqliteQuery, StatementWithoutColumnsReportsAffectedRows) {
  auto d = memory();
  auto create = query_ok(d, "CREATE TABLE t(a INTEGER PRIMARY KEY, b)");
  // DDL reports a count of 0, not an unset one, because it returns no columns.
  EXPECT_EQ(create.affected_rows, 0u);
  auto insert = query_ok(d, "INSERT INTO t(b) VALUES ('x')");
  EXPECT_TRUE(insert.columns.empty());
  EXPECT_EQ(insert.row_count, 0u);
  EXPECT_EQ(insert.affected_rows, 1u);
  EXPECT_FALSE(insert.truncated);
}

// The engine's per-statement counter keeps the last INSERT/UPDATE/DELETE's rows; DDL after it
// must not report them again.
TEST(SqliteQuery, DdlAfterWritesReportsNoChangedRows) {
  auto d = memory();
  exec_ok(d, "CREATE TABLE t(a)");
  EXPECT_EQ(query_ok(d, "INSERT INTO t VALUES (1), (2)").affected_rows, 2u);
  EXPECT_EQ(query_ok(d, "CREATE INDEX t_a ON t(a)").affected_rows, 0u);
  // The new table receives two rows, but this is still DDL and counts as 0.
  EXPECT_EQ(query_ok(d, "CREATE TABLE u AS SELECT * FROM t").affected_rows, 0u);
  // An UPDATE that matches nothing has its own count of 0, which must replace the 2 of the earlier
  // INSERT.
  EXPECT_EQ(query_ok(d, "UPDATE t SET a = a WHERE 0").affected_rows, 0u);
  EXPECT_EQ(query_ok(d, "DROP INDEX t_a").affected_rows, 0u);
  // Rows written by a trigger are not the statement's own.
  exec_ok(d, "CREATE TABLE log(x)");
  exec_ok(d, "CREATE TRIGGER tr AFTER UPDATE ON t BEGIN INSERT INTO log VALUES (new.a); END");
  // Table t holds two rows and the trigger adds two rows to log, so counting the trigger's work
  // would give 4.
  EXPECT_EQ(query_ok(d, "UPDATE t SET a = a + 1").affected_rows, 2u);
}

TEST(SqliteQuery, OnlyOneStatementIsAccepted) {
  auto d = memory();
  struct Case {
    const char* sql;
    const char* error;  // nullptr: succeeds
  };
  // Whatever follows the first statement must hold no further statement; comments, blanks and
  // stray semicolons are accepted. A syntax error in that rest is reported against the rest alone:
  // after "SELECT 1;" it is " SELEC 2", so the offset is 1 for the leading space and not a
  // position in the full text.
  const Case cases[] = {
      {"SELECT 1; SELECT 2", "Multiple statements provided"},
      {"SELECT 1;\n-- trailing comment", nullptr},
      {"SELECT 1 ;; /* block */ ;  \n", nullptr},
      {"SELECT 1; SELEC 2", "near \"SELEC\": syntax error in  SELEC 2 at offset 1"},
      {"SELEC 1", "near \"SELEC\": syntax error in SELEC 1 at offset 0"},
      {"SELECT * FROM missing", "no such table: missing"},
  };
  for (const auto& c : cases) {
    auto r = d.execute_query(c.sql, kNoLimit);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.sql << ": " << r.error().to_string();
      EXPECT_EQ(r->cell(0, 0), CellValue::int64(1)) << c.sql;
    } else {
      ASSERT_FALSE(r) << c.sql;
      EXPECT_EQ(r.error(), TwError(ErrorCode::InvalidArgument, c.error)) << c.sql;
    }
  }
}

TEST(SqliteQuery, TextWithoutStatementRunsNothing) {
  auto d = memory();
  // Text that holds no statement counts as success with an empty result, not as an error.
  for (const char* sql : {"", "  ", "-- nothing\n", ";"}) {
    auto r = d.execute_query(sql, kNoLimit);
    ASSERT_TRUE(r) << sql;
    EXPECT_TRUE(r->columns.empty());
    EXPECT_EQ(r->row_count, 0u);
  }
}

TEST(SqliteQuery, FailuresCarryTheirCodes) {
  auto d = memory();
  exec_ok(d, "CREATE TABLE t(a UNIQUE)");
  exec_ok(d, "INSERT INTO t VALUES (1)");
  struct Case {
    const char* sql;
    TwError error;
  };
  // The number of parameters needed is the highest index used, so "?" together with "?2" needs 2.
  // Parameter and constraint errors are InvalidArgument. The abs() case prepares without trouble
  // and fails only when a row is computed, since the smallest 64-bit integer has no positive
  // counterpart, and it is reported as Internal.
  const Case cases[] = {
      {"SELECT ?",
       {ErrorCode::InvalidArgument, "Wrong number of parameters passed to query. Got 0, needed 1"}},
      {"UPDATE t SET a = ? WHERE a = ?2",
       {ErrorCode::InvalidArgument, "Wrong number of parameters passed to query. Got 0, needed 2"}},
      {"INSERT INTO t VALUES (1)", {ErrorCode::InvalidArgument, "UNIQUE constraint failed: t.a"}},
      // Fails while rows are read.
      {"SELECT abs(-9223372036854775807 - 1)", {ErrorCode::Internal, "integer overflow"}},
  };
  for (const auto& c : cases) {
    auto r = d.execute_query(c.sql, kNoLimit);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error(), c.error) << c.sql;
  }
}

TEST(SqliteTransaction, SumsChangedRowsAndCommits) {
  auto d = memory();
  exec_ok(d, "CREATE TABLE t(a INTEGER PRIMARY KEY, b)");
  exec_ok(d, "INSERT INTO t(b) VALUES (1), (2), (3)");
  const std::vector<std::string> statements = {
      "UPDATE t SET b = b + 10",
      "INSERT INTO t(b) VALUES (20), (21) RETURNING a",
  };
  auto n = d.execute_transaction(statements);
  ASSERT_TRUE(n) << n.error().to_string();
  // Three rows updated plus two inserted. The INSERT returns rows through RETURNING, and its
  // changes are counted all the same.
  EXPECT_EQ(*n, 5u);
  // The update gives 11 + 12 + 13 = 36, and the inserted 20 and 21 bring the sum to 77.
  EXPECT_EQ(query_ok(d, "SELECT sum(b) FROM t").cell(0, 0), CellValue::int64(77));
  EXPECT_EQ(sqlite3_get_autocommit(SqliteDriverTestAccess::db(d)), 1);
}

TEST(SqliteTransaction, DdlDoesNotRepeatTheLastWriteCount) {
  auto d = memory();
  exec_ok(d, "CREATE TABLE t(a)");
  const std::vector<std::string> statements = {"INSERT INTO t VALUES (1), (2)",
                                               "CREATE INDEX t_a ON t(a)"};
  auto n = d.execute_transaction(statements);
  ASSERT_TRUE(n) << n.error().to_string();
  // The index adds 0 to the INSERT's 2; a repeated count would make the sum 4.
  EXPECT_EQ(*n, 2u);
}

TEST(SqliteTransaction, EmptyListCommitsNothing) {
  auto d = memory();
  auto n = d.execute_transaction(std::vector<std::string>{});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

TEST(SqliteTransaction, FailingStatementRollsEverythingBack) {
  struct Case {
    const char* second;
    const char* message;
  };
  // Statement numbers in the messages start at 1. Text that cannot be compiled, or that holds
  // several statements, gives "prepare failed", while a wrong parameter count or a constraint
  // gives plain "failed". The RETURNING case inserts 2 again and so collides with the row that the
  // first statement has just written.
  const Case cases[] = {
      {"INSERT INTO t VALUES (1)", "statement #2 failed: UNIQUE constraint failed: t.a"},
      {"INSERT INTO t VALUES (2) RETURNING a, a",
       "statement #2 failed: UNIQUE constraint failed: t.a"},
      {"INSERT INTO t VALUE (3)",
       "statement #2 prepare failed: near \"VALUE\": syntax error in INSERT INTO t VALUE (3) at "
       "offset 14"},
      {"INSERT INTO t VALUES (?)",
       "statement #2 failed: Wrong number of parameters passed to query. Got 0, needed 1"},
      {"INSERT INTO t VALUES (4); INSERT INTO t VALUES (5)",
       "statement #2 prepare failed: Multiple statements provided"},
  };
  for (const auto& c : cases) {
    // Each case starts from its own database, so the row count checked below depends on that case
    // alone.
    auto d = memory();
    exec_ok(d, "CREATE TABLE t(a UNIQUE)");
    exec_ok(d, "INSERT INTO t VALUES (1)");
    const std::vector<std::string> statements = {"INSERT INTO t VALUES (2)", c.second};
    auto n = d.execute_transaction(statements);
    ASSERT_FALSE(n) << c.second;
    EXPECT_EQ(n.error(), TwError(ErrorCode::InvalidArgument, c.message));
    // Only the row from the setup is left: the first statement had already inserted 2, and the
    // rollback has to remove it.
    EXPECT_EQ(query_ok(d, "SELECT count(*) FROM t").cell(0, 0), CellValue::int64(1)) << c.second;
    EXPECT_EQ(sqlite3_get_autocommit(SqliteDriverTestAccess::db(d)), 1) << c.second;
  }
}

// Each statement's own count reaches the check: the rows a trigger writes do not add to it, a
// statement that changes nothing gives 0 and one that returns rows gives all it changed.
TEST(SqliteTransaction, ChecksTheRowsEachStatementChanged) {
  auto d = memory();
  exec_ok(d, "CREATE TABLE t(a INTEGER PRIMARY KEY, b)");
  exec_ok(d, "CREATE TABLE log(x)");
  exec_ok(d, "CREATE TRIGGER t_log AFTER UPDATE ON t BEGIN INSERT INTO log VALUES (new.a); END");
  exec_ok(d, "INSERT INTO t(b) VALUES (1), (2), (3)");
  const std::vector<std::string> statements = {"UPDATE t SET b = 0 WHERE a = 9",
                                               "UPDATE t SET b = 5 WHERE a = 1",
                                               "CREATE INDEX t_b ON t(b)", "UPDATE t SET b = b + 1",
                                               "DELETE FROM t WHERE a > 1 RETURNING a"};
  std::vector<std::pair<std::size_t, std::uint64_t>> seen;
  // The callback runs once per statement, in order and with an index that starts at 0, also for
  // the DDL statement. Returning an empty optional accepts the count and lets the transaction go
  // on.
  auto n = d.execute_transaction(statements,
                                 {.check_changes = [&](std::size_t k, std::uint64_t changed) {
                                   seen.emplace_back(k, changed);
                                   return std::optional<TwError>();
                                 }});
  ASSERT_TRUE(n) << n.error().to_string();
  // The sum of the accepted counts: 0 + 1 + 0 + 3 + 2.
  EXPECT_EQ(*n, 6u);
  const std::vector<std::pair<std::size_t, std::uint64_t>> expected{
      {0, 0}, {1, 1}, {2, 0}, {3, 3}, {4, 2}};
  EXPECT_EQ(seen, expected);
  // Row 1 is the only one left after the DELETE; its b was set to 5 and then raised by 1.
  EXPECT_EQ(query_ok(d, "SELECT a, b FROM t").cell(0, 1), CellValue::int64(6));
}

// A refusal is the call's error as given: everything before it is rolled back and nothing after
// it runs.
TEST(SqliteTransaction, ARefusedCountRollsEverythingBack) {
  auto d = memory();
  exec_ok(d, "CREATE TABLE t(a INTEGER PRIMARY KEY, b)");
  exec_ok(d, "INSERT INTO t VALUES (1, 'x'), (2, 'y')");
  const std::vector<std::string> statements = {"UPDATE t SET b = 'z' WHERE a = 1",
                                               "DELETE FROM t WHERE a = 7",
                                               "UPDATE t SET b = 'z' WHERE a = 2"};
  std::size_t calls = 0;
  // The first UPDATE changes one row and is accepted. The DELETE finds no row with a = 7, so its
  // count of 0 is turned into a Conflict error. The message says "row #1" because the index passed
  // to the callback starts at 0.
  auto n = d.execute_transaction(
      statements, {.check_changes = [&](std::size_t k, std::uint64_t changed) {
        ++calls;
        return changed == 1
                   ? std::nullopt
                   : std::optional(TwError(ErrorCode::Conflict, "row #" + std::to_string(k)));
      }});
  ASSERT_FALSE(n);
  // The refusal comes back unchanged, without the "statement #2 failed: " prefix that failing SQL
  // gets.
  EXPECT_EQ(n.error(), TwError(ErrorCode::Conflict, "row #1"));
  // Two calls show that the third statement never reached the check.
  EXPECT_EQ(calls, 2u);
  const ColumnarResultSet rows = query_ok(d, "SELECT group_concat(b, '') FROM t");
  EXPECT_EQ(rows.cell(0, 0), CellValue::text("xy"));
  EXPECT_EQ(sqlite3_get_autocommit(SqliteDriverTestAccess::db(d)), 1);
}

// The caller's reads run inside the transaction, before and after the statements they ask for,
// and see what the statements before them did; a read that fails rolls everything back.
TEST(SqliteTransaction, ReadsBeforeAndAfterAStatementSeeItsRowThen) {
  auto d = memory();
  exec_ok(d, "CREATE TABLE t(a INTEGER PRIMARY KEY, b)");
  exec_ok(d, "INSERT INTO t VALUES (1, 'x'), (2, 'y')");
  const std::vector<std::string> statements = {"UPDATE t SET b = 'z' WHERE a = 1",
                                               "DELETE FROM t WHERE a = 1"};
  std::vector<std::string> seen;
  // For each statement, read is asked once for Before and once for After; an empty optional means
  // no query at that point. The rows of each query that ran go to take_read with the same index
  // and point. Skipping the read after statement 0 leaves three reads for the two statements.
  TransactionOptions options{
      .read = [](std::size_t k, ReadPoint when) -> std::optional<std::string> {
        if (k == 0 && when == ReadPoint::After) return std::nullopt;
        return "SELECT count(*), group_concat(b, '') FROM t WHERE a = 1";
      },
      .take_read =
          [&](std::size_t k, ReadPoint when, ColumnarResultSet rows) {
            auto shown = rows.cell(0, 1);
            seen.push_back(std::to_string(k) +
                           (when == ReadPoint::Before ? " before " : " after ") +
                           rows.cell(0, 0)->display_text() + " " + shown->display_text());
          },
      .check_changes = {}};
  auto n = d.execute_transaction(statements, options);
  ASSERT_TRUE(n) << n.error().to_string();
  // The second entry shows "z", the uncommitted result of the first UPDATE. After the DELETE no
  // row matches, so the count is 0 and group_concat over no rows gives NULL.
  EXPECT_EQ(seen, (std::vector<std::string>{"0 before 1 x", "1 before 1 z", "1 after 0 NULL"}));

  // Now only the second statement asks for a read, and its query names a column that does not
  // exist. By then the first UPDATE has already run, so there is something to roll back.
  options.read = [](std::size_t k, ReadPoint) -> std::optional<std::string> {
    return k == 1 ? std::optional<std::string>("SELECT nothing FROM t") : std::nullopt;
  };
  const std::vector<std::string> again = {"UPDATE t SET b = 'w' WHERE a = 2",
                                          "DELETE FROM t WHERE a = 2"};
  auto failed = d.execute_transaction(again, options);
  ASSERT_FALSE(failed);
  // An rfind that may only match at position 0 is a prefix test; the rest of the message is the
  // engine's text. A failed read carries the number of the statement it belongs to, counted from
  // 1.
  EXPECT_EQ(failed.error().message.rfind("statement #2 failed: ", 0), 0u) << failed.error().message;
  // Row 1 was deleted by the first, committed transaction, so the only row is a = 2, with its old
  // value back.
  EXPECT_EQ(query_ok(d, "SELECT a, b FROM t").cell(0, 1), CellValue::text("y"));
  EXPECT_EQ(sqlite3_get_autocommit(SqliteDriverTestAccess::db(d)), 1);
}

TEST(SqliteTransaction, ReadOnlyDriverRefusesAndRunsNothing) {
  TempDir dir;
  auto path = dir.file("ro.db");
  {
    auto rw = SqliteDriver::open_file(path);
    ASSERT_TRUE(rw);
    exec_ok(*rw, "CREATE TABLE t(a)");
  }
  auto file_ro = SqliteDriver::open_file_read_only(path);
  auto mem_ro = SqliteDriver::open_in_memory_read_only();
  ASSERT_TRUE(file_ro && mem_ro);
  const std::vector<std::string> statements = {"INSERT INTO t VALUES (1)"};
  for (auto* d : {&*file_ro, &*mem_ro}) {
    // The in-memory driver has no table t, so running the statement there would give a different
    // error. Getting the same refusal from both drivers shows that the check comes before the SQL
    // is looked at.
    auto n = d->execute_transaction(statements);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(),
              TwError(ErrorCode::PermissionDenied,
                      "cannot execute write transaction on a read-only SQLite connection"));
    EXPECT_EQ(sqlite3_get_autocommit(SqliteDriverTestAccess::db(*d)), 1);
  }
}

TEST(SqliteTransaction, BeginInsideAnOpenTransactionFails) {
  auto d = memory();
  exec_ok(d, "CREATE TABLE t(a)");
  // This leaves a transaction open on the connection, so the BEGIN that execute_transaction issues
  // itself is refused by SQLite, which does not nest transactions this way. The error is
  // StorageFailed and carries no statement number, because no listed statement has run.
  exec_ok(d, "BEGIN");
  auto n = d.execute_transaction(std::vector<std::string>{"INSERT INTO t VALUES (1)"});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(),
            TwError(ErrorCode::StorageFailed, "cannot start a transaction within a transaction"));
}

TEST(SqliteTransaction, FailedCommitRollsBack) {
  auto d = memory();
  exec_ok(d, "CREATE TABLE parent(id INTEGER PRIMARY KEY)");
  // A deferred foreign key is checked at COMMIT, so the INSERT of a missing parent 7 succeeds and
  // the commit is what fails. This relies on the in-memory opener switching foreign_keys on.
  exec_ok(d, "CREATE TABLE child(pid REFERENCES parent DEFERRABLE INITIALLY DEFERRED)");
  const std::vector<std::string> statements = {"INSERT INTO child VALUES (7)"};
  auto n = d.execute_transaction(statements);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), TwError(ErrorCode::StorageFailed, "FOREIGN KEY constraint failed"));
  // SQLite keeps the transaction open when a deferred constraint makes COMMIT fail, so the driver
  // has to roll back explicitly. Without that the flag would be 0 and the child row would still be
  // visible to the count below.
  EXPECT_EQ(sqlite3_get_autocommit(SqliteDriverTestAccess::db(d)), 1);
  EXPECT_EQ(query_ok(d, "SELECT count(*) FROM child").cell(0, 0), CellValue::int64(0));
}

}  // namespace
}  // namespace tw::sqlite
