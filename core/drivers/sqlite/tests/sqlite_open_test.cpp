/*
 * Checks how SqliteDriver opens databases: the name it reports, the errors a failed open returns,
 * and the engine settings and access mode each opener leaves behind. Driver-level results are read
 * through the returned Result, while checks of the engine itself go through the raw handle that
 * SqliteDriverTestAccess hands out. Tests that read an existing file first create it with a
 * read-write driver, because the read-only opener does not create one.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "sqlite_internal.hpp"
#include "sqlite_test_support.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::sqlite {
namespace {

using testing::exec_ok;
using testing::scalar;
using testing::TempDir;

TEST(SqliteOpen, ReadWriteFileIsCreatedAndNamedByItsFileName) {
  TempDir dir;
  auto path = dir.file("shop.db");
  auto d = SqliteDriver::open_file(path);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(d->db_name(), "shop.db");
  EXPECT_FALSE(d->read_only());
  EXPECT_EQ(d->list_databases(), (std::vector<DatabaseInfo>{{"shop.db", std::nullopt, true}}));
  EXPECT_EQ(d->debug_string(), "SqliteDriver { db_name: \"shop.db\", read_only: false }");
}

TEST(SqliteOpen, InMemoryDriversAreNamedMain) {
  auto rw = SqliteDriver::open_in_memory();
  auto ro = SqliteDriver::open_in_memory_read_only();
  ASSERT_TRUE(rw && ro);
  EXPECT_EQ(rw->db_name(), "main");
  EXPECT_FALSE(rw->read_only());
  EXPECT_EQ(ro->db_name(), "main");
  EXPECT_TRUE(ro->read_only());
  EXPECT_EQ(ro->list_databases(), (std::vector<DatabaseInfo>{{"main", std::nullopt, true}}));
  EXPECT_EQ(ro->debug_string(), "SqliteDriver { db_name: \"main\", read_only: true }");
}

TEST(SqliteOpen, DatabaseNameIsTheFinalPathComponent) {
  // Both separators count, even mixed in one path. Trailing separators and "." parts are skipped,
  // so "rel/x.db/./" gives "x.db". A drive or a server share is a prefix rather than a name:
  // "C:z.db" gives "z.db", but "C:" has nothing left and falls back to "main", as does a path that
  // ends in "..".
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\data\\shop.db", "shop.db"},
      {"/var/db/app.sqlite", "app.sqlite"},
      {"rel/dir/x.db/", "x.db"},
      {"rel/x.db/./", "x.db"},
      {"plain.db", "plain.db"},
      {"mixed\\dir/y.db", "y.db"},
      {"/", "main"},
      {"C:\\", "main"},
      {"C:", "main"},
      {"C:z.db", "z.db"},
      {"a/..", "main"},
      {"\\\\server\\share", "main"},
      {"\\\\server\\share\\s.db", "s.db"},
      {"", "main"},
      {".", "main"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(database_name_for_path(path), name) << path;
}

TEST(SqliteOpen, MissingDirectoryFailsWithPrefixAndPath) {
  TempDir dir;
  // SQLite can create a database file but not the directories above it, so the open fails.
  auto path = dir.file("no/such/dir/x.db");
  auto d = SqliteDriver::open_file(path);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), TwError(ErrorCode::TransportFailed,
                               "open sqlite: unable to open database file: " + path));
}

TEST(SqliteOpen, ReadOnlyOpenOfMissingFileFailsAndCreatesNothing) {
  TempDir dir;
  auto path = dir.file("absent.db");
  auto d = SqliteDriver::open_file_read_only(path);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), TwError(ErrorCode::TransportFailed,
                               "open sqlite ro: unable to open database file: " + path));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SqliteOpen, PathWithNulByteIsRefused) {
  using namespace std::string_literals;
  // The s suffix keeps the whole literal, nul included; read as a plain C string it would end
  // after "abc". The position in the message counts from 0, so it is 3 here.
  auto d = SqliteDriver::open_file("abc\0def"s);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), TwError(ErrorCode::TransportFailed,
                               "open sqlite: nul byte found in provided data at position: 3"));
  auto r = SqliteDriver::open_file_read_only("x\0"s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open sqlite ro: nul byte found in provided data at position: 1");
}

// What each opener leaves switched on, as the engine itself reports it.
TEST(SqliteOpen, EachOpenerAppliesItsSettings) {
  TempDir dir;
  auto path = dir.file("s.db");
  ASSERT_TRUE(SqliteDriver::open_file(path));
  struct Case {
    const char* name;
    Result<SqliteDriver> driver;
    const char* foreign_keys;
    const char* query_only;
    // 1 only when the database itself was opened read-only. The in-memory read-only driver gives 0
    // here because query_only is what holds it back.
    int engine_read_only;
  };
  Case cases[] = {
      {"file", SqliteDriver::open_file(path), "1", "0", 0},
      {"file ro", SqliteDriver::open_file_read_only(path), "0", "1", 1},
      {"memory", SqliteDriver::open_in_memory(), "1", "0", 0},
      {"memory ro", SqliteDriver::open_in_memory_read_only(), "1", "1", 0},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.driver) << c.name;
    sqlite3* db = SqliteDriverTestAccess::db(*c.driver);
    // The value is in milliseconds: how long the engine keeps retrying when another connection
    // holds a lock.
    EXPECT_EQ(scalar(db, "PRAGMA busy_timeout"), "5000") << c.name;
    EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), c.foreign_keys) << c.name;
    EXPECT_EQ(scalar(db, "PRAGMA query_only"), c.query_only) << c.name;
    EXPECT_EQ(sqlite3_db_readonly(db, "main"), c.engine_read_only) << c.name;
    EXPECT_EQ(sqlite3_extended_errcode(db), SQLITE_OK) << c.name;
  }
}

// Read-only drivers refuse writes in the engine too, not only through the query guard.
TEST(SqliteOpen, ReadOnlyDriversRefuseWritesInTheEngine) {
  TempDir dir;
  auto path = dir.file("w.db");
  {
    // The inner block ends this driver's life before the read-only driver opens the same file.
    auto rw = SqliteDriver::open_file(path);
    ASSERT_TRUE(rw);
    exec_ok(*rw, "CREATE TABLE t(a)");
  }
  auto file_ro = SqliteDriver::open_file_read_only(path);
  auto mem_ro = SqliteDriver::open_in_memory_read_only();
  ASSERT_TRUE(file_ro && mem_ro);
  for (auto* d : {&*file_ro, &*mem_ro}) {
    sqlite3* db = SqliteDriverTestAccess::db(*d);
    // Calling sqlite3_exec on the handle goes past the driver's own query guard, so
    // SQLITE_READONLY can only come from the engine: for the file through its open mode, for the
    // in-memory database through query_only.
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE u(a)", nullptr, nullptr, nullptr), SQLITE_READONLY);
  }
}

TEST(SqliteOpen, OnlyTheReadWriteOpenerReadsUriNames) {
  TempDir dir;
  auto path = dir.file("u.db");
  {
    auto rw = SqliteDriver::open_file(path);
    ASSERT_TRUE(rw);
    exec_ok(*rw, "CREATE TABLE t(a)");
  }
  // Read-write opener: the URI's mode=ro is honoured.
  auto uri = SqliteDriver::open_file("file:" + path + "?mode=ro");
  ASSERT_TRUE(uri) << uri.error().to_string();
  // The name is cut from the text as given, not from the parsed URI, so the query part stays in
  // it.
  EXPECT_EQ(uri->db_name(), "u.db?mode=ro");
  auto write = uri->execute_query("INSERT INTO t VALUES (1)", std::nullopt);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message, "attempt to write a readonly database");

  // Read-only opener: the same text is a plain (relative) path that does not exist.
  auto plain = SqliteDriver::open_file_read_only("file:" + path);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().code, ErrorCode::TransportFailed);
  EXPECT_TRUE(plain.error().message.starts_with("open sqlite ro: unable to open database file"));
}

TEST(SqliteOpen, InMemoryDatabasesArePrivate) {
  auto a = SqliteDriver::open_in_memory();
  auto b = SqliteDriver::open_in_memory();
  ASSERT_TRUE(a && b);
  exec_ok(*a, "CREATE TABLE only_in_a(x)");
  auto r = b->execute_query("SELECT * FROM only_in_a", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no such table: only_in_a");
}

TEST(SqliteOpen, MovedDriverKeepsTheConnection) {
  auto d = SqliteDriver::open_in_memory();
  ASSERT_TRUE(d);
  exec_ok(*d, "CREATE TABLE t(a)");
  // A private in-memory database lives only as long as its connection, so the insert below can
  // find table t only if the move carried that same connection over.
  SqliteDriver moved = std::move(*d);
  auto r = moved.execute_query("INSERT INTO t VALUES (1)", std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->affected_rows, 1u);
}

}  // namespace
}  // namespace tw::sqlite
