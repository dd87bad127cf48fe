// Foreign-key order, grouping, clauses and the two cycle phases of the script.

#include "fk_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_builder.hpp"

namespace tw::compare {
namespace {

using sql::SqlDialect;
using testing::col;
using testing::fk;
using testing::table;

// The result points into the caller's vector, so that vector must stay alive and must not be
// resized while the pointers, or a TopoOrder built from them, are in use.
std::vector<const TableInfo*> pointers(const std::vector<TableInfo>& tables) {
  std::vector<const TableInfo*> out;
  for (const auto& t : tables) out.push_back(&t);
  return out;
}

std::vector<std::string> names_of(const TopoOrder& o) {
  std::vector<std::string> out;
  for (const TableInfo* t : o.order) out.push_back(t->schema + "." + t->name);
  return out;
}

// Writes each edge as "from>to", where the left table holds the foreign key and the right one is
// referenced, in the order the edges were recorded.
std::vector<std::string> edges_of(const TopoOrder& o) {
  std::vector<std::string> out;
  for (const auto& [from, to] : o.cyclic_edges) {
    out.push_back(std::string(from.schema) + "." + std::string(from.name) + ">" +
                  std::string(to.schema) + "." + std::string(to.name));
  }
  return out;
}

// A table in schema s whose rows reference `refs` ("t" or "schema.t").
TableInfo refs(std::string name, std::vector<std::string> targets) {
  TableInfo t = table("s", std::move(name), {col("id", "int")});
  for (const auto& r : targets) {
    auto dot = r.find('.');
    // A bare name leaves the referenced schema empty, and the sort then looks in the schema of the
    // table that holds the key. The column "x" does not exist in the table; the order depends on
    // the referenced table alone.
    if (dot == std::string::npos) {
      t.foreign_keys.push_back(fk("", "x", r, "id"));
    } else {
      t.foreign_keys.push_back(fk("", "x", r.substr(dot + 1), "id", {}, r.substr(0, dot)));
    }
  }
  return t;
}

// The expected order lists a referenced table before the tables that reference it. The edges are
// the references that this order cannot honour.
struct TopoCase {
  const char* label;
  std::vector<TableInfo> tables;
  std::vector<std::string> order;
  std::vector<std::string> edges;
};

TEST(TopoOrderTables, OrdersByReferencesAndRecordsCyclicEdges) {
  TableInfo unnamed_row = refs("a", {});
  unnamed_row.foreign_keys.push_back(fk("", "", "b", ""));  // empty columns still order
  // The expected values can be traced as a depth-first walk from the smallest key. For the
  // three-table cycle it goes s.a, s.b, s.c; s.c refers back to s.a, which is still open, so
  // s.c>s.a is recorded and the tables finish as c, b, a. In the case of the already visited
  // table, c and a are finished before b is reached, so b's references to them record nothing.
  // With the explicit schema, t.b is not in the set and must not be taken for s.b, so a stays
  // first.
  const std::vector<TopoCase> cases = {
      {"independent tables in key order", {refs("b", {}), refs("a", {})}, {"s.a", "s.b"}, {}},
      {"chain", {refs("a", {"b"}), refs("b", {"c"}), refs("c", {})}, {"s.c", "s.b", "s.a"}, {}},
      {"two-table cycle", {refs("a", {"b"}), refs("b", {"a"})}, {"s.b", "s.a"}, {"s.b>s.a"}},
      {"three-table cycle",
       {refs("a", {"b"}), refs("b", {"c"}), refs("c", {"a"})},
       {"s.c", "s.b", "s.a"},
       {"s.c>s.a"}},
      {"self-reference is skipped", {refs("a", {"a", "b"}), refs("b", {})}, {"s.b", "s.a"}, {}},
      {"reference outside the set is skipped",
       {refs("a", {"zz"}), refs("b", {})},
       {"s.a", "s.b"},
       {}},
      {"explicit schema of the reference", {refs("a", {"t.b"}), refs("b", {})}, {"s.a", "s.b"}, {}},
      {"edge to an already visited table is no cycle",
       {refs("a", {"c"}), refs("b", {"c", "a"}), refs("c", {})},
       {"s.c", "s.a", "s.b"},
       {}},
      {"row with empty column names", {unnamed_row, refs("b", {})}, {"s.b", "s.a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto ptrs = pointers(c.tables);
    TopoOrder o = topo_order_tables(ptrs);
    EXPECT_EQ(names_of(o), c.order);
    EXPECT_EQ(edges_of(o), c.edges);
  }
}

TEST(TopoOrderTables, RepeatedKeyKeepsTheLaterTable) {
  // Both the first and the third table have the key s.a. Just the third references b, so b coming
  // first already shows that the later table's references were used.
  std::vector<TableInfo> tables = {refs("a", {}), refs("b", {}), refs("a", {"b"})};
  tables[2].columns.push_back(col("later", "int"));
  auto ptrs = pointers(tables);
  TopoOrder o = topo_order_tables(ptrs);
  // Must stop the test on a wrong size, because the lines below index the vector.
  ASSERT_EQ(o.order.size(), 2u);
  EXPECT_EQ(o.order[0]->name, "b");
  // Compares addresses, since the two tables named a could not be told apart by name.
  EXPECT_EQ(o.order[1], &tables[2]);
}

TEST(TopoOrderTables, CycleEdgesAcrossSchemasSortByKey) {
  // s.a -> y.b -> s.a, entered from s.a: the edge closes at y.b.
  std::vector<TableInfo> tables = {refs("a", {"y.b"}), refs("b", {"s.a"})};
  // The schema is changed after construction, which is why both references above spell out their
  // schema: a bare "a" here would be looked up in y.
  tables[1].schema = "y";
  auto ptrs = pointers(tables);
  TopoOrder o = topo_order_tables(ptrs);
  EXPECT_EQ(names_of(o), (std::vector<std::string>{"y.b", "s.a"}));
  EXPECT_EQ(edges_of(o), (std::vector<std::string>{"y.b>s.a"}));
}

// A walk that recursed once per table would nest 100000 calls here and could exhaust the stack.
TEST(TopoOrderTables, LongChainNeedsNoDeepStack) {
  constexpr int kTables = 100000;
  std::vector<TableInfo> tables;
  tables.reserve(kTables);
  auto name = [](int i) {
    std::string n = std::to_string(i);
    // Pads the number to six digits so that names sort as the numbers do: 42 becomes t000042. An
    // index of seven digits would make the unsigned subtraction wrap around, so kTables must not
    // exceed 1000000.
    return "t" + std::string(6 - n.size(), '0') + n;
  };
  for (int i = 0; i < kTables; ++i) {
    tables.push_back(
        refs(name(i), i + 1 < kTables ? std::vector{name(i + 1)} : std::vector<std::string>{}));
  }
  tables.back().foreign_keys.push_back(fk("", "x", name(0), "id"));  // closes one long cycle
  auto ptrs = pointers(tables);
  TopoOrder o = topo_order_tables(ptrs);
  ASSERT_EQ(o.order.size(), static_cast<std::size_t>(kTables));
  EXPECT_EQ(o.order.front()->name, name(kTables - 1));
  EXPECT_EQ(o.order.back()->name, name(0));
  // The walk enters at table 0 and meets it again from the last table, so the whole cycle yields a
  // single edge, t099999>t000000.
  EXPECT_EQ(edges_of(o), (std::vector<std::string>{"s." + name(kTables - 1) + ">s." + name(0)}));
}

TEST(GroupForeignKeys, NamedRowsGroupAndUnnamedRowsStandAlone) {
  // The rows of fk_x are interleaved with others on purpose: grouping must go by the key, not by
  // adjacent rows. The last row repeats the name fk_x but references another schema, so it forms
  // its own group.
  TableInfo t = table("s", "child", {col("a", "int")}, {},
                      {
                          fk("fk_x", "a", "parent", "pa", "no action"),
                          fk("", "u1", "other", "id"),
                          fk("fk_x", "b", "parent", "pb", "cascade"),
                          fk("", "u2", "other", "id", "SET  null"),
                          fk("fk_x", "c", "parent", "pc"),
                          fk("fk_y", "d", "parent", "", "cascade"),  // no referenced column
                          fk("fk_x", "e", "parent", "pe", {}, "elsewhere"),
                      });
  // Groups stand in the order of their first row, and columns in row order. An empty referenced
  // schema becomes the child's own, "s". The first group takes "no action" from its first row and
  // ignores the later "cascade"; fk_y is left out altogether.
  std::vector<GroupedFk> expected = {
      {"fk_x", "s", "parent", {"a", "b", "c"}, {"pa", "pb", "pc"}, "NO ACTION"},
      {"", "s", "other", {"u1"}, {"id"}, std::nullopt},
      {"", "s", "other", {"u2"}, {"id"}, "SET NULL"},
      {"fk_x", "elsewhere", "parent", {"e"}, {"pe"}, std::nullopt},
  };
  EXPECT_EQ(group_foreign_keys(t), expected);
}

TEST(GroupForeignKeys, ActionIsTheFirstAcceptedOne) {
  // "CASCADE;" is rejected and the second row has no action, so the third row's "restrict" is the
  // first to be accepted; the "cascade" after it changes nothing.
  TableInfo t = table("s", "child", {}, {},
                      {fk("k", "a", "p", "x", "CASCADE;"), fk("k", "b", "p", "y"),
                       fk("k", "c", "p", "z", "restrict"), fk("k", "d", "p", "w", "cascade")});
  auto groups = group_foreign_keys(t);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].on_delete, "RESTRICT");
}

TEST(SanitizeOnDeleteAction, AcceptsOnlyTheFiveActions) {
  // Input is matched as a whole after upper-casing, trimming and folding each run of white space,
  // including multi-byte UTF-8 spaces, into one blank. So "set  null" passes, while "SETNULL" and
  // "CASCADE CASCADE" do not. The split literals matter: a hex escape takes in all hex digits that
  // follow, so \xA0 directly before "action" would swallow the a and the c.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"CASCADE", "CASCADE"},
      {" cascade\t", "CASCADE"},
      {"restrict", "RESTRICT"},
      {"set  null", "SET NULL"},
      {"No\nAction", "NO ACTION"},
      {"set default", "SET DEFAULT"},
      {"CASCADE;", std::nullopt},
      {"CASCADE; DROP TABLE t", std::nullopt},
      {"SET", std::nullopt},
      {"SETNULL", std::nullopt},
      {"CASCADE CASCADE", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"caScAde\xC2\xA0", "CASCADE"},
      {"set\xE3\x80\x80"
       "null",
       "SET NULL"},
      {"no\xC2\xA0\xC2\xA0"
       "action\xE2\x80\x83",
       "NO ACTION"},
      {"SET\xC2\xAD"
       "NULL",
       std::nullopt},  // a soft hyphen is no white space
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(sanitize_on_delete_action(in), out) << "input: " << in;
  }
}

TEST(FormatFkClause, QuotesEveryNameInTheDialect) {
  // The names carry a double quote, a backtick and a closing bracket, so each quoting style meets
  // its own closing character and has to escape it, while the other two pass unchanged.
  GroupedFk named{"fk \"x\"", "sales", "or`d]ers", {"a", "b"}, {"x", "y"}, "SET NULL"};
  // Without a name, schema and action, the clause must drop the CONSTRAINT part, the schema prefix
  // and ON DELETE.
  GroupedFk unnamed{"", "", "p", {"c"}, {"id"}, std::nullopt};
  struct Case {
    const GroupedFk* group;
    SqlDialect dialect;
    std::string expected;
  };
  // Postgres, MySQL and SQL Server double their closing quote character, while ClickHouse puts a
  // backslash before it. SQLite leaves out the referenced schema.
  const std::vector<Case> cases = {
      {&named, SqlDialect::Postgres,
       R"(CONSTRAINT "fk ""x""" FOREIGN KEY ("a", "b") REFERENCES "sales"."or`d]ers" ("x", "y"))"
       R"( ON DELETE SET NULL)"},
      {&named, SqlDialect::Mysql,
       "CONSTRAINT `fk \"x\"` FOREIGN KEY (`a`, `b`) REFERENCES `sales`.`or``d]ers` (`x`, `y`)"
       " ON DELETE SET NULL"},
      {&named, SqlDialect::Mssql,
       R"(CONSTRAINT [fk "x"] FOREIGN KEY ([a], [b]) REFERENCES [sales].[or`d]]ers] ([x], [y]))"
       R"( ON DELETE SET NULL)"},
      {&named, SqlDialect::Sqlite,
       R"(CONSTRAINT "fk ""x""" FOREIGN KEY ("a", "b") REFERENCES "or`d]ers" ("x", "y"))"
       R"( ON DELETE SET NULL)"},
      {&named, SqlDialect::Clickhouse,
       R"(CONSTRAINT "fk \"x\"" FOREIGN KEY ("a", "b") REFERENCES "sales"."or`d]ers" ("x", "y"))"
       R"( ON DELETE SET NULL)"},
      {&unnamed, SqlDialect::Duckdb, R"(FOREIGN KEY ("c") REFERENCES "p" ("id"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_fk_clause(*c.group, c.dialect), c.expected);
  }
}

