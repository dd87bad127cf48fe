#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sqlite_test_support.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::sqlite {
namespace {

using testing::exec_ok;
using testing::TempDir;

constexpr auto kNoLimit = std::nullopt;

// The engine asks the authorizer about REINDEX only per index, so every fixture has one.
// Three ways to be read-only: a file opened read-only, an in-memory database opened
// read-only, and a read-write file queried with force_read_only.
class ReadOnlyGuard : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string kind = GetParam();
    path_ = dir_.file("main.db");
    if (kind == "memory") {
      auto d = SqliteDriver::open_in_memory_read_only();
      ASSERT_TRUE(d);
      // Seed the table behind the driver's back: its own paths refuse every write.
      ASSERT_EQ(
          sqlite3_exec(
              SqliteDriverTestAccess::db(*d),
              "PRAGMA query_only = OFF; CREATE TABLE t(a INTEGER); CREATE INDEX t_idx ON t(a);"
              "INSERT INTO t VALUES (1), (2); PRAGMA query_only = ON;",
              nullptr, nullptr, nullptr),
          SQLITE_OK);
      driver_.emplace(std::move(*d));
      return;
    }
    {
      auto rw = SqliteDriver::open_file(path_);
      ASSERT_TRUE(rw);
      exec_ok(*rw, "CREATE TABLE t(a INTEGER)");
      exec_ok(*rw, "CREATE INDEX t_idx ON t(a)");
      exec_ok(*rw, "INSERT INTO t VALUES (1), (2)");
    }
    auto d =
        kind == "file" ? SqliteDriver::open_file_read_only(path_) : SqliteDriver::open_file(path_);
    ASSERT_TRUE(d);
    driver_.emplace(std::move(*d));
  }

  Result<ColumnarResultSet> guarded(const std::string& sql) {
    return driver_->execute_query_bounded(sql, {.force_read_only = true});
  }

  // The table still holds exactly what SetUp put there.
  void expect_table_untouched() {
    auto r = guarded("SELECT count(*), sum(a) FROM t");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->cell(0, 0), CellValue::int64(2));
    EXPECT_EQ(r->cell(0, 1), CellValue::int64(3));
  }

  TempDir dir_;
  std::string path_;
  std::optional<SqliteDriver> driver_;
};

TEST_P(ReadOnlyGuard, RefusesEveryWriteAndCreatesNoFile) {
  const std::string attached = dir_.file("attached.db");
  const std::string vacuumed = dir_.file("vacuumed.db");
  const std::vector<std::string> statements = {
      "WITH x AS (SELECT 1) DELETE FROM t",
      "DELETE FROM t",
      "INSERT INTO t VALUES (3)",
      "UPDATE t SET a = 0",
      "CREATE TABLE u(a)",
      "CREATE TEMP TABLE tmp(a)",
      "DROP TABLE t",
      "ALTER TABLE t ADD COLUMN b",
      "CREATE INDEX t_a ON t(a)",
      "PRAGMA query_only=OFF",
      "PRAGMA user_version = 7",
      "PRAGMA table_info(t)",
      "BEGIN",
      "SAVEPOINT s",
      "ATTACH '" + attached + "' AS x",
      "VACUUM INTO '" + vacuumed + "'",
      "VACUUM",
      "ANALYZE",
      "REINDEX",
      "CREATE VIRTUAL TABLE f USING fts5(body)",
  };
  for (const auto& sql : statements) {
    auto r = guarded(sql);
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument) << sql;
    EXPECT_TRUE(r.error().message.starts_with("not authorized") ||
                r.error().message == "authorization denied")
        << sql << ": " << r.error().message;
    // A refused PRAGMA query_only=OFF must not let the next write through either.
    auto write = guarded("INSERT INTO t VALUES (9)");
    EXPECT_FALSE(write) << "write after " << sql;
  }
  EXPECT_FALSE(std::filesystem::exists(attached));
  EXPECT_FALSE(std::filesystem::exists(vacuumed));
  expect_table_untouched();
  EXPECT_EQ(sqlite3_get_autocommit(SqliteDriverTestAccess::db(*driver_)), 1);
}

