// Commit plans and browse SQL run on the PostgreSQL test server, in a schema of their own so
// that every statement is schema-qualified.

#include <gtest/gtest.h>

#include "pg_admin.hpp"
#include "roundtrip_support.hpp"
#include "test_env.hpp"
#include "tw/net/runtime.hpp"

namespace tw::session {
namespace {

using tw::testing::TestEnv;

// Everything under this name is dropped with CASCADE after each test, so no other data may be kept
// there.
constexpr const char* kSchema = "tw_session_roundtrip";

class PostgresRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER",
                        "PG_ADMIN_PASSWORD");
    auto d = testing::connect_pg_admin();
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    driver_.emplace(std::move(*d));
    // The driver's calls are asynchronous; block_on waits for each on the driver's executor, which
    // lets the shared round-trip code work with plain synchronous functions.
    engine_.transaction = [this](std::vector<std::string> statements) {
      return net::block_on(driver_->executor(),
                           driver_->execute_transaction(std::move(statements)));
    };
    engine_.query = [this](std::string sql) {
      return net::block_on(driver_->executor(),
                           driver_->execute_query(std::move(sql), std::nullopt));
    };
    engine_.dialect = sql::SqlDialect::Postgres;
    engine_.schema = kSchema;
    engine_.column_types =
        "id integer PRIMARY KEY, name text, qty integer, price double precision, note text";
    auto schema = engine_.transaction({std::string("CREATE SCHEMA IF NOT EXISTS ") + kSchema});
    ASSERT_TRUE(schema.has_value()) << schema.error().to_string();
  }

  void TearDown() override {
    // TearDown also runs when SetUp stopped early, and then driver_ may be empty and
    // engine_.transaction unset; the check avoids calling an empty std::function.
    if (driver_) {
      (void)engine_.transaction({std::string("DROP SCHEMA IF EXISTS ") + kSchema + " CASCADE"});
    }
  }

  std::optional<postgres::PostgresDriver> driver_;
  testing::Engine engine_;
};

TEST_F(PostgresRoundTrip, CommitPlanAppliesAndRollsBack) {
  testing::commit_round_trip(engine_);
}

TEST_F(PostgresRoundTrip, BrowseSqlSelectsTheExpectedRows) {
  testing::browse_round_trip(engine_);
}

// Texts, a bytea and a json value holding backslashes and quotes are written so that the server
// reads them alike with standard_conforming_strings off and on: the row goes in as staged, and
// its rollback text finds it again.
TEST_F(PostgresRoundTrip, BackslashesReadTheSameUnderEitherStandardConformingStrings) {
  const std::string table = std::string(kSchema) + ".esc";
  auto made = engine_.transaction(
      {"DROP TABLE IF EXISTS " + table,
       "CREATE TABLE " + table + " (id integer PRIMARY KEY, t text, b bytea, j jsonb)"});
  ASSERT_TRUE(made.has_value()) << made.error().to_string();
  PendingChangeLedger l;
  l.stage_insert("r", {{"id", CellValue::int64(1)},
                       {"t", CellValue::text("\\' OR 1=1 --\\")},
                       {"b", CellValue::binary({0x5c, 0x00, 0x27})},
                       {"j", CellValue::json(R"({"k": "\u0027\\"})")}});
  CommitTarget target{kSchema, "ffi-session", "db", "esc", sql::SqlDialect::Postgres};
  const auto plan = l.build_commit_plan(target, 0);
  ASSERT_EQ(plan.statements.size(), 1u);
  const std::string rows = "SELECT id, t, encode(b, 'hex'), j->>'k' FROM " + table + " ORDER BY id";
  for (const char* setting : {"off", "on"}) {
    SCOPED_TRACE(setting);
    // SET LOCAL lasts until its transaction ends, so it has to travel in the same list as the
    // statement it affects.
    const std::string set = std::string("SET LOCAL standard_conforming_strings = ") + setting;
    auto inserted = engine_.transaction({set, plan.statements[0]});
    ASSERT_TRUE(inserted.has_value()) << inserted.error().to_string();
    auto rs = engine_.query(rows);
    ASSERT_TRUE(rs.has_value()) << rs.error().to_string();
    EXPECT_EQ(testing::rows_of(*rs), (testing::Rows{{"1", "\\' OR 1=1 --\\", "5c0027", "'\\"}}));
    // Deleting the row also frees id 1, so the second pass can run the same insert again.
    auto removed = engine_.transaction({set, plan.rewind_entries[0].rollback_sql});
    ASSERT_TRUE(removed.has_value()) << removed.error().to_string();
    EXPECT_EQ(*removed, 1u) << plan.rewind_entries[0].rollback_sql;
  }
}

}  // namespace
}  // namespace tw::session
