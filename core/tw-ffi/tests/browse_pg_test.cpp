// The browse call's SQL run on the PostgreSQL test server: pages of a table sorted by a column
// that many rows share.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ffi_test_support.hpp"
#include "test_env.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::execute;
using testing::execute_handle;
using testing::parse_json;
using testing::take;
using testing::viewport;

// 354 rows holding three statuses, read in pages of 37 by the browse call's SQL, in both sort
// directions: every row shows exactly once, and the statuses come in order. The server's top-N
// sort orders the rows of one status differently for each OFFSET, so sorted by the status alone
// a third of the rows showed twice and as many never.
TEST(BrowseOnPostgres, PagesSortedByATiedColumnShowEveryRowOnce) {
  TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_ADMIN_USER", "PG_ADMIN_PASSWORD",
                      "PG_DATABASE");
  const testing::ScopedSession s(testing::open_postgres_admin());
  ASSERT_NE(*s, 0u) << testing::last_error_text();
  execute(*s,
          "DROP SCHEMA IF EXISTS tw_browse_pages CASCADE; CREATE SCHEMA tw_browse_pages; "
          "CREATE TABLE tw_browse_pages.tickets(id integer PRIMARY KEY, status text NOT NULL); "
          "INSERT INTO tw_browse_pages.tickets SELECT g, (ARRAY['open', 'closed', 'held'])"
          "[1 + g % 3] FROM generate_series(1, 354) g");
  take(tw_session_introspect_schema_json(*s, "tw_browse_pages"));
  for (const int descending : {0, 1}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    std::map<std::string, int> shown;
    std::string previous_status;
    for (std::uint64_t offset = 0; offset < 354; offset += 37) {
      const json::Value reply = parse_json(take(tw_session_build_browse_sql_json(
          *s, "tw_browse_pages", "tickets", "", "", "status", descending, 37, offset)));
      const std::string sql = reply.find("sql")->as_string();
      const json::Value page = parse_json(viewport(execute_handle(*s, sql.c_str()), 0, 37));
      for (const json::Value& row : page.find("rows")->as_array()) {
        ++shown[row.as_array().at(0).find("text")->as_string()];
        const std::string status = row.as_array().at(1).find("text")->as_string();
        if (!previous_status.empty()) {
          EXPECT_TRUE(descending ? status <= previous_status : status >= previous_status) << sql;
        }
        previous_status = status;
      }
    }
    EXPECT_EQ(shown.size(), 354u);
    for (const auto& [id, times] : shown) EXPECT_EQ(times, 1) << "row " << id;
  }
  execute(*s, "DROP SCHEMA tw_browse_pages CASCADE");
}

}  // namespace
}  // namespace tw::ffi
