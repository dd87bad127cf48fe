/*
 * Checks how staged edits, inserts and deletes in a PendingChangeLedger become a StagedCommitPlan
 * of SQL statements, each paired by index with a rewind entry that holds its rollback. Most tests
 * stage changes, call build_commit_plan with a CommitTarget and compare the SQL as exact text, so
 * a change in spacing, quoting or order shows up here. In these plans updates come first, then
 * inserts, then deletes, and several tests index statements on that basis. The later tests go on
 * to row_read, which writes the query for the stored row, and to restore_from_read, which rewrites
 * the rollback from that query's result. The safe mode tests cover how one assessment is kept for
 * a whole plan.
 */
#include "tw/session/commit_plan.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>

#include "ledger_test_support.hpp"
#include "strictest.hpp"

namespace tw::session {
namespace {

using namespace tw::testing;
using sql::SqlDialect;

// Passed in as the commit time rather than read from a clock, so that committed_at can be compared
// exactly.
constexpr std::int64_t kNow = 1700000000;

// Without a schema argument the table name stands alone in the SQL. The fixed connection and
// database names come back in the rewind entries, where the exact comparisons expect them, so
// changing them here means changing those expectations too. With the default level Off, the tests
// that are only about SQL text need not care about rating.
CommitTarget target_for(SqlDialect dialect, std::optional<std::string> schema = std::nullopt,
                        std::string table = "users", SafeModeLevel level = SafeModeLevel::Off) {
  return CommitTarget{std::move(schema), "ffi-session", "appdb", std::move(table), dialect, level};
}

// Statement i and its rollback text, side by side.
std::vector<std::pair<std::string, std::string>> pairs_of(const StagedCommitPlan& plan) {
  // An EXPECT and not an ASSERT, since GoogleTest's fatal assertions return without a value and so
  // can't be used in a function that returns one.
  EXPECT_EQ(plan.statements.size(), plan.rewind_entries.size());
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < plan.statements.size(); ++i) {
    out.emplace_back(plan.statements[i], plan.rewind_entries[i].rollback_sql);
  }
  return out;
}

// One edit (with a value hostile to every quoting rule), one insert holding a null and one
// delete, against a table whose name holds every identifier delimiter.
PendingChangeLedger hostile_fixture() {
  PendingChangeLedger l;
  // The quote and the backslash are what string literals may have to escape. The characters %, _
  // and [ matter only in LIKE patterns, so they must come through unchanged.
  edit(l, key_of(i64(7)), "name", txt("a"), txt("it's \\ 5%_[x"));
  // The null matters for the rollback, which finds the inserted row by its values: it has to say
  // "name" IS NULL, because = NULL matches no row.
  l.stage_insert("t1", {{"id", i64(8)}, {"name", CellValue::null()}});
  // The cells given here are the stored row, from which the rollback of the delete writes its
  // INSERT.
  remove(l, key_of(i64(9)), {{"id", i64(9)}, {"name", txt("z")}});
  return l;
}

// The pairs are in plan order, the update, the insert and then the delete of hostile_fixture, each
// as statement and rollback.
struct DialectCase {
  SqlDialect dialect;
  std::vector<std::pair<std::string, std::string>> expected;
};

TEST(CommitPlan, ExactSqlPerDialectWithHostileNamesAndValues) {
  // Holds the closing delimiter of all three quoting styles. A dialect escapes only its own: the
  // double quote is doubled for Postgres, SQLite and DuckDB but gets a backslash for ClickHouse,
  // MySQL doubles the backtick, and SQL Server doubles only the closing bracket.
  const std::string table = "t\"x`y]z";
  // postgres and duckdb quote alike, but for postgres's escape string where a backslash stands.
  const std::vector<std::pair<std::string, std::string>> double_quoted{
      {R"(UPDATE "s"."t""x`y]z" SET "name" = 'it''s \ 5%_[x' WHERE "id" = 7;)",
       R"(UPDATE "s"."t""x`y]z" SET "name" = 'a' WHERE "id" = 7;)"},
      {R"(INSERT INTO "s"."t""x`y]z" ("id", "name") VALUES (8, NULL);)",
       R"(DELETE FROM "s"."t""x`y]z" WHERE "id" = 8 AND "name" IS NULL;)"},
      {R"(DELETE FROM "s"."t""x`y]z" WHERE "id" = 9;)",
       R"(INSERT INTO "s"."t""x`y]z" ("id", "name") VALUES (9, 'z');)"}};
  auto postgres = double_quoted;
  // Only this text differs from DuckDB's, because the value's backslash is doubled behind an E
  // prefix. The rollback of the same update writes 'a', which has no backslash, and stays a plain
  // literal. MySQL and ClickHouse also double the backslash but need no prefix.
  postgres[0].first = R"(UPDATE "s"."t""x`y]z" SET "name" = E'it''s \\ 5%_[x' WHERE "id" = 7;)";
  const DialectCase cases[] = {
      {SqlDialect::Postgres, postgres},
      {SqlDialect::Mysql,
       {{R"(UPDATE `s`.`t"x``y]z` SET `name` = 'it''s \\ 5%_[x' WHERE `id` = 7;)",
         R"(UPDATE `s`.`t"x``y]z` SET `name` = 'a' WHERE `id` = 7;)"},
        {R"(INSERT INTO `s`.`t"x``y]z` (`id`, `name`) VALUES (8, NULL);)",
         R"(DELETE FROM `s`.`t"x``y]z` WHERE `id` = 8 AND `name` IS NULL;)"},
        {R"(DELETE FROM `s`.`t"x``y]z` WHERE `id` = 9;)",
         R"(INSERT INTO `s`.`t"x``y]z` (`id`, `name`) VALUES (9, 'z');)"}}},
      {SqlDialect::Sqlite,  // the schema is dropped
       {{R"(UPDATE "t""x`y]z" SET "name" = 'it''s \ 5%_[x' WHERE "id" = 7;)",
         R"(UPDATE "t""x`y]z" SET "name" = 'a' WHERE "id" = 7;)"},
        {R"(INSERT INTO "t""x`y]z" ("id", "name") VALUES (8, NULL);)",
         R"(DELETE FROM "t""x`y]z" WHERE "id" = 8 AND "name" IS NULL;)"},
        {R"(DELETE FROM "t""x`y]z" WHERE "id" = 9;)",
         R"(INSERT INTO "t""x`y]z" ("id", "name") VALUES (9, 'z');)"}}},
      {SqlDialect::Duckdb, double_quoted},
      {SqlDialect::Mssql,
       {{R"(UPDATE [s].[t"x`y]]z] SET [name] = 'it''s \ 5%_[x' WHERE [id] = 7;)",
         R"(UPDATE [s].[t"x`y]]z] SET [name] = 'a' WHERE [id] = 7;)"},
        {R"(INSERT INTO [s].[t"x`y]]z] ([id], [name]) VALUES (8, NULL);)",
         R"(DELETE FROM [s].[t"x`y]]z] WHERE [id] = 8 AND [name] IS NULL;)"},
        {R"(DELETE FROM [s].[t"x`y]]z] WHERE [id] = 9;)",
         R"(INSERT INTO [s].[t"x`y]]z] ([id], [name]) VALUES (9, 'z');)"}}},
      {SqlDialect::Clickhouse,
       {{R"(UPDATE "s"."t\"x`y]z" SET "name" = 'it''s \\ 5%_[x' WHERE "id" = 7;)",
         R"(UPDATE "s"."t\"x`y]z" SET "name" = 'a' WHERE "id" = 7;)"},
        {R"(INSERT INTO "s"."t\"x`y]z" ("id", "name") VALUES (8, NULL);)",
         R"(DELETE FROM "s"."t\"x`y]z" WHERE "id" = 8 AND "name" IS NULL;)"},
        {R"(DELETE FROM "s"."t\"x`y]z" WHERE "id" = 9;)",
         R"(INSERT INTO "s"."t\"x`y]z" ("id", "name") VALUES (9, 'z');)"}}},
  };
  const auto ledger = hostile_fixture();
  for (const auto& c : cases) {
    const auto plan = ledger.build_commit_plan(target_for(c.dialect, "s", table), kNow);
    EXPECT_EQ(pairs_of(plan), c.expected) << static_cast<int>(c.dialect);
    // The entry carries the table name as given, without quoting or schema, whatever the dialect
    // did to it in the SQL.
    for (const auto& e : plan.rewind_entries) EXPECT_EQ(e.table_name, table);
  }
}