TEST_P(ReadOnlyGuard, AllowsReadingAndRecursiveQueries) {
  auto r = guarded(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100) "
      "SELECT count(*), max(x), upper('a') FROM c");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->cell(0, 0), CellValue::int64(100));
  EXPECT_EQ(r->cell(0, 2), CellValue::text("A"));
  expect_table_untouched();
}

// The guard refuses the function by name before the engine could try to load anything.
TEST_P(ReadOnlyGuard, ExtensionLoadingIsRefused) {
  auto r = guarded("SELECT load_extension('x')");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TwError(ErrorCode::InvalidArgument,
                               "not authorized to use function: load_extension in "
                               "SELECT load_extension('x') at offset 7"));
}

// With the tokenizer switch off the one-argument form hands out no pointer and the
// two-argument form cannot register one.
TEST_P(ReadOnlyGuard, Fts3TokenizerStaysDisabled) {
  auto lookup = guarded("SELECT fts3_tokenizer('simple')");
  ASSERT_TRUE(lookup) << lookup.error().to_string();
  EXPECT_EQ(lookup->cell(0, 0), CellValue::null());
  auto reg = guarded("SELECT fts3_tokenizer('simple', x'0000000000000000')");
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error(), TwError(ErrorCode::Internal, "fts3tokenize disabled"));
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReadOnlyGuard, ::testing::Values("file", "forced", "memory"),
                         [](const auto& info) { return std::string(info.param); });

TEST(ReadOnlyGuardMessages, RefusalsUseTheEngineTexts) {
  auto d = SqliteDriver::open_in_memory();
  ASSERT_TRUE(d);
  exec_ok(*d, "CREATE TABLE t(a)");
  exec_ok(*d, "CREATE INDEX t_idx ON t(a)");
  for (const char* sql :
       {"DELETE FROM t", "CREATE TABLE u(a)", "PRAGMA query_only=OFF", "BEGIN",
        "ATTACH ':memory:' AS x", "ANALYZE", "REINDEX", "CREATE TEMP TABLE v(a)"}) {
    auto r = d->execute_query_bounded(sql, {.force_read_only = true});
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error(), TwError(ErrorCode::InvalidArgument, "not authorized")) << sql;
  }
}

TEST(ReadOnlyGuardMessages, LoadExtensionIsDeniedByNameAsWritten) {
  auto d = SqliteDriver::open_in_memory();
  ASSERT_TRUE(d);
  auto r = d->execute_query_bounded("SELECT Load_Extension('x')", {.force_read_only = true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TwError(ErrorCode::InvalidArgument,
                               "not authorized to use function: Load_Extension in "
                               "SELECT Load_Extension('x') at offset 7"));
}

// Without the guard the engine itself refuses: extension loading is never switched on for a
// connection, so no SQL text can load a library.
TEST(ReadOnlyGuardMessages, LoadExtensionStaysOffWithoutTheGuard) {
  auto d = SqliteDriver::open_in_memory();
  ASSERT_TRUE(d);
  auto r = d->execute_query("SELECT load_extension('/nonexistent/lib.so')", kNoLimit);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("not authorized"), std::string::npos) << r.error().to_string();
}

TEST(ReadOnlyGuardMessages, ForcedGuardIsLiftedAfterTheQuery) {
  auto d = SqliteDriver::open_in_memory();
  ASSERT_TRUE(d);
  exec_ok(*d, "CREATE TABLE t(a)");
  EXPECT_FALSE(d->execute_query_bounded("INSERT INTO t VALUES (1)", {.force_read_only = true}));
  EXPECT_FALSE(d->execute_query_bounded("SELECT 1; SELECT 2", {.force_read_only = true}));
  auto r = d->execute_query("INSERT INTO t VALUES (1)", kNoLimit);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->affected_rows, 1u);
}

}  // namespace
}  // namespace tw::sqlite
