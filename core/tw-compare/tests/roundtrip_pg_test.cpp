// Scripts applied to the PostgreSQL test server, in a schema of this test's own: the plan made
// after applying one is empty and the foreign keys came through, or the pair shows one of the
// comparison's stated limits.

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "pg_admin.hpp"
#include "roundtrip.hpp"
#include "test_env.hpp"
#include "tw/net/runtime.hpp"

namespace tw::compare {
namespace {

using tw::testing::TestEnv;

class PostgresEngine final : public testing::Engine {
 public:
  explicit PostgresEngine(postgres::PostgresDriver driver) : driver_(std::move(driver)) {
    std::random_device rd;
    schema_ = "tw_compare_rt_" + std::to_string(rd() % 1000000) + std::to_string(rd() % 1000000);
  }
  ~PostgresEngine() override { (void)run({"DROP SCHEMA IF EXISTS " + schema_ + " CASCADE"}); }

  sql::SqlDialect dialect() const override { return sql::SqlDialect::Postgres; }
  std::string prefix() const override { return schema_ + "."; }

  Result<void> reset() override {
    return run({"DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", "CREATE SCHEMA " + schema_});
  }

  Result<void> run(const std::vector<std::string>& statements) override {
    auto done = net::block_on(driver_.executor(), driver_.execute_transaction(statements));
    if (!done) return std::unexpected(done.error());
    return {};
  }

  Result<std::vector<TableInfo>> tables() override {
    auto schema = net::block_on(driver_.executor(), driver_.introspect_schema(schema_));
    if (!schema) return std::unexpected(schema.error());
    return std::move(schema->tables);
  }

 private:
  postgres::PostgresDriver driver_;
  std::string schema_;
};

TEST(RoundTripPostgres, EveryPairConvergesOrShowsAStatedLimit) {
  TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER",
                      "PG_ADMIN_PASSWORD");
  auto driver = testing::connect_pg_admin();
  ASSERT_TRUE(driver) << driver.error().message;
  PostgresEngine engine(std::move(*driver));
  for (const auto& pair : testing::round_trip_pairs()) {
    SCOPED_TRACE(pair.name);
    testing::round_trip(engine, pair, pair.postgres);
  }
}

}  // namespace
}  // namespace tw::compare
