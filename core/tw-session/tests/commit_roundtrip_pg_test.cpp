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

constexpr const char* kSchema = "tw_session_roundtrip";

class PostgresRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER",
                        "PG_ADMIN_PASSWORD");
    auto d = testing::connect_pg_admin();
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    driver_.emplace(std::move(*d));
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

}  // namespace
}  // namespace tw::session
