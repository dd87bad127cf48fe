// The default schema of staging on server sessions: a blank schema keys the ledger under
// "public" on PostgreSQL and under the selected database on Redis, and leaves the committed
// table reference unqualified.

#include <gtest/gtest.h>

#include <string>

#include "ffi_test_support.hpp"
#include "test_env.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::execute;
using testing::execute_handle;
using testing::parse_json;
using testing::read_state;
using testing::take;
using testing::viewport;
using tw::testing::TestEnv;

// Joins the keys in the order the ledger map yields them, as "schema|table;" each, so one string
// comparison checks the resolved schemas, the tables and the number of ledgers.
std::string ledger_keys(std::uint64_t s) {
  return read_state(s, [](const SessionState& state) {
    std::string keys;
    for (const auto& [key, ledger] : state.ledgers) keys += key.first + "|" + key.second + ";";
    return keys;
  });
}

TEST(StagingOnPostgres, ABlankSchemaIsPublicForTheLedgerAndAbsentFromTheSql) {
  TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_ADMIN_USER", "PG_ADMIN_PASSWORD",
                      "PG_DATABASE");
  const auto& env = TestEnv::get();
  const std::uint64_t s = tw_postgres_open_tls(
      env["PG_HOST"].c_str(), static_cast<std::uint16_t>(std::stoi(env["PG_PLAIN_PORT"])),
      env["PG_ADMIN_USER"].c_str(), env["PG_ADMIN_PASSWORD"].c_str(), env["PG_DATABASE"].c_str(),
      "disable", "");
  ASSERT_NE(s, 0u) << testing::last_error_text();
  // PostgreSQL keeps a temporary table in a schema of the session's own, not in public. A commit
  // that wrote "public" into its SQL would therefore miss this table.
  execute(s, "CREATE TEMP TABLE staged(id integer PRIMARY KEY, v text)");
  // The schema is a single space here and an empty string in the preview and the commit below; all
  // three must reach the same ledger.
  take(tw_session_stage_insert_table_json(s, " ", "staged", "r", R"({"id":"1","v":"x"})"));
  EXPECT_EQ(ledger_keys(s), "public|staged;");
  const json::Value plan = parse_json(take(tw_session_preview_sql_json(s, "", "staged", "off")));
  // Both values were staged as JSON strings, yet id is printed as the bare number 1 and v as a
  // quoted literal.
  EXPECT_EQ(plan.find("statements")->dump(),
            R"(["INSERT INTO \"staged\" (\"id\", \"v\") VALUES (1, 'x');"])");
  // Unqualified, the temporary table is found through the search path.
  const std::string reply = take(tw_session_commit_staged_json(s, "", "staged"));
  EXPECT_NE(reply.find(R"("affected_rows":1,"committed_statements":1,)"), std::string::npos)
      << reply;
  EXPECT_EQ(viewport(execute_handle(s, "SELECT v FROM staged"), 0, 1),
            R"({"row_start":0,"rows":[[{"null":false,"text":"x"}]],"total_rows":1})");
  tw_session_close(s);
}

TEST(StagingOnRedis, ABlankSchemaIsTheSelectedDatabase) {
  TW_REQUIRE_TEST_ENV("REDIS_HOST", "REDIS_PORT", "REDIS_PASSWORD");
  const auto& env = TestEnv::get();
  const std::uint64_t s = tw_redis_open(env["REDIS_HOST"].c_str(),
                                        static_cast<std::uint16_t>(std::stoi(env["REDIS_PORT"])),
                                        env["REDIS_PASSWORD"].c_str());
  ASSERT_NE(s, 0u) << testing::last_error_text();
  // No table has been named yet, and the delete still lands under the table "keys", in database 0.
  take(tw_session_stage_delete_json(s, "key", "a", ""));
  // Moves the connection to database 3. A blank schema staged from here on resolves to db3, while
  // the ledger staged before keeps its key db0.
  take(tw_cursor_fetch_viewport_json(execute_handle(s, "select 3"), 0, 1));
  take(tw_session_stage_insert_table_json(s, "", "keys", "r", "{}"));
  EXPECT_EQ(ledger_keys(s), "db0|keys;db3|keys;");
  tw_session_close(s);
}

}  // namespace
}  // namespace tw::ffi
