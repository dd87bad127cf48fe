#pragma once

// The round trip of a commit plan and of the browse SQL through a real engine, shared by the
// SQLite and the PostgreSQL tests. An engine is two calls (a transaction, a query) and the
// dialect; the fixture table `items` has an integer key, texts with a quote and a backslash,
// LIKE wildcards in values, nulls and floats.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tw/core/result_set.hpp"
#include "tw/session/browse.hpp"
#include "tw/session/ledger.hpp"

namespace tw::testing {

using namespace tw::session;

struct Engine {
  std::function<Result<std::uint64_t>(std::vector<std::string>)> transaction;
  std::function<Result<ColumnarResultSet>(std::string)> query;
  sql::SqlDialect dialect = sql::SqlDialect::Sqlite;
  std::optional<std::string> schema;  // where the fixture table lives; none for sqlite
  std::string column_types;           // the CREATE TABLE column list in the engine's types
};

using Rows = std::vector<std::vector<std::string>>;

inline std::string table_ref(const Engine& e) {
  return e.schema ? *e.schema + ".items" : std::string("items");
}

inline Rows rows_of(const ColumnarResultSet& rs) {
  Rows rows;
  for (std::uint64_t r = 0; r < rs.row_count; ++r) {
    std::vector<std::string> row;
    for (std::uint64_t c = 0; c < rs.columns.size(); ++c) {
      auto cell = rs.cell(r, c);
      row.push_back(cell ? cell->display_text() : "NULL");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

inline Rows table_rows(const Engine& e) {
  auto rs = e.query("SELECT id, name, qty, price, note FROM " + table_ref(e) + " ORDER BY id");
  EXPECT_TRUE(rs.has_value()) << rs.error().to_string();
  return rs ? rows_of(*rs) : Rows{};
}

inline const Rows kFirstState{
    {"1", "apple", "3", "1.5", "NULL"},     {"2", "pear", "5", "2.25", "x"},
    {"3", "fig's", "7", "0.5", "a\\b"},     {"4", "100%_off", "1", "9", "y"},
    {"5", "1000 off", "2", "NULL", "NULL"},
};

inline void create_fixture(const Engine& e) {
  const std::string t = table_ref(e);
  auto r = e.transaction({
      "DROP TABLE IF EXISTS " + t,
      "CREATE TABLE " + t + " (" + e.column_types + ")",
      "INSERT INTO " + t +
          " VALUES (1, 'apple', 3, 1.5, NULL), (2, 'pear', 5, 2.25, 'x'), "
          "(3, 'fig''s', 7, 0.5, 'a\\b'), (4, '100%_off', 1, 9.0, 'y'), "
          "(5, '1000 off', 2, NULL, NULL)",
  });
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(table_rows(e), kFirstState);
}

inline KeyValues id_key(std::int64_t id) {
  return {{"id", CellValue::int64(id)}};
}

// Edits (one of them to the key column), inserts (one of only defaults) and a delete; the
// statements must leave exactly the staged state, and the rollback texts run backwards must
// bring the first state back.
inline void commit_round_trip(const Engine& e) {
  ASSERT_NO_FATAL_FAILURE(create_fixture(e));
  PendingChangeLedger l;
  auto edit = [&](std::int64_t id, const char* column, CellValue old_value, CellValue new_value) {
    l.stage_edit(PrimaryKeyRef::from_pairs(id_key(id)), id_key(id), column, std::move(old_value),
                 std::move(new_value));
  };
  edit(1, "name", CellValue::text("apple"), CellValue::text("apple's \\ pie"));
  edit(1, "note", CellValue::null(), CellValue::text("n"));
  edit(2, "id", CellValue::int64(2), CellValue::int64(20));
  edit(2, "qty", CellValue::int64(5), CellValue::int64(6));
  edit(5, "price", CellValue::null(), CellValue::float64(0.25));
  l.stage_insert("t1", {{"id", CellValue::int64(10)},
                        {"name", CellValue::text("kiwi")},
                        {"qty", CellValue::null()},
                        {"price", CellValue::float64(3.0)}});
  l.stage_insert("t2", {{"id", CellValue::int64(11)}});
  l.stage_delete(PrimaryKeyRef::from_pairs(id_key(3)), id_key(3),
                 {{"id", CellValue::int64(3)},
                  {"name", CellValue::text("fig's")},
                  {"qty", CellValue::int64(7)},
                  {"price", CellValue::float64(0.5)},
                  {"note", CellValue::text("a\\b")}});

  CommitTarget target{e.schema, "ffi-session", "db", "items", e.dialect, SafeModeLevel::Guarded};
  const auto plan = l.build_commit_plan(target, 1700000000);
  ASSERT_EQ(plan.statements.size(), 6u);

  auto applied = e.transaction(plan.statements);
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  EXPECT_EQ(*applied, 6u);
  const Rows staged{
      {"1", "apple's \\ pie", "3", "1.5", "n"}, {"4", "100%_off", "1", "9", "y"},
      {"5", "1000 off", "2", "0.25", "NULL"},   {"10", "kiwi", "NULL", "3", "NULL"},
      {"11", "NULL", "NULL", "NULL", "NULL"},   {"20", "pear", "6", "2.25", "x"},
  };
  EXPECT_EQ(table_rows(e), staged);

  std::vector<std::string> rollback;
  for (auto it = plan.rewind_entries.rbegin(); it != plan.rewind_entries.rend(); ++it) {
    rollback.push_back(it->rollback_sql);
  }
  auto reverted = e.transaction(rollback);
  ASSERT_TRUE(reverted.has_value()) << reverted.error().to_string();
  EXPECT_EQ(table_rows(e), kFirstState);
}

struct BrowseCase {
  std::vector<FilterRule> filters;
  std::optional<std::string> raw_where;
  std::vector<std::string> ids;
};

// Every filter word, joins, a raw predicate, and a sorted page, each against the first state.
inline void browse_round_trip(const Engine& e) {
  ASSERT_NO_FATAL_FAILURE(create_fixture(e));
  using enum FilterOp;
  const BrowseCase cases[] = {
      {{{"name", Eq, "pear", false}}, {}, {"2"}},
      {{{"name", NotEq, "pear", false}}, {}, {"1", "3", "4", "5"}},
      {{{"qty", Gt, "3", false}}, {}, {"2", "3"}},
      {{{"qty", Gte, "3", false}}, {}, {"1", "2", "3"}},
      {{{"qty", Lt, "3", false}}, {}, {"4", "5"}},
      {{{"qty", Lte, "2", false}}, {}, {"4", "5"}},
      {{{"name", Contains, "0%_o", false}}, {}, {"4"}},  // wildcards match only themselves
      {{{"name", Contains, "g's", false}}, {}, {"3"}},
      {{{"note", Contains, "\\", false}}, {}, {"3"}},
      {{{"name", Contains, "APP", false}}, {}, {"1"}},  // case-insensitive on both engines
      {{{"note", IsNull, "ignored", false}}, {}, {"1", "5"}},
      {{{"note", IsNotNull, "", false}}, {}, {"2", "3", "4"}},
      {{{"qty", Lt, "3", false}, {"name", Eq, "apple", true}}, {}, {"1", "4", "5"}},
      {{{"name", Eq, "apple", false}}, " qty BETWEEN 2 AND 5 -- trailing note ", {"1", "2", "5"}},
  };
  for (const auto& c : cases) {
    TableBrowseRequest r;
    r.schema = e.schema;
    r.table = "items";
    r.filters = c.filters;
    r.raw_where = c.raw_where;
    r.sort_column = "id";
    r.sort_direction = BrowseSortDirection::Asc;
    r.dialect = e.dialect;
    auto sql = try_build_table_browse_query(r);
    ASSERT_TRUE(sql.has_value()) << sql.error();
    auto rs = e.query(*sql);
    ASSERT_TRUE(rs.has_value()) << *sql << ": " << rs.error().to_string();
    std::vector<std::string> ids;
    for (const auto& row : rows_of(*rs)) ids.push_back(row.at(0));
    EXPECT_EQ(ids, c.ids) << *sql;
  }

  TableBrowseRequest page;
  page.schema = e.schema;
  page.table = "items";
  page.sort_column = "qty";
  page.sort_direction = BrowseSortDirection::Desc;
  page.limit = 2;
  page.offset = 1;
  page.dialect = e.dialect;
  auto rs = e.query(build_table_browse_query(page));
  ASSERT_TRUE(rs.has_value()) << rs.error().to_string();
  const Rows expected{{"2", "pear", "5", "2.25", "x"}, {"1", "apple", "3", "1.5", "NULL"}};
  EXPECT_EQ(rows_of(*rs), expected);
}

}  // namespace tw::testing
