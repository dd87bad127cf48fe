// Diff items: what counts as a change, how the two sides are matched, the item order and the
// JSON form of items and plans.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_builder.hpp"
#include "tw/compare/diff.hpp"

namespace tw::compare {
namespace {

using sql::SqlDialect;
using testing::col;
using testing::fk;
using testing::index;
using testing::pk;
using testing::table;

// Renders the items alone, through the same write_json a plan uses. The cases built on it
// therefore do not depend on the wording of statements or warnings.
std::string items_json(const SchemaDiffPlan& plan) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_array();
  for (const auto& item : plan.items) item.write_json(w);
  w.end_array();
  return out;
}

// The plan is filled by hand, since no single pair of schemas is needed to reach each alternative
// and the writer is tested apart from the diff. The default change appears twice because an absent
// expression must be written as null and an empty one as "".
TEST(SchemaDiffPlanJson, WritesEveryVariantWithKindFirst) {
  // The name holds a quote and the default one backslash, so both characters that JSON must escape
  // pass through a nested column object.
  ColumnInfo added = col("n\"ote", "text", true, "'a\\b'");
  added.extra = "auto_increment";
  SchemaDiffPlan plan;
  plan.items = {
      {CreateTable{"s.t"}},
      {DropTable{"t"}},
      {AddColumn{"t", added}},
      {DropColumn{"t", "c"}},
      {AlterColumnType{"t", "c", "int", "bigint"}},
      {AlterColumnNullability{"t", "c", false}},
      {AlterColumnDefault{"t", "c", std::nullopt}},
      {AlterColumnDefault{"t", "c", ""}},
      {CreateIndex{"t", "i"}},
      {DropIndex{"t", "j"}},
  };
  plan.migration_sql = {"DROP TABLE \"t\";"};
  // A real line break here, expected in the output as the two characters \n.
  plan.warnings = {"line\nbreak"};
  std::string out;
  json::JsonWriter w(out);
  plan.write_json(w);
  // Compared as one string, so the order of the fields and the absence of white space are part of
  // the expectation as well.
  EXPECT_EQ(out, R"({"items":[)"
                 R"({"kind":"create_table","table":"s.t"},)"
                 R"({"kind":"drop_table","table":"t"},)"
                 R"({"kind":"add_column","table":"t","column":{"name":"n\"ote","data_type":"text",)"
                 R"("nullable":true,"default_expr":"'a\\b'","is_primary_key":false,)"
                 R"("extra":"auto_increment","comment":null}},)"
                 R"({"kind":"drop_column","table":"t","column":"c"},)"
                 R"({"kind":"alter_column_type","table":"t","column":"c","from_type":"int",)"
                 R"("to_type":"bigint"},)"
                 R"({"kind":"alter_column_nullability","table":"t","column":"c","nullable":false},)"
                 R"({"kind":"alter_column_default","table":"t","column":"c","default_expr":null},)"
                 R"({"kind":"alter_column_default","table":"t","column":"c","default_expr":""},)"
                 R"({"kind":"create_index","table":"t","index":"i"},)"
                 R"({"kind":"drop_index","table":"t","index":"j"}],)"
                 R"("migration_sql":["DROP TABLE \"t\";"],"warnings":["line\nbreak"]})");
}

// A schema compared with itself must give no work, or each run would propose changes that were
// already made.
TEST(DiffSchemas, EmptyOrEqualListsGiveAnEmptyPlan) {
  const std::vector<TableInfo> none;
  // Uses a default, a unique index and a foreign key, so a false difference in any of them would
  // show.
  const std::vector<TableInfo> some = {
      table("public", "a", {pk("id", "int"), col("n", "text", true, "'x'")},
            {index("a_n", {"n"}, true)}, {fk("a_b", "n", "b", "id")}),
      table("public", "b", {pk("id", "int")})};
  // All three arrays are present even when empty.
  const std::string empty = R"({"items":[],"migration_sql":[],"warnings":[]})";
  for (auto d : {SqlDialect::Postgres, SqlDialect::Sqlite, SqlDialect::Mssql}) {
    // Goes through diff_schemas_json and so also covers the path that sizes the output string
    // beforehand.
    EXPECT_EQ(diff_schemas_json(none, none, d), empty);
    EXPECT_EQ(diff_schemas_json(some, some, d), empty);
  }
}