TEST(CommitPlan, ASqliteSchemaIsNamedOnlyWhenAskedFor) {
  const auto ledger = hostile_fixture();
  CommitTarget target = target_for(SqlDialect::Sqlite, "aux");
  // With this flag left at its default, the SQLite case of the previous test loses its schema "s"
  // from the same kind of target.
  target.qualify_sqlite_schema = true;
  const std::vector<std::pair<std::string, std::string>> expected{
      {R"(UPDATE "aux"."users" SET "name" = 'it''s \ 5%_[x' WHERE "id" = 7;)",
       R"(UPDATE "aux"."users" SET "name" = 'a' WHERE "id" = 7;)"},
      {R"(INSERT INTO "aux"."users" ("id", "name") VALUES (8, NULL);)",
       R"(DELETE FROM "aux"."users" WHERE "id" = 8 AND "name" IS NULL;)"},
      {R"(DELETE FROM "aux"."users" WHERE "id" = 9;)",
       R"(INSERT INTO "aux"."users" ("id", "name") VALUES (9, 'z');)"}};
  const auto plan = ledger.build_commit_plan(target, kNow);
  EXPECT_EQ(pairs_of(plan), expected);
  // The schema goes into the SQL alone; table_name stays the bare name even when the statement is
  // qualified.
  for (const auto& e : plan.rewind_entries) EXPECT_EQ(e.table_name, "users");

  target.schema = "";
  EXPECT_EQ(ledger.build_commit_plan(target, kNow).statements[2],
            R"(DELETE FROM "users" WHERE "id" = 9;)")
      << "an empty schema is never named";
}

