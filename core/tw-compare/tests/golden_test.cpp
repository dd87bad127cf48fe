// One pair of schemas with every kind of difference, against the plan expected for each
// dialect, byte for byte. The expected files were written by hand from the templates.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tw/compare/diff.hpp"

namespace tw::compare {
namespace {

using sql::SqlDialect;

std::string read_file(const std::string& name) {
  std::ifstream in(std::string(TW_COMPARE_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<TableInfo> read_tables(const std::string& name) {
  auto tables = read_table_infos(read_file(name));
  if (!tables) {
    ADD_FAILURE() << name << ": " << tables.error().message;
    return {};
  }
  return *tables;
}

TEST(GoldenPlan, MatchesTheExpectedPlanOfEveryDialect) {
  const auto source = read_tables("source.json");
  const auto target = read_tables("target.json");
  ASSERT_EQ(source.size(), 6u);
  ASSERT_EQ(target.size(), 3u);
  const std::pair<SqlDialect, const char*> dialects[] = {
      {SqlDialect::Postgres, "postgres"}, {SqlDialect::Mysql, "mysql"},
      {SqlDialect::Sqlite, "sqlite"},     {SqlDialect::Duckdb, "duckdb"},
      {SqlDialect::Mssql, "mssql"},       {SqlDialect::Clickhouse, "clickhouse"},
  };
  for (const auto& [dialect, name] : dialects) {
    const std::string expected = read_file(std::string("plan_") + name + ".json");
    ASSERT_FALSE(expected.empty()) << name;
    const std::string actual = diff_schemas_json(source, target, dialect);
    if (actual != expected) {
      std::size_t at = 0;
      while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
      ADD_FAILURE() << name << ": first difference at byte " << at << "\n  expected: ..."
                    << expected.substr(at > 60 ? at - 60 : 0, 160) << "\n  actual:   ..."
                    << actual.substr(at > 60 ? at - 60 : 0, 160);
    }
  }
}

TEST(GoldenPlan, ReversedPairUndoesTheChanges) {
  // The other direction drops what was created and creates what was dropped, in the reverse
  // foreign-key order: a table is dropped before the tables it references.
  const auto source = read_tables("source.json");
  const auto target = read_tables("target.json");
  const SchemaDiffPlan plan = diff_schemas(target, source, SqlDialect::Postgres);
  std::vector<std::string> tables;
  for (const auto& item : plan.items) {
    if (item.kind() == "create_table" || item.kind() == "drop_table") {
      tables.push_back(std::string(item.kind()) + " " + item.table());
    }
  }
  EXPECT_EQ(tables, (std::vector<std::string>{
                        "create_table old_b", "create_table old_a", "drop_table shipments",
                        "drop_table sales.li\"ne]`it;ems", "drop_table empty_tbl",
                        "drop_table dept", "drop_table emp"}));
}

}  // namespace
}  // namespace tw::compare