// One comparison with its expected items as JSON text. The dialect matters here for the display
// names of tables, which some cases check.
struct ItemCase {
  const char* label;
  std::vector<TableInfo> source;
  std::vector<TableInfo> target;
  SqlDialect dialect;
  std::string items;
};

// Each case isolates one rule of matching or ordering, with source as the wanted state and target
// as the present one.
TEST(DiffSchemas, MatchesTablesColumnsAndIndexesByTheirKeys) {
  // Differs from its partner in the letter case of the type and in three attributes that are not
  // compared, so the expected list is empty.
  ColumnInfo decorated = col("c", "int");
  decorated.is_primary_key = true;
  decorated.extra = "auto_increment";
  decorated.comment = "note";
  // In the items from_type is the target's text and to_type and default_expr are the source's.
  // Types are compared as text apart from ASCII case: TEXT equals text, but int against integer
  // and "numeric(10,2)" against "numeric(10, 2)" are changes. Defaults do not fold case, so now()
  // differs from NOW(). Where a name is repeated, the later entry is the one looked up, while the
  // pass that drops target columns visits each entry and so reports x twice.
  const std::vector<ItemCase> cases = {
      {"schema names are compared with case",
       {table("Public", "t", {col("c", "int")})},
       {table("public", "t", {col("c", "int")})},
       SqlDialect::Postgres,
       R"([{"kind":"create_table","table":"Public.t"},{"kind":"drop_table","table":"t"}])"},
      {"types fold ASCII case only",
       {table("", "t",
              {col("a", "TEXT"), col("b", "int"), col("c", "numeric(10,2)"),
               col("d", "VARCHAR(10)")})},
       {table("", "t",
              {col("a", "text"), col("b", "integer"), col("c", "numeric(10, 2)"),
               col("d", "varchar(10)")})},
       SqlDialect::Postgres,
       R"([{"kind":"alter_column_type","table":"t","column":"b","from_type":"integer",)"
       R"("to_type":"int"},{"kind":"alter_column_type","table":"t","column":"c",)"
       R"j("from_type":"numeric(10, 2)","to_type":"numeric(10,2)"}])j"},
      {"defaults compare exactly; absent differs from empty",
       {table("", "t",
              {col("a", "int", true, "now()"), col("b", "int"), col("c", "int", true, ""),
               col("d", "int", true, "0")})},
       {table("", "t",
              {col("a", "int", true, "NOW()"), col("b", "int", true, ""), col("c", "int"),
               col("d", "int", true, "0")})},
       SqlDialect::Postgres,
       R"j([{"kind":"alter_column_default","table":"t","column":"a","default_expr":"now()"},)j"
       R"({"kind":"alter_column_default","table":"t","column":"b","default_expr":null},)"
       R"({"kind":"alter_column_default","table":"t","column":"c","default_expr":""}])"},
      {"primary-key flag, extra and comment are not compared",
       {table("", "t", {decorated})},
       {table("", "t", {col("c", "INT")})},
       SqlDialect::Mysql,
       "[]"},
      {"alter items of one column come type, nullability, default; columns in source order",
       {table("", "t",
              {col("z", "bigint", false, "1"), col("new", "text"), col("a", "int", true)})},
       {table("", "t", {col("a", "int", false), col("z", "int", true, "0")})},
       SqlDialect::Postgres,
       R"([{"kind":"alter_column_type","table":"t","column":"z","from_type":"int",)"
       R"("to_type":"bigint"},)"
       R"({"kind":"alter_column_nullability","table":"t","column":"z","nullable":false},)"
       R"({"kind":"alter_column_default","table":"t","column":"z","default_expr":"1"},)"
       R"({"kind":"add_column","table":"t","column":{"name":"new","data_type":"text",)"
       R"("nullable":true,"default_expr":null,"is_primary_key":false,"extra":null,)"
       R"("comment":null}},)"
       R"({"kind":"alter_column_nullability","table":"t","column":"a","nullable":true}])"},
      {"renamed column: add in the source pass, drop after the index drops",
       {table("", "t", {col("b", "int")}, {index("i", {"b"})})},
       {table("", "t", {col("a", "int")}, {index("i", {"a"})})},
       SqlDialect::Sqlite,
       R"([{"kind":"add_column","table":"t","column":{"name":"b","data_type":"int",)"
       R"("nullable":true,"default_expr":null,"is_primary_key":false,"extra":null,)"
       R"("comment":null}},{"kind":"drop_index","table":"t","index":"i"},)"
       R"({"kind":"drop_column","table":"t","column":"a"},)"
       R"({"kind":"create_index","table":"t","index":"i"}])"},
      {"indexes by name; column order and uniqueness count; type does not",
       {table("", "t", {col("a", "int"), col("b", "int")},
              {index("same", {"a", "b"}), index("order", {"b", "a"}), index("uniq", {"a"}, true),
               index("new", {"b"}), index("hash", {"a"})})},
       {table("", "t", {col("a", "int"), col("b", "int")},
              {index("same", {"a", "b"}), index("order", {"a", "b"}), index("uniq", {"a"}),
               index("old", {"a"}),
               [] {
                 // Sets the index type on the target side alone. Since "hash" appears in no
                 // expected item, a difference in type does not replace an index.
                 IndexInfo i = index("hash", {"a"});
                 i.index_type = "hash";
                 return i;
               }()})},
       SqlDialect::Postgres,
       R"([{"kind":"drop_index","table":"t","index":"old"},)"
       R"({"kind":"drop_index","table":"t","index":"order"},)"
       R"({"kind":"drop_index","table":"t","index":"uniq"},)"
       R"({"kind":"create_index","table":"t","index":"new"},)"
       R"({"kind":"create_index","table":"t","index":"order"},)"
       R"({"kind":"create_index","table":"t","index":"uniq"}])"},
      {"primary indexes take no part; an index without columns is never created",
       {table("", "t", {col("a", "int")},
              {index("p_src", {"a"}, true, true), index("empty", {}), index("t_pk", {"a"})})},
       {table("", "t", {col("a", "int")},
              {index("p_tgt", {"a"}, true, true), index("t_pk", {"a"}, true, true),
               index("empty", {"a"})})},
       SqlDialect::Postgres,
       R"([{"kind":"drop_index","table":"t","index":"empty"},)"
       R"({"kind":"create_index","table":"t","index":"t_pk"}])"},
      {"display names per dialect",
       {table("sales", "orders", {col("a", "int")}), table("public", "p", {col("a", "int")})},
       {},
       SqlDialect::Postgres,
       R"([{"kind":"create_table","table":"p"},{"kind":"create_table","table":"sales.orders"}])"},
      {"sqlite shows bare names",
       {table("sales", "orders", {col("a", "int")})},
       {table("main", "gone", {col("a", "int")})},
       SqlDialect::Sqlite,
       R"([{"kind":"create_table","table":"orders"},{"kind":"drop_table","table":"gone"}])"},
      {"the later of two equal source tables is compared",
       {table("", "t", {col("a", "text")}), table("", "t", {col("a", "int")})},
       {table("", "t", {col("a", "int")})},
       SqlDialect::Postgres,
       "[]"},
      {"a source table without columns drops every target column",
       {table("", "t", {}, {index("i", {"a"})})},
       {table("", "t", {col("a", "int"), col("b", "int")}, {index("i", {"a"})})},
       SqlDialect::Postgres,
       R"([{"kind":"drop_column","table":"t","column":"a"},)"
       R"({"kind":"drop_column","table":"t","column":"b"}])"},
      {"repeated target column: lookups see the later one, drops see each",
       {table("", "t", {col("a", "int")})},
       {table("", "t", {col("a", "text"), col("a", "int"), col("x", "int"), col("x", "int")})},
       SqlDialect::Postgres,
       R"([{"kind":"drop_column","table":"t","column":"x"},)"
       R"({"kind":"drop_column","table":"t","column":"x"}])"},
      {"created tables after the tables they reference, dropped ones before",
       {table("", "child", {col("p", "int")}, {}, {fk("", "p", "parent", "id")}),
        table("", "parent", {col("id", "int")})},
       {table("", "old_child", {col("p", "int")}, {}, {fk("", "p", "old_parent", "id")}),
        table("", "old_parent", {col("id", "int")})},
       SqlDialect::Postgres,
       R"([{"kind":"create_table","table":"parent"},{"kind":"create_table","table":"child"},)"
       R"({"kind":"drop_table","table":"old_child"},{"kind":"drop_table","table":"old_parent"}])"},
      {"item order: created, changed in key order, dropped",
       {table("", "b", {col("x", "int")}), table("", "a", {col("y", "int")}), table("", "new", {})},
       {table("", "gone", {}), table("", "b", {}), table("", "a", {})},
       SqlDialect::Postgres,
       R"([{"kind":"create_table","table":"new"},)"
       R"({"kind":"add_column","table":"a","column":{"name":"y","data_type":"int",)"
       R"("nullable":true,"default_expr":null,"is_primary_key":false,"extra":null,)"
       R"("comment":null}},)"
       R"({"kind":"add_column","table":"b","column":{"name":"x","data_type":"int",)"
       R"("nullable":true,"default_expr":null,"is_primary_key":false,"extra":null,)"
       R"("comment":null}},)"
       R"({"kind":"drop_table","table":"gone"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The whole list is compared as text, so a surplus item or a changed order fails just as a
    // missing item does.
    EXPECT_EQ(items_json(diff_schemas(c.source, c.target, c.dialect)), c.items);
  }
}

// The dialect may change how a step is written or whether it can be written at all, but not which
// steps the diff finds.
TEST(DiffSchemas, DialectChangesNoDecision) {
  // Column a differs from the target in type, nullability and default at once, b is new, and index
  // i covers b instead of c. Table n has no counterpart.
  const std::vector<TableInfo> source = {
      table("s", "t", {col("a", "bigint", false), col("b", "text")}, {index("i", {"b"})}),
      table("s", "n", {col("a", "int")})};
  // Column c and table o have no counterpart in the source and are dropped.
  const std::vector<TableInfo> target = {
      table("s", "t", {col("a", "int", true, "0"), col("c", "text")}, {index("i", {"c"})}),
      table("s", "o", {col("a", "int")})};
  std::vector<std::string> kinds;
  // The loop binds to a member of the temporary plan, which keeps the whole plan alive until the
  // loop ends.
  for (const auto& item : diff_schemas(source, target, SqlDialect::Postgres).items) {
    kinds.emplace_back(item.kind());
  }
  // The order keeps each step possible: b is added before the new index needs it, and the old
  // index goes before column c that it covers. Created tables stand first and dropped ones last.
  EXPECT_EQ(kinds, (std::vector<std::string>{"create_table", "alter_column_type",
                                             "alter_column_nullability", "alter_column_default",
                                             "add_column", "drop_index", "drop_column",
                                             "create_index", "drop_table"}));
  // Postgres supplied the reference list above, so only the other five are compared with it.
  for (auto d : {SqlDialect::Mysql, SqlDialect::Sqlite, SqlDialect::Duckdb, SqlDialect::Mssql,
                 SqlDialect::Clickhouse}) {
    auto plan = diff_schemas(source, target, d);
    // ASSERT and not EXPECT: with fewer items than kinds the loop below would read past the end of
    // the plan.
    ASSERT_EQ(plan.items.size(), kinds.size());
    // Only the kinds are compared, since table names may be displayed differently, such as "t" for
    // sqlite where others show "s.t".
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(plan.items[i].kind(), kinds[i]);
  }
}

}  // namespace
}  // namespace tw::compare