// A reload of the server's configuration can turn standard_conforming_strings off before the
// plan runs: every postgres literal holding a backslash, in statements and rollback texts
// alike, is an escape string that reads the same either way, and is rated as before.
TEST(CommitPlan, PostgresLiteralsWithABackslashAreEscapeStrings) {
  // Shows what a plain literal would risk. With standard_conforming_strings off, '\' would not end
  // at its second quote, as the backslash escapes it. The string would run on through the comma
  // and the doubled quote that follows and close at the third quote of the next literal, leaving
  // the SELECT to run as SQL and the rest behind a comment mark.
  const std::string smuggled = "', (SELECT string_agg(s, chr(44)) FROM secret)) --";
  // The value has a quote but no backslash, so it stays a plain literal with its leading quote
  // doubled, even beside an escape string in the same statement.
  const std::string smuggled_literal = "''', (SELECT string_agg(s, chr(44)) FROM secret)) --'";
  PendingChangeLedger l;
  // Puts a backslash in the key, the old value and the new value, so the escape form is needed in
  // the WHERE and SET parts of both the statement and its rollback.
  edit(l, key_of(txt("k\\1")), "name", txt("a\\"), txt("b'\\"));
  l.stage_insert("t1", {{"a", txt("\\")}, {"b", txt(smuggled)}});
  // The single byte 0x5c is written as hex digits, yet the literal still needs the escape form
  // because the \x before the digits is itself a backslash. It shows only in the rollback, since
  // the delete names just its key.
  remove(l, key_of(i64(9)), {{"blob", CellValue::binary({0x5c})}, {"id", i64(9)}});
  const std::vector<std::pair<std::string, std::string>> expected{
      {R"(UPDATE "users" SET "name" = E'b''\\' WHERE "id" = E'k\\1';)",
       R"(UPDATE "users" SET "name" = E'a\\' WHERE "id" = E'k\\1';)"},
      {R"(INSERT INTO "users" ("a", "b") VALUES (E'\\', )" + smuggled_literal + ");",
       R"(DELETE FROM "users" WHERE "a" = E'\\' AND "b" = )" + smuggled_literal + ";"},
      {R"(DELETE FROM "users" WHERE "id" = 9;)",
       R"(INSERT INTO "users" ("blob", "id") VALUES (E'\\x5c'::bytea, 9);)"}};
  // The Guarded level makes the rating visible: an E'...' literal must not keep the UPDATE from
  // being recognised as one with a WHERE.
  const auto plan = l.build_commit_plan(
      target_for(SqlDialect::Postgres, std::nullopt, "users", SafeModeLevel::Guarded), kNow);
  EXPECT_EQ(pairs_of(plan), expected);
  std::string strictest;
  json::JsonWriter w(strictest);
  plan.strictest_safe_mode.write_json(w);
  EXPECT_EQ(strictest, R"({"safety_class":"mutating_with_where","action":"require_biometric",)"
                       R"("reason":"UPDATE statement modifies matching rows"})");
  // The choice is made per literal and not per clause, so k\1 becomes an escape string while k1
  // beside it stays plain.
  EXPECT_EQ(format_pk_where({{"id", txt("k\\1")}, {"n", txt("k1")}}, SqlDialect::Postgres),
            R"("id" = E'k\\1' AND "n" = 'k1')");
}

TEST(CommitPlan, MssqlWorkedExample) {
  PendingChangeLedger l;
  edit(l, key_of(i64(7)), "name", txt("a"), txt("b"));
  const auto plan = l.build_commit_plan(target_for(SqlDialect::Mssql, "dbo"), kNow);
  ASSERT_EQ(plan.statements.size(), 1u);
  EXPECT_EQ(plan.statements[0], "UPDATE [dbo].[users] SET [name] = 'b' WHERE [id] = 7;");
  const auto& e = plan.rewind_entries[0];
  EXPECT_EQ(e.rollback_sql, "UPDATE [dbo].[users] SET [name] = 'a' WHERE [id] = 7;");
  EXPECT_EQ(e.operation, "update");
  // A key is stored as an ordered list of column and value pairs, with the kind in front of the
  // value, so that the integer 7 can't be mistaken for the text "7".
  EXPECT_EQ(e.primary_key_json, R"([["id","i64:7"]])");
  EXPECT_EQ(e.before_json, R"({"name":{"kind":"text","value":"a"}})");
  EXPECT_EQ(e.after_json, R"({"name":{"kind":"text","value":"b"}})");
  EXPECT_EQ(e.connection_id, "ffi-session");
  EXPECT_EQ(e.database_name, "appdb");
  EXPECT_EQ(e.table_name, "users");
  EXPECT_EQ(e.committed_at, kNow);
}

