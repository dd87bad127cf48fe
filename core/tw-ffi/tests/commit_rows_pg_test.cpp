// Commits on the PostgreSQL test server whose rows another connection changed after they were
// staged: an UPDATE or DELETE whose key finds no row, or more than one, fails the whole commit
// and keeps the staged changes, which commit once the rows are back as read.

#include <gtest/gtest.h>

#include <string>

#include "ffi_test_support.hpp"
#include "test_env.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::execute;
using testing::take;
using tw::testing::TestEnv;

constexpr const char* kSchema = "tw_commit_rows";

TEST(StaleRowCommitOnPostgres, FailsWholeAndKeepsTheStagedChanges) {
  TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_ADMIN_USER", "PG_ADMIN_PASSWORD",
                      "PG_DATABASE");
  for (const testing::StaleRowCase& c : testing::stale_row_cases()) {
    const testing::ScopedSession s(testing::open_postgres_admin());
    const testing::ScopedSession other(testing::open_postgres_admin());
    ASSERT_NE(*s, 0u) << testing::last_error_text();
    ASSERT_NE(*other, 0u) << testing::last_error_text();
    execute(*other,
            "DROP SCHEMA IF EXISTS tw_commit_rows CASCADE; CREATE SCHEMA tw_commit_rows; "
            "SET search_path = tw_commit_rows; "
            "CREATE TABLE t(id integer PRIMARY KEY, v text); "
            "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'); "
            "CREATE FUNCTION skip() RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN IF new.v = 'skip' THEN RETURN NULL; END IF; RETURN new; END $$; "
            "CREATE TRIGGER t_skip BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION skip(); "
            "CREATE TABLE d(k text, v text); "
            "INSERT INTO d VALUES ('x', '1'), ('x', '2'), ('y', '3')");
    take(tw_session_introspect_schema_json(*s, kSchema));
    testing::run_stale_row_case(*s, *other, kSchema, c);
  }
  const testing::ScopedSession cleanup(testing::open_postgres_admin());
  execute(*cleanup, "DROP SCHEMA tw_commit_rows CASCADE");
}

}  // namespace
}  // namespace tw::ffi
