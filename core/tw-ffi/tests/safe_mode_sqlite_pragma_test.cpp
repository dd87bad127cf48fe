// A host that runs a script on a SQLite file only when tw_sql_evaluate_safe_mode_json allows it
// at level guarded. SQLite applies a pragma while it prepares the statement, also under EXPLAIN:
// an explained pragma that would switch the connection's checks off is refused, and staged
// changes that break a foreign key or a CHECK constraint still fail their commit afterwards.

#include <gtest/gtest.h>

#include <string>

#include "ffi_test_support.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::execute;
using testing::parse_json;
using testing::table_text;
using testing::take;
using testing::TempDir;
using Session = testing::ScopedSession;

// The assessment's class; the script runs on `session` only when the action is allow.
std::string run_if_allowed(std::uint64_t session, const std::string& sql) {
  const json::Value a =
      parse_json(take(tw_sql_evaluate_safe_mode_json(sql.c_str(), "guarded", "sqlite")));
  if (a.find("action")->as_string() == "allow") execute(session, sql.c_str());
  return a.find("safety_class")->as_string();
}

std::string error_code(const std::string& reply) {
  const json::Value v = parse_json(reply);
  const json::Value* error = v.find("error");
  return error == nullptr ? "(none: " + reply + ")" : error->find("code")->as_string();
}

TEST(SafeModeExplainedPragma, LeavesForeignKeysAndChecksInForce) {
  TempDir dir;
  const Session s(tw_sqlite_open(dir.file("checks.db").c_str()));
  ASSERT_NE(*s, 0u);
  execute(*s,
          "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
          "CREATE TABLE child(id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id),"
          " n INTEGER CHECK (n > 0));"
          "INSERT INTO parent VALUES (1); INSERT INTO child VALUES (10, 1, 5)");
  const char* scripts[] = {
      "EXPLAIN PRAGMA foreign_keys = OFF",
      "EXPLAIN QUERY PLAN PRAGMA ignore_check_constraints = ON",
      "explain query plan pragma main.foreign_keys == 0",
  };
  for (const char* sql : scripts) EXPECT_EQ(run_if_allowed(*s, sql), "ddl") << sql;
  // Plans of reads still run.
  EXPECT_EQ(run_if_allowed(*s, "EXPLAIN QUERY PLAN SELECT * FROM child WHERE id = 10"),
            "read_only");
  EXPECT_EQ(table_text(*s, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(table_text(*s, "PRAGMA ignore_check_constraints"), "0");

  take(tw_session_stage_delete_pk_json(*s, "", "parent", R"([["id","1"]])", R"({"id":"1"})"));
  EXPECT_EQ(error_code(take(tw_session_commit_staged_json(*s, "", "parent"))), "commit_failed");
  take(tw_session_stage_insert_table_json(*s, "", "child", "new",
                                          R"({"id":"11","parent_id":"1","n":"-1"})"));
  EXPECT_EQ(error_code(take(tw_session_commit_staged_json(*s, "", "child"))), "commit_failed");
  EXPECT_EQ(table_text(*s, "SELECT id FROM parent"), "1");
  EXPECT_EQ(table_text(*s, "SELECT id, parent_id, n FROM child"), "10|1|5");
}

}  // namespace
}  // namespace tw::ffi