// Once the update has run, the row has its new key, so the rollback must look it up by the new
// value and set the old one. Searching by the old key would miss the row or hit another one that
// has since taken that key.
TEST(CommitPlan, KeyColumnEditRollsBackUnderTheNewKey) {
  PendingChangeLedger l;
  // The columns are deliberately out of alphabetical order: the WHERE clause and primary_key_json
  // keep b before a, as the key was given.
  const Key composite = key_of({{"b", i64(2)}, {"a", txt("x")}});
  edit(l, composite, "b", i64(2), i64(3));
  // A second edit under the same key joins the first in one UPDATE. Its old value is null, which
  // is written = NULL in the rollback's SET but would be IS NULL in a WHERE.
  edit(l, composite, "note", CellValue::null(), txt("n"));
  // The key goes from null to 5, so the statement searches with IS NULL and its rollback with "id"
  // = 5.
  edit(l, key_of(CellValue::null()), "id", CellValue::null(), i64(5));
  // Here the edited column is not part of the key, so both directions use the same IS NULL
  // condition.
  edit(l, key_of(CellValue::null(), "k"), "v", i64(1), i64(2));
  const auto plan = l.build_commit_plan(target_for(SqlDialect::Postgres), kNow);
  const std::vector<std::pair<std::string, std::string>> expected{
      // Keys sort by column name first: "b" < "id" < "k".
      {R"(UPDATE "users" SET "b" = 3, "note" = 'n' WHERE "b" = 2 AND "a" = 'x';)",
       R"(UPDATE "users" SET "b" = 2, "note" = NULL WHERE "b" = 3 AND "a" = 'x';)"},
      {R"(UPDATE "users" SET "id" = 5 WHERE "id" IS NULL;)",
       R"(UPDATE "users" SET "id" = NULL WHERE "id" = 5;)"},
      {R"(UPDATE "users" SET "v" = 2 WHERE "k" IS NULL;)",
       R"(UPDATE "users" SET "v" = 1 WHERE "k" IS NULL;)"},
  };
  EXPECT_EQ(pairs_of(plan), expected);
  EXPECT_EQ(plan.rewind_entries[0].primary_key_json, R"([["b","i64:2"],["a","txt:x"]])");
  // Only edited columns are recorded: the key column "a" is missing because it did not change,
  // while "b" is present because it did.
  EXPECT_EQ(plan.rewind_entries[0].before_json,
            R"({"b":{"kind":"int64","value":2},"note":{"kind":"null"}})");
}

// Key columns without a type ("id", "k") find their row whatever kind it holds the key as, in
// the statements and in the rollback of an update; a typed key column ("t"), a key of another
// kind and an inserted row's values are written as before.
TEST(CommitPlan, UntypedKeyColumnsMatchTheValueAsShown) {
  PendingChangeLedger l;
  edit(l, key_of({{"id", i64(8)}, {"t", i64(1)}}), "v", txt("a"), txt("b"));
  // The key column is itself edited, so each direction widens its own value: the statement looks
  // for 1.5 or '1.5', the rollback for 2 or '2'. What the rollback sets is still the exact old
  // text '1.5'.
  edit(l, key_of(txt("1.5"), "k"), "k", txt("1.5"), i64(2));
  // No number is shown as 08, so only the text can match. Adding the number 8 to the condition
  // would reach a different row.
  edit(l, key_of(txt("08"), "k"), "v", i64(1), i64(2));
  edit(l, key_of(CellValue::decimal("3"), "k"), "v", i64(1), i64(2));
  edit(l, key_of(CellValue::null(), "k"), "v", i64(3), i64(4));
  // Both columns are untyped, yet the rollback compares with plain 9 and '7', because the row was
  // inserted with just those kinds.
  l.stage_insert("n", {{"id", i64(9)}, {"k", txt("7")}});
  remove(l, key_of(i64(-4)), {{"id", i64(-4)}});
  CommitTarget target = target_for(SqlDialect::Sqlite);
  // "t" is left out on purpose, so the first key mixes a widened condition on "id" with a plain
  // one on "t".
  target.untyped_columns = {"id", "k"};
  // Updates follow key order, not the order of staging: "id" comes before "k", and within "k" the
  // decimal 3 comes first, then null, then the texts '08' and '1.5'.
  const std::vector<std::pair<std::string, std::string>> expected{
      {R"(UPDATE "users" SET "v" = 'b' WHERE "id" IN (8, '8') AND "t" = 1;)",
       R"(UPDATE "users" SET "v" = 'a' WHERE "id" IN (8, '8') AND "t" = 1;)"},
      {R"(UPDATE "users" SET "v" = 2 WHERE "k" = 3;)",
       R"(UPDATE "users" SET "v" = 1 WHERE "k" = 3;)"},
      {R"(UPDATE "users" SET "v" = 4 WHERE "k" IS NULL;)",
       R"(UPDATE "users" SET "v" = 3 WHERE "k" IS NULL;)"},
      {R"(UPDATE "users" SET "v" = 2 WHERE "k" = '08';)",
       R"(UPDATE "users" SET "v" = 1 WHERE "k" = '08';)"},
      {R"(UPDATE "users" SET "k" = 2 WHERE "k" IN (1.5, '1.5');)",
       R"(UPDATE "users" SET "k" = '1.5' WHERE "k" IN (2, '2');)"},
      {R"(INSERT INTO "users" ("id", "k") VALUES (9, '7');)",
       R"(DELETE FROM "users" WHERE "id" = 9 AND "k" = '7';)"},
      {R"(DELETE FROM "users" WHERE "id" IN (-4, '-4');)",
       R"(INSERT INTO "users" ("id") VALUES (-4);)"},
  };
  EXPECT_EQ(pairs_of(l.build_commit_plan(target, kNow)), expected);
}

// A float key the dialect can only write as NULL is matched with IS NULL, so such a plan would
// also touch rows whose key is null. Libraries reach no such key: SQLite stores NaN as NULL and
// PostgreSQL gets a cast literal.
TEST(CommitPlan, NanKeyBecomesIsNullWhereTheDialectHasNoNanLiteral) {
  PendingChangeLedger l;
  edit(l, key_of(f64(std::numeric_limits<double>::quiet_NaN()), "f"), "v", i64(1), i64(2));
  // PostgreSQL treats NaN as equal to itself, unlike ordinary floating point comparison, so = with
  // the cast literal does find the row.
  const std::pair<SqlDialect, std::string> cases[] = {
      {SqlDialect::Mysql, "UPDATE `users` SET `v` = 2 WHERE `f` IS NULL;"},
      {SqlDialect::Mssql, "UPDATE [users] SET [v] = 2 WHERE [f] IS NULL;"},
      {SqlDialect::Sqlite, R"(UPDATE "users" SET "v" = 2 WHERE "f" IS NULL;)"},
      {SqlDialect::Postgres, R"(UPDATE "users" SET "v" = 2 WHERE "f" = 'NaN'::double precision;)"},
  };
  for (const auto& [dialect, expected] : cases) {
    EXPECT_EQ(l.build_commit_plan(target_for(dialect), kNow).statements.at(0), expected);
  }
}

