/*
 * Checks how a database's structure is described: tables, columns, indexes, foreign keys, views
 * and row estimates, and which table a write would reach. Most introspection tests build the same
 * fixture through the raw connection and compare the description with values written out by hand.
 * Others use small schemas of their own, or reopen a file read-only to compare or to provoke a
 * failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sqlite_test_support.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::sqlite {
namespace {

using testing::TempDir;

// Each object stands for a case: an untyped column, a composite key without rowid, foreign keys
// with and without a column list, a parent without a key, stored and virtual generated columns, an
// index on an expression, a quoted name, names close to SQLite's internal ones, and a virtual
// table. Adding a table changes the full list of names expected below.
constexpr const char* kFixture = R"sql(
CREATE TABLE parent(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL DEFAULT 'anon',
  code varchar(20) UNIQUE,
  untyped
);
CREATE TABLE pair(a INT, b TEXT, note, PRIMARY KEY (a, b)) WITHOUT ROWID;
CREATE TABLE child(
  id INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES parent ON DELETE CASCADE,
  pa INT,
  pb TEXT,
  FOREIGN KEY (pb, pa) REFERENCES pair (b, a) ON UPDATE SET NULL,
  FOREIGN KEY (pa, pb) REFERENCES pair
);
CREATE TABLE nokey(v);
CREATE TABLE counted(n);
CREATE TABLE refs_nokey(x REFERENCES nokey);
CREATE TABLE gen(a INT, b INT GENERATED ALWAYS AS (a * 2) STORED, c INT AS (a + 1));
CREATE INDEX parent_lower_name ON parent(lower(name));
CREATE UNIQUE INDEX child_parent_pa ON child(parent_id, pa);
CREATE VIEW parent_names AS SELECT id, name FROM parent;
CREATE TABLE "we""ird"(x);
CREATE TABLE sqlitex(a);
CREATE TABLE my_sqlite(a);
CREATE VIRTUAL TABLE docs USING fts5(body);
)sql";

// Fills parent with 2 rows and counted with 1000: the recursion adds 1 as long as x < 1000, so 999
// yields the last value, 1000. ANALYZE then stores statistics, which also creates the internal
// table sqlite_stat1. On failure the test is marked failed and an empty schema is returned.
SchemaInfo introspect_fixture(SqliteDriver& d) {
  sqlite3* db = SqliteDriverTestAccess::db(d);
  EXPECT_EQ(sqlite3_exec(db, kFixture, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  EXPECT_EQ(sqlite3_exec(db,
                         "INSERT INTO parent(name) VALUES ('a'), ('b');"
                         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                         "WHERE x < 1000) INSERT INTO counted SELECT x FROM c;"
                         "ANALYZE;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  auto s = d.introspect_schema();
  EXPECT_TRUE(s) << s.error().to_string();
  return s ? std::move(*s) : SchemaInfo{};
}

// The pointer leads into `s`, so it is valid only while that schema lives and its table list is
// unchanged. Returns null when no table has the name.
const TableInfo* find_table(const SchemaInfo& s, std::string_view name) {
  auto it = std::find_if(s.tables.begin(), s.tables.end(),
                         [&](const TableInfo& t) { return t.name == name; });
  return it == s.tables.end() ? nullptr : &*it;
}

// The expected sizes are estimates of 128 bytes a row, with nothing for the second figure: 2 rows
// give 256, 0, 256.
TableStats stats_for(std::uint64_t rows) {
  return {rows * 128, 0, rows * 128, std::nullopt};
}

TEST(SqliteIntrospect, EmptyDatabase) {
  auto d = SqliteDriver::open_in_memory();
  ASSERT_TRUE(d);
  auto s = d->introspect_schema();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (SchemaInfo{"main", {}, {}, {}}));
}

TEST(SqliteIntrospect, ListsTablesAndViewsByNameLeavingOutInternalOnes) {
  auto d = SqliteDriver::open_in_memory();
  ASSERT_TRUE(d);
  auto s = introspect_fixture(*d);
  std::vector<std::string> names;
  for (const auto& t : s.tables) names.push_back(t.name);
  // sqlitex and sqlite_stat1 match 'sqlite_%'; the fts5 shadow tables are ordinary tables.
  EXPECT_EQ(names,
            (std::vector<std::string>{"child", "counted", "docs", "docs_config", "docs_content",
                                      "docs_data", "docs_docsize", "docs_idx", "gen", "my_sqlite",
                                      "nokey", "pair", "parent", "refs_nokey", "we\"ird"}));
  ASSERT_EQ(s.views.size(), 1u);
  EXPECT_EQ(s.views[0], (ViewInfo{"main", "parent_names",
                                  "CREATE VIEW parent_names AS SELECT id, name FROM parent"}));
  EXPECT_TRUE(s.functions.empty());
  EXPECT_EQ(s.name, "main");
}

TEST(SqliteIntrospect, DescribesColumnsIndexesAndCounts) {
  auto d = SqliteDriver::open_in_memory();
  ASSERT_TRUE(d);
  auto s = introspect_fixture(*d);
  const TableInfo* parent = find_table(s, "parent");
  ASSERT_NE(parent, nullptr);
  // Only name is declared NOT NULL, hence the one false in the third place; id keeps true there
  // although it is the primary key. An INTEGER PRIMARY KEY is the rowid itself and has no index,
  // so the automatic index listed is the one for the UNIQUE code. The expression lower(name) has
  // no column name and appears as "<expr>".
  TableInfo want_parent{
      "main",
      "parent",
      2,
      {
          {"id", "INTEGER", true, std::nullopt, true, std::nullopt, std::nullopt},
          {"name", "TEXT", false, "'anon'", false, std::nullopt, std::nullopt},
          {"code", "varchar(20)", true, std::nullopt, false, std::nullopt, std::nullopt},
          {"untyped", "TEXT", true, std::nullopt, false, std::nullopt, std::nullopt},
      },
      {
          {"parent_lower_name", {"<expr>"}, false, false, "BTREE"},
          {"sqlite_autoindex_parent_1", {"code"}, true, false, "BTREE"},
      },
      {},
      stats_for(2),
  };
  EXPECT_EQ(*parent, want_parent);

  const TableInfo* pair = find_table(s, "pair");
  ASSERT_NE(pair, nullptr);
  ASSERT_EQ(pair->columns.size(), 3u);
  EXPECT_TRUE(pair->columns[0].is_primary_key);
  EXPECT_TRUE(pair->columns[1].is_primary_key);
  EXPECT_FALSE(pair->columns[2].is_primary_key);
  // The composite primary key shows up as one automatic index, both unique and primary, with its
  // columns in key order.
  EXPECT_EQ(pair->indexes,
            (std::vector<IndexInfo>{{"sqlite_autoindex_pair_1", {"a", "b"}, true, true, "BTREE"}}));

  const TableInfo* counted = find_table(s, "counted");
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(counted->estimated_rows, 1000u);
  EXPECT_EQ(counted->stats, stats_for(1000));

  const TableInfo* gen = find_table(s, "gen");
  ASSERT_NE(gen, nullptr);
  ASSERT_EQ(gen->columns.size(), 3u);
  EXPECT_EQ(gen->columns[0].extra, std::nullopt);
  EXPECT_EQ(gen->columns[1].extra, "GENERATED STORED");
  // c names neither STORED nor VIRTUAL, and SQLite takes VIRTUAL then.
  EXPECT_EQ(gen->columns[2].extra, "GENERATED VIRTUAL");

  // The virtual table's hidden columns are left out.
  const TableInfo* docs = find_table(s, "docs");
  ASSERT_NE(docs, nullptr);
  ASSERT_EQ(docs->columns.size(), 1u);
  EXPECT_EQ(docs->columns[0].name, "body");

  const TableInfo* weird = find_table(s, "we\"ird");
  ASSERT_NE(weird, nullptr);
  ASSERT_EQ(weird->columns.size(), 1u);
  EXPECT_EQ(weird->columns[0].name, "x");
  // The table holds no rows, so the estimate is 0 and not an error.
  EXPECT_EQ(weird->estimated_rows, 0u);
}

TEST(SqliteIntrospect, ForeignKeysResolveMissingColumnListsToThePrimaryKey) {
  auto d = SqliteDriver::open_in_memory();
  ASSERT_TRUE(d);
  auto s = introspect_fixture(*d);
  const TableInfo* child = find_table(s, "child");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(
      child->indexes,
      (std::vector<IndexInfo>{{"child_parent_pa", {"parent_id", "pa"}, true, false, "BTREE"}}));
  // PRAGMA foreign_key_list numbers constraints from the last one declared.
  std::vector<ForeignKeyInfo> want = {
      {"fk_child_0", "pa", "main", "pair", "a", "NO ACTION", "NO ACTION"},
      {"fk_child_0", "pb", "main", "pair", "b", "NO ACTION", "NO ACTION"},
      {"fk_child_1", "pb", "main", "pair", "b", "NO ACTION", "SET NULL"},
      {"fk_child_1", "pa", "main", "pair", "a", "NO ACTION", "SET NULL"},
      {"fk_child_2", "parent_id", "main", "parent", "id", "CASCADE", "NO ACTION"},
  };
  // Constraint 0 names no columns for pair, so they come from its primary key: pa goes to a and pb
  // to b. Constraint 1 keeps its declared order, pb before pa. Constraint 2 finds id as the key of
  // parent.
  EXPECT_EQ(child->foreign_keys, want);

  const TableInfo* refs = find_table(s, "refs_nokey");
  ASSERT_NE(refs, nullptr);
  // nokey has no primary key to fall back on, so the referenced column is left empty.
  EXPECT_EQ(refs->foreign_keys,
            (std::vector<ForeignKeyInfo>{
                {"fk_refs_nokey_0", "x", "main", "nokey", "", "NO ACTION", "NO ACTION"}}));
}

TEST(SqliteIntrospect, TellsWhichColumnsWereDeclaredWithoutAType) {
  auto d = SqliteDriver::open_in_memory();
  ASSERT_TRUE(d);
  sqlite3* db = SqliteDriverTestAccess::db(*d);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE z(a PRIMARY KEY, b TEXT, c);"
                         "CREATE TABLE y(d FOO, e); CREATE VIEW w AS SELECT 1 AS v;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  auto described = d->introspect_schema_with_untyped_columns();
  ASSERT_TRUE(described) << described.error().to_string();
  // What counts is whether a type was written, not whether it is known: `d FOO` is not listed,
  // while `a PRIMARY KEY` is. The view's column v has no type either but is not reported.
  EXPECT_EQ(described->untyped_columns,
            (std::vector<UntypedColumn>{{"y", "e"}, {"z", "a"}, {"z", "c"}}));
  auto plain = d->introspect_schema();
  ASSERT_TRUE(plain);
  EXPECT_EQ(described->schema, *plain);
  // Tables come sorted by name, so index 1 is z, and its untyped column a still reads as TEXT in
  // the plain description.
  EXPECT_EQ(plain->tables[1].columns[0].data_type, "TEXT") << "the description is unchanged";
}

// Where a statement naming the table goes: the given schema, else "temp" before "main" and the
// attached databases; generated columns are marked, hidden ones of a virtual table left out,
// and only a view's changed-row count is untold.
TEST(SqliteWriteTarget, DescribesTheTableAStatementReaches) {
  auto d = SqliteDriver::open_in_memory();
  ASSERT_TRUE(d);
  sqlite3* db = SqliteDriverTestAccess::db(*d);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE gen(a INT, b INT GENERATED ALWAYS AS (a * 2) STORED, "
                         "c INT AS (a + 1)); CREATE VIEW v AS SELECT a FROM gen; "
                         "CREATE TABLE shadowed(m); CREATE TEMP TABLE shadowed(t1, t2); "
                         "ATTACH ':memory:' AS aux; CREATE TABLE aux.shadowed(x); "
                         "CREATE VIRTUAL TABLE docs USING fts5(body)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  // Flattens the answer into one string to compare: each column name followed by a space,
  // generated ones marked, and "untold:" in front when the changed-row count cannot be told.
  auto shape = [&](std::optional<std::string_view> schema, std::string_view table) {
    auto t = d->describe_write_target(schema, table);
    EXPECT_TRUE(t) << t.error().to_string();
    std::string out = t && t->count_untold ? "untold:" : "";
    for (const WriteTargetColumn& c : t ? t->columns : std::vector<WriteTargetColumn>{}) {
      out += c.name + (c.generated ? "(generated) " : " ");
    }
    return out;
  };
  // The table's name is matched without regard to case.
  EXPECT_EQ(shape(std::nullopt, "GEN"), "a b(generated) c(generated) ");
  EXPECT_EQ(shape(std::nullopt, "v"), "untold:a ");
  // Three tables share this name. Without a schema the temporary one wins; the next two lines
  // reach the others by naming theirs.
  EXPECT_EQ(shape(std::nullopt, "shadowed"), "t1 t2 ");
  EXPECT_EQ(shape("main", "shadowed"), "m ");
  EXPECT_EQ(shape("AUX", "shadowed"), "x ");
  EXPECT_EQ(shape(std::nullopt, "docs"), "body ");
  EXPECT_EQ(shape(std::nullopt, "missing"), "");
  // A table that is not found gives no columns, not an error. Naming a schema also confines the
  // search to it, so gen in main is not found through aux.
  EXPECT_EQ(shape("aux", "gen"), "");
}

TEST(SqliteIntrospect, RunsOnReadOnlyDrivers) {
  TempDir dir;
  auto path = dir.file("fixture.db");
  // Kept outside the inner block, which closes the writing driver before the file is opened again
  // read-only.
  SchemaInfo from_rw;
  {
    auto rw = SqliteDriver::open_file(path);
    ASSERT_TRUE(rw);
    from_rw = introspect_fixture(*rw);
  }
  auto ro = SqliteDriver::open_file_read_only(path);
  ASSERT_TRUE(ro);
  auto s = ro->introspect_schema();
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(*s, from_rw);
}

// A virtual table whose module the engine lacks cannot be described.
TEST(SqliteIntrospect, UnknownVirtualTableModuleFailsTheWholeCall) {
  TempDir dir;
  auto path = dir.file("vtab.db");
  {
    auto rw = SqliteDriver::open_file(path);
    ASSERT_TRUE(rw);
    // With writable_schema on, the row goes into sqlite_master as plain data, and the module is
    // not looked up yet.
    ASSERT_EQ(sqlite3_exec(SqliteDriverTestAccess::db(*rw),
                           "CREATE TABLE a(x);"
                           "PRAGMA writable_schema = ON;"
                           "INSERT INTO sqlite_master VALUES ('table', 'v', 'v', 0, "
                           "'CREATE VIRTUAL TABLE v USING nosuchmod()');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  // A new connection reads the stored schema afresh, so the unknown module is met during
  // introspection.
  auto d = SqliteDriver::open_file_read_only(path);
  ASSERT_TRUE(d);
  auto s = d->introspect_schema();
  // Table a could be described on its own, yet the result is an error and not a partial list.
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), TwError(ErrorCode::StorageFailed, "no such module: nosuchmod"));
}

}  // namespace
}  // namespace tw::sqlite