TEST(AppendDeferredFks, AltersTableOrWarnsForSqlite) {
  // The first string is the table name already quoted for the statement; the second is the plain
  // form shown in warnings.
  std::vector<DeferredFk> deferred = {
      {"\"s\".\"b\"", "s.b", {"b_a", "s", "a", {"a_id"}, {"id"}, "CASCADE"}}};
  std::vector<std::string> sql, warnings;
  append_deferred_fks(deferred, SqlDialect::Postgres, {sql, warnings});
  EXPECT_EQ(sql, (std::vector<std::string>{
                     R"(ALTER TABLE "s"."b" ADD CONSTRAINT "b_a" FOREIGN KEY ("a_id"))"
                     R"( REFERENCES "s"."a" ("id") ON DELETE CASCADE;)"}));
  EXPECT_TRUE(warnings.empty());

  sql.clear();
  // The warning repeats this text as given, and names the referenced table without its schema.
  deferred[0].display_table = "b";
  append_deferred_fks(deferred, SqlDialect::Sqlite, {sql, warnings});
  EXPECT_TRUE(sql.empty());
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "SQLite cannot defer cyclic foreign key on b -> a via ALTER TABLE ADD "
                          "FOREIGN KEY"}));
}

struct CycleDropCase {
  SqlDialect dialect;
  std::vector<std::string> statements;
  std::vector<std::string> warnings;
};