// Temporary ids are compared as text, and an insert without any cells has to use the dialect's own
// form for a row made of defaults.
TEST(CommitPlan, InsertsInTempIdOrderAndEmptyRows) {
  PendingChangeLedger l;
  l.stage_insert("9", {{"n", i64(9)}});
  l.stage_insert("10", {});
  // MySQL has no DEFAULT VALUES clause and takes empty column and value lists instead.
  const std::pair<SqlDialect, std::string> empty_insert[] = {
      {SqlDialect::Mysql, "INSERT INTO `users` () VALUES ();"},
      {SqlDialect::Postgres, R"(INSERT INTO "users" DEFAULT VALUES;)"},
      {SqlDialect::Sqlite, R"(INSERT INTO "users" DEFAULT VALUES;)"},
      {SqlDialect::Mssql, "INSERT INTO [users] DEFAULT VALUES;"},
  };
  for (const auto& [dialect, expected] : empty_insert) {
    const auto plan = l.build_commit_plan(target_for(dialect), kNow);
    ASSERT_EQ(plan.statements.size(), 2u);
    EXPECT_EQ(plan.statements[0], expected);  // "10" sorts before "9"
    const auto& e = plan.rewind_entries[0];
    // A new row has no key yet, so the field holds its temporary id as a JSON string, where
    // updates and deletes have an array of pairs.
    EXPECT_EQ(e.primary_key_json, R"("10")");
    // No value at all says that there was no row before the insert. The "{}" in after_json is
    // different: there is a row, but no cell of it is known.
    EXPECT_EQ(e.before_json, std::nullopt);
    EXPECT_EQ(e.after_json, "{}");
    // The rollback finds an inserted row by its staged values. With none there is nothing to put
    // in the WHERE, and a DELETE without one would empty the table, so the text is left empty.
    EXPECT_EQ(e.rollback_sql, "");
    EXPECT_EQ(plan.rewind_entries[1].after_json, R"({"n":{"kind":"int64","value":9}})");
  }
}

// Edits staged under a key that is then deleted yield no UPDATE of their own, so the plan has one
// statement and not two.
TEST(CommitPlan, DeleteHidesEditsAndAnEmptyStoredRowHasNoRollback) {
  PendingChangeLedger l;
  edit(l, key_of(i64(1)), "name", txt("a"), txt("b"));
  // No stored cells are passed, so the rollback has no values to insert and stays empty, and
  // before_json is an empty object.
  remove(l, key_of(i64(1)));
  const auto plan = l.build_commit_plan(target_for(SqlDialect::Sqlite, "main"), kNow);
  ASSERT_EQ(plan.statements.size(), 1u);
  EXPECT_EQ(plan.statements[0], R"(DELETE FROM "users" WHERE "id" = 1;)");
  const auto& e = plan.rewind_entries[0];
  EXPECT_EQ(e.operation, "delete");
  EXPECT_EQ(e.rollback_sql, "");
  EXPECT_EQ(e.before_json, "{}");
  // After a delete there is no row, which is recorded as no value, not as "{}".
  EXPECT_EQ(e.after_json, std::nullopt);
}

TEST(CommitPlan, SchemaIsUsedOnlyWhenGivenAndNotEmpty) {
  PendingChangeLedger l;
  remove(l, key_of(i64(1)));
  // Only a missing or zero-length schema is left out. A single space counts as a name and is
  // quoted like one, so the text is not trimmed.
  const std::pair<CommitTarget, std::string> cases[] = {
      {target_for(SqlDialect::Postgres, std::nullopt), R"(DELETE FROM "users" WHERE "id" = 1;)"},
      {target_for(SqlDialect::Postgres, ""), R"(DELETE FROM "users" WHERE "id" = 1;)"},
      {target_for(SqlDialect::Postgres, " "), R"(DELETE FROM " "."users" WHERE "id" = 1;)"},
      {target_for(SqlDialect::Mysql, "app"), "DELETE FROM `app`.`users` WHERE `id` = 1;"},
      {target_for(SqlDialect::Mssql, "dbo"), "DELETE FROM [dbo].[users] WHERE [id] = 1;"},
  };
  for (const auto& [target, expected] : cases) {
    EXPECT_EQ(l.build_commit_plan(target, kNow).statements.at(0), expected);
  }
}

// With nothing to rate, the assessment stays at the starting value, read_only with allow. The
// Guarded level doesn't raise it, since levels act only on rated statements.
TEST(CommitPlan, EmptyLedgerWritesTheBaselineAssessment) {
  const auto plan = PendingChangeLedger{}.build_commit_plan(
      target_for(SqlDialect::Postgres, std::nullopt, "t", SafeModeLevel::Guarded), kNow);
  EXPECT_EQ(plan.to_json(),
            R"({"statements":[],"rewind_entries":[],"strictest_safe_mode":)"
            R"({"safety_class":"read_only","action":"allow","reason":"Read-only query"}})");
}

