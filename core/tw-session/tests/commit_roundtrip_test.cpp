// Commit plans and browse SQL run on an in-memory SQLite database.

#include <gtest/gtest.h>

#include "roundtrip_support.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::session {
namespace {

// Each test gets a fresh fixture and so its own in-memory database, which is why no clean-up step
// is needed. engine_.schema is left at its default, unlike in the PostgreSQL fixture.
class SqliteRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = sqlite::SqliteDriver::open_in_memory();
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    driver_.emplace(std::move(*d));
    // Both functions capture this and reach the driver through driver_, so they work only after
    // the emplace above.
    engine_.transaction = [this](std::vector<std::string> statements) {
      return driver_->execute_transaction(statements);
    };
    engine_.query = [this](std::string sql) { return driver_->execute_query(sql, std::nullopt); };
    engine_.dialect = sql::SqlDialect::Sqlite;
    engine_.column_types = "id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, note TEXT";
  }

  std::optional<sqlite::SqliteDriver> driver_;
  testing::Engine engine_;
};

TEST_F(SqliteRoundTrip, CommitPlanAppliesAndRollsBack) {
  testing::commit_round_trip(engine_);
}

TEST_F(SqliteRoundTrip, BrowseSqlSelectsTheExpectedRows) {
  testing::browse_round_trip(engine_);
}

}  // namespace
}  // namespace tw::session
