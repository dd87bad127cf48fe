// Scripts applied to the PostgreSQL test server, in a schema of this test's own: the plan made
// after applying one is empty and the foreign keys came through.

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "roundtrip.hpp"
#include "test_env.hpp"
#include "tw/net/runtime.hpp"
#include "tw/pg/driver.hpp"

namespace tw::compare {
namespace {

using tw::test::TestEnv;

// The one place that connects to the test server.
Result<pg::PostgresDriver> connect_admin() {
  const auto& env = TestEnv::get();
  auto runtime = net::shared_runtime();
  if (!runtime) return std::unexpected(runtime.error());
  std::optional<SecretBuffer> password;
  password.emplace(env["PG_ADMIN_PASSWORD"]);
  return net::block_on(
      **runtime, pg::PostgresDriver::connect_tcp_with_tls(
                     env["PG_HOST"], static_cast<std::uint16_t>(std::stoi(env["PG_PLAIN_PORT"])),
                     env["PG_ADMIN_USER"], std::move(password), env["PG_DATABASE"],
                     TlsMode::Disable, std::nullopt));
}

class PostgresEngine final : public test::Engine {
 public:
  explicit PostgresEngine(pg::PostgresDriver driver) : driver_(std::move(driver)) {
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
  pg::PostgresDriver driver_;
  std::string schema_;
};

TEST(RoundTripPostgres, EveryPairConverges) {
  TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER",
                      "PG_ADMIN_PASSWORD");
  auto driver = connect_admin();
  ASSERT_TRUE(driver) << driver.error().message;
  PostgresEngine engine(std::move(*driver));
  for (const auto& pair : test::round_trip_pairs()) {
    SCOPED_TRACE(pair.name);
    test::round_trip(engine, pair, test::Outcome::Converges);
  }
}

}  // namespace
}  // namespace tw::compare