// Replaces every rewind entry id by "ID" after checking its form.
std::string without_ids(std::string json) {
  // Accepts the UUID version 7 layout: a 7 opens the third group and one of 8, 9, a or b the
  // fourth. An id of another form is not replaced, so the comparison that follows fails. Columns
  // named id inside the nested JSON don't match, because their quotes are escaped there.
  static const std::regex id(
      R"("id":"[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")");
  return std::regex_replace(json, id, R"("id":"ID")");
}

TEST(CommitPlan, JsonFormWithFreshIdsPerEntry) {
  PendingChangeLedger l;
  edit(l, key_of(i64(7)), "name", txt("a"), txt("b"));
  l.stage_insert("t1", {{"id", i64(8)}});
  const auto target = target_for(SqlDialect::Sqlite, std::nullopt, "users", SafeModeLevel::Alert);
  const auto plan = l.build_commit_plan(target, 0);
  // primary_key_json, before_json and after_json are strings that themselves hold JSON, hence the
  // escaped quotes. Where there is no earlier row, before_json is a JSON null and not a string.
  EXPECT_EQ(
      without_ids(plan.to_json()),
      R"({"statements":["UPDATE \"users\" SET \"name\" = 'b' WHERE \"id\" = 7;",)"
      R"("INSERT INTO \"users\" (\"id\") VALUES (8);"],"rewind_entries":[)"
      R"({"id":"ID","connection_id":"ffi-session","database_name":"appdb","table_name":"users",)"
      R"("primary_key_json":"[[\"id\",\"i64:7\"]]","operation":"update",)"
      R"("before_json":"{\"name\":{\"kind\":\"text\",\"value\":\"a\"}}",)"
      R"("after_json":"{\"name\":{\"kind\":\"text\",\"value\":\"b\"}}",)"
      R"("rollback_sql":"UPDATE \"users\" SET \"name\" = 'a' WHERE \"id\" = 7;","committed_at":0},)"
      R"({"id":"ID","connection_id":"ffi-session","database_name":"appdb","table_name":"users",)"
      R"("primary_key_json":"\"t1\"","operation":"insert","before_json":null,)"
      R"("after_json":"{\"id\":{\"kind\":\"int64\",\"value\":8}}",)"
      R"("rollback_sql":"DELETE FROM \"users\" WHERE \"id\" = 8;","committed_at":0}],)"
      R"("strictest_safe_mode":{"safety_class":"mutating_with_where","action":"confirm",)"
      R"("reason":"UPDATE statement modifies matching rows"}})");

  // Building a plan leaves the ledger as it was, so a second build gives the same plan apart from
  // its ids.
  const auto again = l.build_commit_plan(target, 0);
  EXPECT_EQ(without_ids(again.to_json()), without_ids(plan.to_json()));
  // Unrated, the same statements and entries with the baseline's assessment.
  const auto unrated = l.build_commit_plan(target, 0, PendingChangeLedger::Rate::No);
  EXPECT_EQ(unrated.statements, plan.statements);
  EXPECT_EQ(unrated.rewind_entries.size(), 2u);
  EXPECT_EQ(unrated.strictest_safe_mode.reason, "Read-only query");
  std::set<std::string> ids;
  for (const auto* p : {&plan, &again}) {
    for (const auto& e : p->rewind_entries) ids.insert(e.id);
  }
  // Two entries in each of two builds must give four different ids, so ids are neither repeated
  // within a plan nor derived from the change.
  EXPECT_EQ(ids.size(), 4u);
}

