// Scripts applied to a SQLite database file: the plan made after applying one is empty.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

#include "roundtrip.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::compare {
namespace {

// Runs every round-trip pair against one SQLite database file in the temporary directory. The
// constructor only picks a random file name; the database is opened by reset(), which must succeed
// before run() or tables() dereference driver_. Each reset() deletes the file and opens it anew,
// so nothing created earlier survives it.
class SqliteEngine final : public testing::Engine {
 public:
  SqliteEngine() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("tw_compare_rt_" + std::to_string(rd()) + std::to_string(rd()) + ".db");
  }
  ~SqliteEngine() override {
    // Members are destroyed only after this body, so the connection is closed by hand first;
    // Windows refuses to delete an open file.
    driver_.reset();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }

  sql::SqlDialect dialect() const override { return sql::SqlDialect::Sqlite; }
  std::string prefix() const override { return {}; }

  Result<void> reset() override {
    driver_.reset();
    std::error_code ec;
    // A missing file, as on the first call, is no error here, and ec keeps other failures from
    // throwing.
    std::filesystem::remove(path_, ec);
    auto d = sqlite::SqliteDriver::open_file(path_.string());
    if (!d) return std::unexpected(d.error());
    driver_.emplace(std::move(*d));
    return {};
  }

  Result<void> run(const std::vector<std::string>& statements) override {
    auto done = driver_->execute_transaction(statements);
    if (!done) return std::unexpected(done.error());
    return {};
  }

  Result<std::vector<TableInfo>> tables() override {
    auto schema = driver_->introspect_schema();
    if (!schema) return std::unexpected(schema.error());
    return std::move(schema->tables);
  }

 private:
  std::filesystem::path path_;
  std::optional<sqlite::SqliteDriver> driver_;
};

TEST(RoundTripSqlite, EveryPairConvergesOrWarns) {
  SqliteEngine engine;
  for (const auto& pair : testing::round_trip_pairs()) {
    SCOPED_TRACE(pair.name);
    testing::round_trip(engine, pair, pair.sqlite);
  }
}

}  // namespace
}  // namespace tw::compare
