// The migration script per dialect: statement templates, their order and the warnings that
// stand in for what a dialect cannot do.

#include "ddl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_builder.hpp"
#include "tw/compare/diff.hpp"
#include "tw/sql/quote.hpp"

namespace tw::compare {
namespace {

using sql::SqlDialect;
using testing::col;
using testing::fk;
using testing::index;
using testing::pk;
using testing::table;
using Lines = std::vector<std::string>;

// One run of diff_schemas. The script turns target into source: a table found only in source is
// created, one found only in target is dropped. Both expected lists are compared whole and in
// order, so a case with no warnings also asserts that none appear.
struct ScriptCase {
  const char* label;
  SqlDialect dialect;
  std::vector<TableInfo> source;
  std::vector<TableInfo> target;
  Lines statements;
  Lines warnings;
};

void check(const std::vector<ScriptCase>& cases) {
  for (const auto& c : cases) {
    // The label is attached to failures inside this iteration. As the checks are EXPECT and not
    // ASSERT, one failing case does not hide the ones after it.
    SCOPED_TRACE(c.label);
    SchemaDiffPlan plan = diff_schemas(c.source, c.target, c.dialect);
    EXPECT_EQ(plan.migration_sql, c.statements);
    EXPECT_EQ(plan.warnings, c.warnings);
  }
}

// The fixed schema "public" lets the cases show where a dialect writes the schema and where, as
// for SQLite, it leaves it out.
TableInfo orders(std::vector<ColumnInfo> columns, std::vector<IndexInfo> indexes = {}) {
  return table("public", "orders", std::move(columns), std::move(indexes));
}

// Creation into an empty target. A single key column carries PRIMARY KEY itself, while two make a
// separate clause. Indexes come as statements after their table, except the primary one, which the
// key already covers, and one without columns, which would have an empty list. A table without
// columns gives no statement at all, so its index e_i is not created either.
TEST(MigrationScript, CreatesTablesWithTheirKeysAndIndexes) {
  // The key columns are separated by "note" on purpose: the columns keep their order and the
  // clause still collects both keys, as ("a", "b").
  TableInfo composite = orders({pk("a", "int"), col("note", "text"), pk("b", "text")});
  // The reference makes customers come first in the script although the case lists it second. The
  // lower-case "cascade" is expected as ON DELETE CASCADE, and the referenced table is written
  // with its schema although the key names only the table.
  composite.foreign_keys = {fk("o_c", "a", "customers", "id", "cascade")};
  TableInfo customers = table("public", "customers", {pk("id", "int")});
  check({
      {"one key column is inline",
       SqlDialect::Postgres,
       {orders({pk("id", "integer"), col("note", "text")})},
       {},
       {"CREATE TABLE \"public\".\"orders\" (\n  \"id\" integer NOT NULL PRIMARY KEY,\n"
        "  \"note\" text\n);"},
       {}},
      {"two key columns make a clause before the foreign keys",
       SqlDialect::Postgres,
       {composite, customers},
       {},
       {"CREATE TABLE \"public\".\"customers\" (\n  \"id\" int NOT NULL PRIMARY KEY\n);",
        "CREATE TABLE \"public\".\"orders\" (\n  \"a\" int NOT NULL,\n  \"note\" text,\n"
        "  \"b\" text NOT NULL,\n  PRIMARY KEY (\"a\", \"b\"),\n"
        "  CONSTRAINT \"o_c\" FOREIGN KEY (\"a\") REFERENCES \"public\".\"customers\" (\"id\")"
        " ON DELETE CASCADE\n);"},
       {}},
      {"sqlite names the table alone",
       SqlDialect::Sqlite,
       {orders({pk("id", "integer")})},
       {},
       {"CREATE TABLE \"orders\" (\n  \"id\" integer NOT NULL PRIMARY KEY\n);"},
       {}},
      {"indexes follow their table; primary and empty ones are left out",
       SqlDialect::Mysql,
       {orders({pk("id", "int"), col("note", "text")},
               {index("o_note", {"note"}, true), index("o_pk", {"id"}, true, true),
                index("o_none", {}), index("o_two", {"note", "id"})})},
       {},
       {"CREATE TABLE `public`.`orders` (\n  `id` int NOT NULL PRIMARY KEY,\n  `note` text\n);",
        "CREATE UNIQUE INDEX `o_note` ON `public`.`orders` (`note`);",
        "CREATE INDEX `o_two` ON `public`.`orders` (`note`, `id`);"},
       {}},
      {"a table without columns is only a warning",
       SqlDialect::Mssql,
       {table("sales", "empty", {}, {index("e_i", {"x"})})},
       {},
       {},
       {"Skipped CREATE TABLE sales.empty: table has zero columns"}},
  });
}

// Checks one column definition directly, without a diff around it, so that the cleaning of each of
// its three free texts can be seen in a single string.
TEST(MigrationScript, ColumnDefinitionCleansTypeDefaultAndExtra) {
  // The trailing line break becomes a space and is trimmed, giving "int(11)". The default is cut
  // at the semicolon and leaves "0".
  ColumnInfo c = col("c", "int(11)\n", false, "0; DROP TABLE t");
  // Cut at the top-level comma, this leaves "auto_increment". The expected strings show it for
  // MySQL and not for Postgres.
  c.extra = "auto_increment, x";
  // Both texts clean to nothing: the type keeps an open parenthesis and the default is an unclosed
  // literal. What remains is the quoted name and the space after it, with no DEFAULT clause, and
  // no NOT NULL because the column is nullable.
  ColumnInfo empty_type = col("e", "decimal(10", true, "'open");
  struct Case {
    // Points at the locals above, so one column can serve several dialects; they must outlive the
    // table of cases.
    const ColumnInfo* column;
    SqlDialect dialect;
    std::string def;
  };
  const std::vector<Case> cases = {
      {&c, SqlDialect::Mysql, "`c` int(11) NOT NULL DEFAULT 0 auto_increment"},
      {&c, SqlDialect::Postgres, "\"c\" int(11) NOT NULL DEFAULT 0"},
      {&empty_type, SqlDialect::Postgres, "\"e\" "},
  };
  for (const auto& k : cases) EXPECT_EQ(format_column_def(*k.column, k.dialect, true), k.def);
}

// Columns found on one side only. Additions come before drops in every dialect here.
TEST(MigrationScript, AddsAndDropsColumnsPerDialect) {
  // "keep" is equal on both sides and must produce no statement; "n" is missing from the target
  // and is added with its default.
  const std::vector<TableInfo> source = {
      table("s", "t", {col("keep", "int"), col("n", "int", false, "1")})};
  // "old" is missing from the source and is therefore dropped.
  const std::vector<TableInfo> target = {table("s", "t", {col("keep", "int"), col("old", "int")})};
  // The first four cases share both schemas, so they differ only in wording: mssql writes ADD
  // without COLUMN and sqlite omits the schema. In the last case "b" has a default of space and
  // tab and "c" one of U+00A0 and U+3000. Both clean to nothing and count as no default, so all
  // three columns get the warning, and the statement is still written without a DEFAULT clause.
  check({
      {"postgres",
       SqlDialect::Postgres,
       source,
       target,
       {R"(ALTER TABLE "s"."t" ADD COLUMN "n" int NOT NULL DEFAULT 1;)",
        R"(ALTER TABLE "s"."t" DROP COLUMN "old";)"},
       {}},
      {"mssql",
       SqlDialect::Mssql,
       source,
       target,
       {"ALTER TABLE [s].[t] ADD [n] int NOT NULL DEFAULT 1;",
        "ALTER TABLE [s].[t] DROP COLUMN [old];"},
       {}},
      {"clickhouse",
       SqlDialect::Clickhouse,
       source,
       target,
       {R"(ALTER TABLE "s"."t" ADD COLUMN "n" int NOT NULL DEFAULT 1;)",
        R"(ALTER TABLE "s"."t" DROP COLUMN "old";)"},
       {}},
      {"sqlite drops columns without a warning",
       SqlDialect::Sqlite,
       source,
       target,
       {R"(ALTER TABLE "t" ADD COLUMN "n" int NOT NULL DEFAULT 1;)",
        R"(ALTER TABLE "t" DROP COLUMN "old";)"},
       {}},
      {"sqlite warns of a NOT NULL column without default and still adds it",
       SqlDialect::Sqlite,
       {table("s", "t",
              {col("a", "int", false), col("b", "int", false, " \t"),
               col("c", "int", false, "\xC2\xA0\xE3\x80\x80")})},
       {table("s", "t", {})},
       {R"(ALTER TABLE "t" ADD COLUMN "a" int NOT NULL;)",
        R"(ALTER TABLE "t" ADD COLUMN "b" int NOT NULL;)",
        R"(ALTER TABLE "t" ADD COLUMN "c" int NOT NULL;)"},
       {"SQLite ADD COLUMN t.a is NOT NULL without DEFAULT; supply a DEFAULT value",
        "SQLite ADD COLUMN t.b is NOT NULL without DEFAULT; supply a DEFAULT value",
        "SQLite ADD COLUMN t.c is NOT NULL without DEFAULT; supply a DEFAULT value"}},
  });
}

// Columns present on both sides with a changed type, nullability or default. Some dialects take
// one statement per change, others restate the column, and SQLite can only warn.
TEST(MigrationScript, AltersColumnsPerDialect) {
  // Wraps a column into a whole schema of one table, public.t, so each case shows nothing but the
  // column that differs.
  auto one = [](ColumnInfo c) { return std::vector<TableInfo>{table("public", "t", {c})}; };
  // Against the target's default of 4 only the default counts as a change. The expected MODIFY
  // nevertheless repeats type, NOT NULL and extra, because MySQL takes the new definition as
  // complete and would drop what is not named.
  ColumnInfo with_extra = col("c", "int", false, "5");
  with_extra.extra = "auto_increment";
  // Postgres takes the default off before a type change, since it may not be castable to the new
  // type, and sets it again afterwards even when both sides have 0. Changes are found on the raw
  // texts but written from the cleaned ones: "; DROP TABLE x" differs from no default, cleans to
  // nothing and becomes DROP DEFAULT. In ClickHouse a MODIFY without a default leaves the old one
  // in place, hence the separate REMOVE DEFAULT before the type.
  check({
      {"postgres: type change around a default",
       SqlDialect::Postgres,
       one(col("c", "bigint", true, "0")),
       one(col("c", "int", true, "0")),
       {R"(ALTER TABLE "public"."t" ALTER COLUMN "c" DROP DEFAULT;)",
        R"(ALTER TABLE "public"."t" ALTER COLUMN "c" TYPE bigint USING "c"::bigint;)",
        R"(ALTER TABLE "public"."t" ALTER COLUMN "c" SET DEFAULT 0;)"},
       {}},
      {"postgres: type change dropping the default once",
       SqlDialect::Postgres,
       one(col("c", "bigint")),
       one(col("c", "int", true, "0")),
       {R"(ALTER TABLE "public"."t" ALTER COLUMN "c" DROP DEFAULT;)",
        R"(ALTER TABLE "public"."t" ALTER COLUMN "c" TYPE bigint USING "c"::bigint;)"},
       {}},
      {"postgres: a default that cleans to nothing is dropped",
       SqlDialect::Postgres,
       one(col("c", "int", true, "; DROP TABLE x")),
       one(col("c", "int")),
       {R"(ALTER TABLE "public"."t" ALTER COLUMN "c" DROP DEFAULT;)"},
       {}},
      {"duckdb: nullability both ways",
       SqlDialect::Duckdb,
       {table("", "t", {col("a", "int", false), col("b", "int", true)})},
       {table("", "t", {col("a", "int", true), col("b", "int", false)})},
       {R"(ALTER TABLE "t" ALTER COLUMN "a" SET NOT NULL;)",
        R"(ALTER TABLE "t" ALTER COLUMN "b" DROP NOT NULL;)"},
       {}},
      {"mysql: one MODIFY with the whole definition",
       SqlDialect::Mysql,
       one(with_extra),
       one(col("c", "int", false, "4")),
       {"ALTER TABLE `public`.`t` MODIFY COLUMN `c` int NOT NULL DEFAULT 5 auto_increment;"},
       {}},
      {"mysql: nullable column",
       SqlDialect::Mysql,
       one(col("c", "bigint")),
       one(col("c", "int")),
       {"ALTER TABLE `public`.`t` MODIFY COLUMN `c` bigint NULL;"},
       {}},
      {"mssql: ALTER COLUMN and the default warning",
       SqlDialect::Mssql,
       one(col("c", "bigint", false, "1")),
       one(col("c", "int", false, "0")),
       {"ALTER TABLE [public].[t] ALTER COLUMN [c] bigint NOT NULL;"},
       {"MSSQL requires dropping/adding a named DEFAULT constraint to change default on t.c"}},
      {"sqlite: rebuild warnings with cleaned types",
       SqlDialect::Sqlite,
       one(col("c", "bigint;x", false, "1")),
       one(col("c", "int\t(4)", true)),
       {},
       {"SQLite requires table rebuild to alter t.c from int (4) to bigint",
        "SQLite requires table rebuild to change nullability of t.c",
        "SQLite requires table rebuild to change default of t.c"}},
      {"sqlite: types that differ in case only",
       SqlDialect::Sqlite,
       one(col("c", "INT")),
       one(col("c", "int")),
       {},
       {}},
      {"clickhouse: with a source default one MODIFY",
       SqlDialect::Clickhouse,
       one(col("c", "Int64", true, "1")),
       one(col("c", "Int32")),
       {R"(ALTER TABLE "public"."t" MODIFY COLUMN "c" Int64 DEFAULT 1;)"},
       {}},
      {"clickhouse: default removed, then the type",
       SqlDialect::Clickhouse,
       one(col("c", "Int64")),
       one(col("c", "Int32", true, "1")),
       {R"(ALTER TABLE "public"."t" MODIFY COLUMN "c" REMOVE DEFAULT;)",
        R"(ALTER TABLE "public"."t" MODIFY COLUMN "c" Int64;)"},
       {}},
      {"clickhouse: nullability alone writes nothing",
       SqlDialect::Clickhouse,
       one(col("c", "Int32", false)),
       one(col("c", "Int32", true)),
       {},
       {}},
  });
}

// An index has no ALTER here: any difference is a drop followed by a create under the same name,
// so the drop must come first.
TEST(MigrationScript, ChangesIndexesPerDialect) {
  // The two sides differ in uniqueness alone, which is enough to replace the index.
  const std::vector<TableInfo> source = {
      table("s", "t", {col("a", "int")}, {index("i", {"a"}, true)})};
  const std::vector<TableInfo> target = {table("s", "t", {col("a", "int")}, {index("i", {"a"})})};
  // The drops are written out by hand because their form differs: a schema-qualified index, an
  // index ON its table, a bare name for sqlite, or a clause of ALTER TABLE for clickhouse.
  const std::vector<std::pair<SqlDialect, std::string>> drops = {
      {SqlDialect::Postgres, R"(DROP INDEX "s"."i";)"},
      {SqlDialect::Duckdb, R"(DROP INDEX "s"."i";)"},
      {SqlDialect::Mysql, "DROP INDEX `i` ON `s`.`t`;"},
      {SqlDialect::Mssql, "DROP INDEX [i] ON [s].[t];"},
      {SqlDialect::Sqlite, R"(DROP INDEX "i";)"},
      {SqlDialect::Clickhouse, R"(ALTER TABLE "s"."t" DROP INDEX "i";)"},
  };
  std::vector<ScriptCase> cases;
  for (const auto& [d, drop] : drops) {
    // The create statement has one form for all six dialects, so it is assembled here; only the
    // quotes and the schema prefix vary. For mysql the prefix is `s`. and for sqlite it is empty.
    std::string qualified = d == SqlDialect::Sqlite ? "" : sql::quote_identifier("s", d) + ".";
    qualified += sql::quote_identifier("t", d);
    // The label is the same for each dialect, so in a failure the quoting and the form of the drop
    // tell which one it was.
    cases.push_back({"drop and create",
                     d,
                     source,
                     target,
                     {drop, "CREATE UNIQUE INDEX " + sql::quote_identifier("i", d) + " ON " +
                                qualified + " (" + sql::quote_identifier("a", d) + ");"},
                     {}});
  }
  // With an empty schema the index name must stand alone, without an empty quoted part or a
  // leading dot. The index exists only in the target, so no create follows.
  cases.push_back({"postgres index of a table without schema",
                   SqlDialect::Postgres,
                   {table("", "t", {col("a", "int")})},
                   {table("", "t", {col("a", "int")}, {index("i", {"a"})})},
                   {R"(DROP INDEX "i";)"},
                   {}});
  check(cases);
}

// SQLite refuses "sqlite_" names (any case) in CREATE INDEX and the drop of a constraint's index.
TEST(MigrationScript, SqliteNeverNamesItsOwnConstraintIndexes) {
  // The list order is deliberately wrong: 10 stands before 2, and as text it would sort there too.
  // The expected clauses follow the number, UNIQUE ("b") and then UNIQUE ("a", "b"). Number 1 is
  // primary and already covered by the key, so it gives neither clause nor warning. SQLITE_x is
  // reserved but is no constraint index, so it is skipped with a warning.
  TableInfo created = table(
      "main", "u", {pk("code", "text"), col("a", "int"), col("b", "int")},
      {index("sqlite_autoindex_u_10", {"a", "b"}, true), index("sqlite_autoindex_u_2", {"b"}, true),
       index("sqlite_autoindex_u_1", {"code"}, true, true), index("u_a", {"a"}),
       index("SQLITE_x", {"b"})},
      {fk("u_c", "a", "u", "code")});
  // Carries the same index name as the other side, over "f" instead of "e", so the diff sees one
  // index to replace.
  const std::vector<TableInfo> before = {table("main", "t", {col("e", "text"), col("f", "text")},
                                               {index("sqlite_autoindex_t_1", {"f"}, true)})};
  // Adds to the replaced index a reserved name that belongs to no constraint, sqlite_y, and an
  // ordinary one, t_f, which must still be created.
  const std::vector<TableInfo> after = {
      table("main", "t", {col("e", "text"), col("f", "text")},
            {index("sqlite_autoindex_t_1", {"e"}, true), index("sqlite_y", {"e"}),
             index("t_f", {"f"}, true)})};
  // The last two cases pass "after" as source and "before" as target. SQLite turns the drop and
  // the create of the constraint index into two rebuild warnings and writes only t_f, while
  // Postgres runs all four statements, because the prefix means nothing to it.
  check({
      {"a created table carries its constraint indexes as UNIQUE clauses, in SQLite's order",
       SqlDialect::Sqlite,
       {created},
       {},
       {"CREATE TABLE \"u\" (\n  \"code\" text NOT NULL PRIMARY KEY,\n  \"a\" int,\n"
        "  \"b\" int,\n  UNIQUE (\"b\"),\n  UNIQUE (\"a\", \"b\"),\n"
        "  CONSTRAINT \"u_c\" FOREIGN KEY (\"a\") REFERENCES \"u\" (\"code\")\n);",
        R"(CREATE INDEX "u_a" ON "u" ("a");)"},
       {"SQLite reserves index name sqlite_autoindex_u_2; CREATE TABLE u carries UNIQUE (b) "
        "instead",
        "SQLite reserves index name sqlite_autoindex_u_10; CREATE TABLE u carries UNIQUE (a, b) "
        "instead",
        "SQLite reserves index name SQLITE_x; skipped CREATE INDEX on u (b)"}},
      {"a changed table neither drops nor creates them",
       SqlDialect::Sqlite,
       after,
       before,
       {R"(CREATE UNIQUE INDEX "t_f" ON "t" ("f");)"},
       {"SQLite requires table rebuild to drop sqlite_autoindex_t_1 from t",
        "SQLite requires table rebuild to add UNIQUE (e) to t",
        "SQLite reserves index name sqlite_y; skipped CREATE INDEX on t (e)"}},
      {"other dialects name them as any index",
       SqlDialect::Postgres,
       after,
       before,
       {R"(DROP INDEX "main"."sqlite_autoindex_t_1";)",
        R"(CREATE UNIQUE INDEX "sqlite_autoindex_t_1" ON "main"."t" ("e");)",
        R"(CREATE INDEX "sqlite_y" ON "main"."t" ("e");)",
        R"(CREATE UNIQUE INDEX "t_f" ON "main"."t" ("f");)"},
       {}},
  });
}

// Two new tables that reference each other cannot both be created with their keys in place, as the
// first would point at a table that does not exist yet. One key is left out and added at the end.
TEST(MigrationScript, DefersCyclicForeignKeysOfCreatedTables) {
  // a and b form the cycle. "self" references only itself, which is no obstacle to creating it, so
  // its key stays inline; its empty name also checks that the CONSTRAINT part is then omitted.
  const std::vector<TableInfo> source = {
      table("s", "a", {pk("id", "int"), col("b_id", "int")}, {index("a_b", {"b_id"})},
            {fk("a_to_b", "b_id", "b", "id")}),
      table("s", "b", {pk("id", "int"), col("a_id", "int")}, {},
            {fk("b_to_a", "a_id", "a", "id", "SET NULL")}),
      table("s", "self", {pk("id", "int"), col("up", "int")}, {}, {fk("", "up", "self", "id")}),
  };
  // b is created first and without its key, then a with its key and its index, then self. b_to_a
  // follows last, when everything it needs exists. SQLite has no ALTER TABLE form for adding a
  // key, so there the tables are created the same way and a warning reports the missing key.
  check({
      {"postgres adds the deferred key after every table and index",
       SqlDialect::Postgres,
       source,
       {},
       {"CREATE TABLE \"s\".\"b\" (\n  \"id\" int NOT NULL PRIMARY KEY,\n  \"a_id\" int\n);",
        "CREATE TABLE \"s\".\"a\" (\n  \"id\" int NOT NULL PRIMARY KEY,\n  \"b_id\" int,\n"
        "  CONSTRAINT \"a_to_b\" FOREIGN KEY (\"b_id\") REFERENCES \"s\".\"b\" (\"id\")\n);",
        R"(CREATE INDEX "a_b" ON "s"."a" ("b_id");)",
        "CREATE TABLE \"s\".\"self\" (\n  \"id\" int NOT NULL PRIMARY KEY,\n  \"up\" int,\n"
        "  FOREIGN KEY (\"up\") REFERENCES \"s\".\"self\" (\"id\")\n);",
        R"(ALTER TABLE "s"."b" ADD CONSTRAINT "b_to_a" FOREIGN KEY ("a_id"))"
        R"( REFERENCES "s"."a" ("id") ON DELETE SET NULL;)"},
       {}},
      {"sqlite loses the deferred key with a warning",
       SqlDialect::Sqlite,
       source,
       {},
       {"CREATE TABLE \"b\" (\n  \"id\" int NOT NULL PRIMARY KEY,\n  \"a_id\" int\n);",
        "CREATE TABLE \"a\" (\n  \"id\" int NOT NULL PRIMARY KEY,\n  \"b_id\" int,\n"
        "  CONSTRAINT \"a_to_b\" FOREIGN KEY (\"b_id\") REFERENCES \"b\" (\"id\")\n);",
        R"(CREATE INDEX "a_b" ON "a" ("b_id");)",
        "CREATE TABLE \"self\" (\n  \"id\" int NOT NULL PRIMARY KEY,\n  \"up\" int,\n"
        "  FOREIGN KEY (\"up\") REFERENCES \"self\" (\"id\")\n);"},
       {"SQLite cannot defer cyclic foreign key on b -> a via ALTER TABLE ADD FOREIGN KEY"}},
  });
}

// A table cannot be dropped while another still references it, so in a cycle one key has to go
// before any table does.
TEST(MigrationScript, BreaksCyclesBeforeDroppingTables) {
  // a and b reference each other and z hangs on a. The key columns b_id and a_id are not among the
  // listed columns, so the order comes from the referenced table names alone.
  const std::vector<TableInfo> target = {
      table("s", "a", {col("id", "int")}, {}, {fk("a_to_b", "b_id", "b", "id")}),
      table("s", "b", {col("id", "int")}, {}, {fk("b_to_a", "a_id", "a", "id")}),
      table("s", "z", {col("id", "int")}, {}, {fk("z_to_a", "a_id", "a", "id")}),
  };
  // With b_to_a gone the remaining references are z to a and a to b, which gives the order z, a,
  // b. MySQL has its own wording, DROP FOREIGN KEY. SQLite cannot drop a constraint, so it keeps
  // the same table order and warns about the cycle instead.
  check({
      {"postgres",
       SqlDialect::Postgres,
       {},
       target,
       {R"(ALTER TABLE "s"."b" DROP CONSTRAINT "b_to_a";)", R"(DROP TABLE "s"."z";)",
        R"(DROP TABLE "s"."a";)", R"(DROP TABLE "s"."b";)"},
       {}},
      {"mysql",
       SqlDialect::Mysql,
       {},
       target,
       {"ALTER TABLE `s`.`b` DROP FOREIGN KEY `b_to_a`;", "DROP TABLE `s`.`z`;",
        "DROP TABLE `s`.`a`;", "DROP TABLE `s`.`b`;"},
       {}},
      {"sqlite",
       SqlDialect::Sqlite,
       {},
       target,
       {R"(DROP TABLE "z";)", R"(DROP TABLE "a";)", R"(DROP TABLE "b";)"},
       {"Mutual FK cycle involving b -> a; drop or disable foreign keys before DROP TABLE"}},
  });
}

// One schema pair that sets off every pass at once, so that a pass moved before or after another
// shows up even when the tests of single passes still hold.
TEST(MigrationScript, FollowsThePassOrder) {
  // Created (with deferred key), changed tables in key order, cycle drops, dropped tables.
  const std::vector<TableInfo> source = {
      table("", "n1", {col("x", "int")}, {}, {fk("n1_n2", "x", "n2", "id")}),
      table("", "n2", {col("id", "int")}, {}, {fk("n2_n1", "id", "n1", "x")}),
      table("", "c2", {col("a", "int")}, {index("c2_a", {"a"})}),
      table("", "c1", {col("a", "bigint")}),
  };
  // c1 and c2 exist on both sides and are changed in key order, although the source lists c2
  // first. d1 and d2 exist only here and reference each other, so one key must be dropped ahead of
  // them.
  const std::vector<TableInfo> target = {
      table("", "c1", {col("a", "int"), col("gone", "int")}),
      table("", "c2", {col("a", "int")}),
      table("", "d1", {col("id", "int")}, {}, {fk("d1_d2", "id", "d2", "id")}),
      table("", "d2", {col("id", "int")}, {}, {fk("d2_d1", "id", "d1", "id")}),
  };
  // n2_n1 is added directly after the created tables and before c1 is touched. Within c1 the type
  // change precedes the column drop. d2_d1 is dropped only after all changed tables are done, and
  // then d1, which still references d2, goes before it.
  check({{"duckdb",
          SqlDialect::Duckdb,
          source,
          target,
          {"CREATE TABLE \"n2\" (\n  \"id\" int\n);",
           "CREATE TABLE \"n1\" (\n  \"x\" int,\n"
           "  CONSTRAINT \"n1_n2\" FOREIGN KEY (\"x\") REFERENCES \"n2\" (\"id\")\n);",
           R"(ALTER TABLE "n2" ADD CONSTRAINT "n2_n1" FOREIGN KEY ("id") REFERENCES "n1" ("x");)",
           R"(ALTER TABLE "c1" ALTER COLUMN "a" TYPE bigint USING "a"::bigint;)",
           R"(ALTER TABLE "c1" DROP COLUMN "gone";)", R"(CREATE INDEX "c2_a" ON "c2" ("a");)",
           R"(ALTER TABLE "d2" DROP CONSTRAINT "d2_d1";)", R"(DROP TABLE "d1";)",
           R"(DROP TABLE "d2";)"},
          {}}});
}

}  // namespace
}  // namespace tw::compare