// The level alters only the action: under Off the class is still reported as mutating_with_where,
// although the action is allow. The insert and the delete tie with the update, and a tie does not
// replace what is already kept.
TEST(CommitPlan, StrictestKeepsTheEarliestOfTheHighestActionAndSeverity) {
  PendingChangeLedger l;
  edit(l, key_of(i64(1)), "a", i64(0), i64(1));
  l.stage_insert("t", {{"a", i64(1)}});
  remove(l, key_of(i64(2)));
  struct Case {
    SafeModeLevel level;
    std::string expected;
  };
  // All three statements rate mutating_with_where; the UPDATE comes first and its reason stays.
  const Case cases[] = {
      {SafeModeLevel::Off, R"({"safety_class":"mutating_with_where","action":"allow",)"
                           R"("reason":"UPDATE statement modifies matching rows"})"},
      {SafeModeLevel::Guarded,
       R"({"safety_class":"mutating_with_where","action":"require_biometric",)"
       R"("reason":"UPDATE statement modifies matching rows"})"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::JsonWriter w(out);
    l.build_commit_plan(target_for(SqlDialect::Postgres, std::nullopt, "t", c.level), kNow)
        .strictest_safe_mode.write_json(w);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(CommitPlan, StricterMeansHigherActionThenHigherSeverityRank) {
  using sql::SafeModeAction;
  using sql::StatementSafetyClass;
  // The reason is left empty throughout, so the cases differ only in action and class.
  auto a = [](SafeModeAction action, StatementSafetyClass c) {
    return sql::SafeModeAssessment{c, action, ""};
  };
  const auto allow = SafeModeAction::Allow, confirm = SafeModeAction::Confirm,
             bio = SafeModeAction::RequireBiometric;
  const auto ro = StatementSafetyClass::ReadOnly,
             with_where = StatementSafetyClass::MutatingWithWhere,
             without_where = StatementSafetyClass::MutatingWithoutWhere,
             ddl = StatementSafetyClass::Ddl, destructive = StatementSafetyClass::Destructive;
  struct Case {
    sql::SafeModeAssessment candidate, current;
    bool stricter;
  };
  // At equal action the cases rank destructive above mutating without a WHERE, then DDL, then
  // mutating with a WHERE. The last case is what makes the first of several equal statements
  // supply the reason for the whole plan.
  const Case cases[] = {
      {a(confirm, ro), a(allow, destructive), true},  // the action decides first
      {a(allow, destructive), a(confirm, ro), false},
      {a(bio, with_where), a(confirm, destructive), true},
      {a(allow, without_where), a(allow, ddl), true},  // rank 3 beats rank 2
      {a(allow, ddl), a(allow, without_where), false},
      {a(allow, ddl), a(allow, with_where), true},
      {a(allow, destructive), a(allow, without_where), true},
      {a(confirm, with_where), a(confirm, with_where), false},  // a tie keeps the earlier
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_stricter(c.candidate, c.current), c.stricter)
        << to_word(c.candidate.action) << "/" << to_word(c.candidate.safety_class) << " vs "
        << to_word(c.current.action) << "/" << to_word(c.current.safety_class);
  }
}

// The one row a row_read gave: its cells in read order.
ColumnarResultSet read_of(std::vector<std::vector<CellValue>> rows, std::size_t columns) {
  // The width is passed separately so that a read without rows still has its columns.
  ColumnarResultSet rs{std::vector<ColumnMeta>(columns)};
  for (auto& row : rows) rs.push_row(std::move(row));
  return rs;
}

// The flags are positional: generated, identity always generated, readable by the session, and
// read as text. The last one shows up as the ::text cast in the read.
WriteTargetColumn column(std::string name, bool generated = false, bool always = false,
                         bool readable = true, bool as_text = false) {
  return WriteTargetColumn{std::move(name), generated, always, readable, as_text};
}

// The reads name the statement's key as the statement does and read what its rollback needs: an
// update its edited columns, a delete every readable column; a count where the engine's is
// untold, and after a delete there whether the row stayed.
TEST(CommitPlanRowRead, ReadsWhatTheRollbackNeedsUnderTheStatementsKey) {
  PendingChangeLedger l;
  edit(l, key_of(i64(7)), "name", txt("a"), txt("b"));
  // "Secret" is marked unreadable below, so the read for this update asks for "name" alone
  // although both columns were edited.
  edit(l, key_of(i64(7)), "Secret", txt("s"), txt("t"));
  l.stage_insert("n", {{"id", i64(8)}});
  remove(l, key_of(txt("it's"), "code"), {});
  const StagedCommitPlan plan =
      l.build_commit_plan(target_for(SqlDialect::Postgres, "s", "t"), kNow);
  const WriteTarget table{.columns = {column("id", false, true), column("code"),
                                      column("name", false, false, true, true), column("g", true),
                                      column("Secret", false, false, false)},
                          .count_untold = false};
  // LIMIT 2 is enough to tell a single match from several without fetching every match.
  EXPECT_EQ(plan.row_read(0, table), R"(SELECT "name"::text FROM "s"."t" WHERE "id" = 7 LIMIT 2)");
  // An insert has no earlier row to read, so there is no query for it.
  EXPECT_EQ(plan.row_read(1, table), std::nullopt);
  EXPECT_EQ(
      plan.row_read(2, table),
      R"(SELECT "id", "code", "name"::text, "g" FROM "s"."t" WHERE "code" = 'it''s' LIMIT 2)");
  EXPECT_EQ(plan.row_read(2, table, ReadPoint::After), std::nullopt);

  WriteTarget untold = table;
  untold.count_untold = true;
  // The window count is computed before LIMIT applies, so it gives the full number of matches even
  // though at most two rows come back.
  EXPECT_EQ(plan.row_read(0, untold),
            R"(SELECT "name"::text, count(*) OVER () FROM "s"."t" WHERE "id" = 7 LIMIT 2)");
  EXPECT_EQ(plan.row_read(0, untold, ReadPoint::After), std::nullopt);
  // The question here is only whether the row is still there, so one row with a constant settles
  // it.
  EXPECT_EQ(plan.row_read(2, untold, ReadPoint::After),
            R"(SELECT 1 FROM "s"."t" WHERE "code" = 'it''s' LIMIT 1)");
  // Without known columns the read selects a constant, which still shows how many rows match, up
  // to two.
  EXPECT_EQ(plan.row_read(2, WriteTarget{}),
            R"(SELECT 1 FROM "s"."t" WHERE "code" = 'it''s' LIMIT 2)");
  // Two rows that each hold 2 give 2 and not their sum, and a read without rows gives 0.
  EXPECT_EQ(StagedCommitPlan::rows_matched(read_of({{i64(2)}, {i64(2)}}, 1)), 2u);
  EXPECT_EQ(StagedCommitPlan::rows_matched(read_of({}, 1)), 0u);
}

// A rollback written from the row as read: bytes as bytes, a real with its fraction, generated
// columns left out, identity columns always generated overridden, a row that stayed updated
// back; and left empty where the read cannot make it.
TEST(CommitPlanRowRead, RestoresTheRowAsReadOrSaysItCannot) {
  PendingChangeLedger l;
  edit(l, key_of(i64(1)), "id", i64(1), i64(10));
  // The staged old value is a display form of the bytes with a size note. Written back as it
  // stands it would store that text, so the rollback has to take the bytes 00 ff from the read.
  edit(l, key_of(i64(1)), "body", txt("\\x00ff (2 B)"), txt("new"));
  remove(l, key_of(i64(2)), {{"body", txt("\\x01 (1 B)")}});
  const WriteTarget table{
      .columns = {column("id", false, true), column("body"), column("size", true), column("score")},
      .count_untold = false};
  const auto blob = [](Bytes b) { return CellValue::binary(std::move(b)); };
  // Cells must be in the order of the read. For an update that is the edited columns, body before
  // id, and not the table's order; the delete below has all columns in table order.
  const ColumnarResultSet update_row = read_of({{blob({0x00, 0xff}), i64(1)}}, 2);
  const ColumnarResultSet delete_row = read_of({{i64(2), blob({0x01}), i64(1), f64(2.0)}}, 4);

  struct Case {
    const char* what;
    SqlDialect dialect;
    std::size_t statement;
    const ColumnarResultSet* read;
    bool row_remains;
    const char* rollback;
    const char* before_json;
  };
  const ColumnarResultSet none = read_of({}, 4);
  const ColumnarResultSet two = read_of({{i64(2)}, {i64(2)}}, 4);
  // The second case leaves the generated column size out of the INSERT but keeps it in
  // before_json. Where the row stayed, an INSERT would collide with it, so the rollback is an
  // UPDATE that leaves out size and the key. With no row or two rows, the read can't say which
  // values to restore.
  const Case cases[] = {
      {"update", SqlDialect::Sqlite, 0, &update_row, false,
       R"(UPDATE "t" SET "body" = X'00ff', "id" = 1 WHERE "id" = 10;)",
       R"({"body":{"kind":"binary","value":[0,255]},"id":{"kind":"int64","value":1}})"},
      {"delete", SqlDialect::Postgres, 1, &delete_row, false,
       R"(INSERT INTO "t" ("body", "id", "score") OVERRIDING SYSTEM VALUE )"
       R"(VALUES (E'\\x01'::bytea, 2, 2.0);)",
       R"({"body":{"kind":"binary","value":[1]},"id":{"kind":"int64","value":2},)"
       R"("score":{"kind":"float64","value":2.0},"size":{"kind":"int64","value":1}})"},
      {"delete whose row stayed", SqlDialect::Postgres, 1, &delete_row, true,
       R"(UPDATE "t" SET "body" = E'\\x01'::bytea, "score" = 2.0 WHERE "id" = 2;)", nullptr},
      {"no row", SqlDialect::Sqlite, 1, &none, false, "", nullptr},
      {"two rows", SqlDialect::Sqlite, 1, &two, false, "", nullptr},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because restore_from_read changes the plan's entry in place.
    StagedCommitPlan plan = l.build_commit_plan(target_for(c.dialect, std::nullopt, "t"), kNow);
    const auto before = plan.rewind_entries[c.statement].before_json;
    plan.restore_from_read(c.statement, table, *c.read, c.row_remains);
    EXPECT_EQ(plan.rewind_entries[c.statement].rollback_sql, c.rollback) << c.what;
    if (c.before_json != nullptr) {
      EXPECT_EQ(plan.rewind_entries[c.statement].before_json, c.before_json) << c.what;
    } else if (std::string_view(c.rollback).empty()) {
      // When no rollback can be made, the recorded earlier state must stay as the ledger wrote it
      // and not be cleared along with the SQL.
      EXPECT_EQ(plan.rewind_entries[c.statement].before_json, before) << c.what;
    }
  }

  // A column the session may not read, which the rollback would need, leaves it empty.
  WriteTarget hidden = table;
  // Index 3 is score, an ordinary column. An INSERT without it would bring back an incomplete row,
  // so no rollback is offered, and the read below has three cells instead of four.
  hidden.columns[3].readable = false;
  StagedCommitPlan plan = l.build_commit_plan(target_for(SqlDialect::Postgres, {}, "t"), kNow);
  plan.restore_from_read(1, hidden, read_of({{i64(2), blob({0x01}), i64(1)}}, 3));
  EXPECT_EQ(plan.rewind_entries[1].rollback_sql, "");
}

// Items keep the order given, b, a, c, and are not sorted. An empty key gives empty text, so a
// caller must not put it after WHERE.
TEST(FormatPkWhere, JoinsItemsInOrder) {
  EXPECT_EQ(format_pk_where({}, SqlDialect::Postgres), "");
  EXPECT_EQ(format_pk_where({{"b", txt("o'k")}, {"a", CellValue::null()}, {"c", i64(-1)}},
                            SqlDialect::Mysql),
            "`b` = 'o''k' AND `a` IS NULL AND `c` = -1");
  // SQL Server has no literal for infinity, so it ends up as IS NULL just as NaN does.
  EXPECT_EQ(
      format_pk_where({{"f", f64(std::numeric_limits<double>::infinity())}}, SqlDialect::Mssql),
      "[f] IS NULL");
}

}  // namespace
}  // namespace tw::session
