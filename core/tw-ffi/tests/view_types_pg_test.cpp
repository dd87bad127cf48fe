// Views on the PostgreSQL test server: introspection gives the columns of views and materialised
// views their types, so that the values of a row staged there are typed as the grid shows them.

#include <gtest/gtest.h>

#include <string>

#include "ffi_test_support.hpp"
#include "test_env.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::execute;
using testing::parse_json;
using testing::table_text;
using testing::take;

constexpr const char* kSchema = "tw_view_types";

// An edit through an auto-updatable view whose key is a text column: the key '42' is written as
// the text it is, the edit lands on the table behind the view, and its rewind entry puts the
// value back. Untyped, the key was written = 42, and the server refused the whole commit
// ("operator does not exist: text = integer").
TEST(ViewTypesOnPostgres, AnEditThroughAViewLandsWithItsKeyTypedAsText) {
  TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_ADMIN_USER", "PG_ADMIN_PASSWORD",
                      "PG_DATABASE");
  const testing::ScopedSession s(testing::open_postgres_admin());
  ASSERT_NE(*s, 0u) << testing::last_error_text();
  execute(*s,
          "DROP SCHEMA IF EXISTS tw_view_types CASCADE; CREATE SCHEMA tw_view_types; "
          "CREATE TABLE tw_view_types.items(code text PRIMARY KEY, name text, qty int); "
          "INSERT INTO tw_view_types.items VALUES ('42', 'bolt', 7), ('042', 'nut', 8); "
          "CREATE VIEW tw_view_types.item_view AS SELECT code, name, qty FROM "
          "tw_view_types.items; "
          "CREATE MATERIALIZED VIEW tw_view_types.item_totals AS SELECT code, qty FROM "
          "tw_view_types.items");
  take(tw_session_introspect_schema_json(*s, kSchema));
  const char* const rows = "SELECT code, name, qty FROM tw_view_types.items ORDER BY code";

  take(tw_session_stage_edit_pk_json(*s, kSchema, "item_view", R"([["code","42"]])", "name", "bolt",
                                     0, "screw", 0));
  take(tw_session_stage_edit_pk_json(*s, kSchema, "item_view", R"([["code","42"]])", "qty", "7", 0,
                                     "9", 0));
  const json::Value reply =
      parse_json(take(tw_session_commit_staged_json(*s, kSchema, "item_view")));
  ASSERT_NE(reply.find("rewind_entries"), nullptr) << reply.dump();
  EXPECT_EQ(table_text(*s, rows), "042|nut|8;42|screw|9");
  const std::string rollback =
      reply.find("rewind_entries")->as_array().at(0).find("rollback_sql")->as_string();
  execute(*s, rollback.c_str());
  EXPECT_EQ(table_text(*s, rows), "042|nut|8;42|bolt|7");

  // A materialised view cannot be written, but its row is named as the grid shows it too.
  take(tw_session_stage_delete_pk_json(*s, kSchema, "item_totals", R"([["code","42"]])",
                                       R"({"code":"42","qty":"7"})"));
  const json::Value plan =
      parse_json(take(tw_session_preview_sql_json(*s, kSchema, "item_totals", "off")));
  EXPECT_EQ(plan.find("statements")->dump(),
            R"(["DELETE FROM \"tw_view_types\".\"item_totals\" WHERE \"code\" = '42';"])");
  execute(*s, "DROP SCHEMA tw_view_types CASCADE");
}

}  // namespace
}  // namespace tw::ffi
