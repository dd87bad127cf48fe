// Ctrl-C (SIGINT) and SIGTERM during a PostgreSQL query: the server is asked to cancel the
// statement, its error is printed, the program exits 130, and nothing of the statement stays.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "process.hpp"
#include "test_env.hpp"

namespace {

using tw::testing::ProcessOptions;
using tw::testing::run_process;

class CliInterruptPgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER",
                        "PG_ADMIN_PASSWORD");
  }
  std::string url() const {
    const auto& env = tw::testing::TestEnv::get();
    return "postgres://" + env["PG_ADMIN_USER"] + ":" + env["PG_ADMIN_PASSWORD"] + "@" +
           env["PG_HOST"] + ":" + env["PG_PLAIN_PORT"] + "/" + env["PG_DATABASE"] +
           "?sslmode=disable";
  }
  // With `sig`, the signal goes 0.5 s after the start, once the statement runs on the server.
  tw::testing::ProcessResult run(const std::string& sql, std::optional<int> sig = {}) const {
    ProcessOptions options;
    options.env["TARNWICK_DATABASE_URL"] = std::nullopt;
    options.env["PGPASSWORD"] = std::nullopt;
    if (sig) {
      const std::string active =
          "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = '" + sql + "'";
      options.signal =
          ProcessOptions::Signal{*sig, std::chrono::milliseconds(500),
                                 [this, active](pid_t) { return run(active).out == "count\n1\n"; }};
    }
    return run_process(TARNWICK_BIN, {"query", url(), sql, "--format", "csv"}, options);
  }
};

TEST_F(CliInterruptPgTest, InterruptedUpdateLeavesTheRowsUnchanged) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    auto setup =
        run("DROP TABLE IF EXISTS tw_interrupt; CREATE TABLE tw_interrupt(v int); "
            "INSERT INTO tw_interrupt VALUES (1), (2)");
    ASSERT_EQ(setup.exit_code, 0) << setup.err;

    const auto r = run("UPDATE tw_interrupt SET v = v + 10 WHERE pg_sleep(2) IS NOT NULL", sig);
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_EQ(r.err,
              "query error: InvalidArgument: postgres execute failed: ERROR: canceling statement "
              "due to user request\n");
    EXPECT_EQ(r.out, "");

    // Longer than the statement would have run: had it gone on, it would have committed.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const auto rows = run("SELECT v FROM tw_interrupt ORDER BY v");
    EXPECT_EQ(rows.exit_code, 0) << rows.err;
    EXPECT_EQ(rows.out, "v\n1\n2\n");
  }
  EXPECT_EQ(run("DROP TABLE tw_interrupt").exit_code, 0);
}

}  // namespace