TEST(AppendCycleDrops, DropsEachNamedConstraintOnceOrWarns) {
  // a and b reference each other; a's key is composite and named, b has a named key and an
  // unnamed one to a.
  std::vector<TableInfo> tables = {
      table("public", "a", {col("id", "int")}, {},
            {fk("a_b", "b1", "b", "id"), fk("a_b", "b2", "b", "id2")}),
      table("public", "b", {col("id", "int")}, {},
            {fk("b_a", "a1", "a", "id"), fk("", "a2", "a", "id")}),
  };
  auto ptrs = pointers(tables);
  TopoOrder o = topo_order_tables(ptrs);
  // The expectations below rest on this single edge: only b's keys to a are dropped. The key a_b
  // can stay, because the cycle is already broken without it.
  ASSERT_EQ(edges_of(o), (std::vector<std::string>{"public.b>public.a"}));

  // A constraint without a name cannot be addressed by a DROP statement, so it ends up as a
  // warning.
  const std::string unnamed_warning =
      "Mutual FK cycle involving b -> a; drop or disable foreign keys before DROP TABLE";
  // SQLite gets the same warning twice, once for b_a and once for the unnamed key, since it drops
  // neither. MySQL differs from the others in its DROP FOREIGN KEY wording.
  const std::vector<CycleDropCase> cases = {
      {SqlDialect::Postgres,
       {R"(ALTER TABLE "public"."b" DROP CONSTRAINT "b_a";)"},
       {unnamed_warning}},
      {SqlDialect::Mysql, {"ALTER TABLE `public`.`b` DROP FOREIGN KEY `b_a`;"}, {unnamed_warning}},
      {SqlDialect::Mssql, {"ALTER TABLE [public].[b] DROP CONSTRAINT [b_a];"}, {unnamed_warning}},
      {SqlDialect::Sqlite, {}, {unnamed_warning, unnamed_warning}},
  };
  for (const auto& c : cases) {
    // The function appends to both vectors, so each dialect needs fresh ones.
    std::vector<std::string> sql, warnings;
    append_cycle_drops(o, c.dialect, {sql, warnings});
    EXPECT_EQ(sql, c.statements);
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(AppendCycleDrops, CompositeKeyOnACycleIsDroppedOnce) {
  // Here the composite key sits on b, the side of the recorded edge s.b>s.a. Its two rows describe
  // one constraint; a statement per row would drop b_a a second time, when it no longer exists.
  std::vector<TableInfo> tables = {
      table("s", "a", {col("id", "int")}, {}, {fk("a_b", "b1", "b", "id")}),
      table("s", "b", {col("id", "int")}, {},
            {fk("b_a", "x", "a", "id"), fk("b_a", "y", "a", "id2")}),
  };
  auto ptrs = pointers(tables);
  std::vector<std::string> sql, warnings;
  append_cycle_drops(topo_order_tables(ptrs), SqlDialect::Duckdb, {sql, warnings});
  EXPECT_EQ(sql, (std::vector<std::string>{R"(ALTER TABLE "s"."b" DROP CONSTRAINT "b_a";)"}));
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace tw::compare
