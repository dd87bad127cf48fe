// Ctrl-C, Ctrl-Break and closing the console on Windows during a PostgreSQL query: the server is
// asked to cancel the statement, its error is printed, the program exits 130, and nothing of the
// statement stays. How the events are sent, and what Wine cannot send: console_events.hpp.
#include "console_events.hpp"

namespace {

using namespace tw::testing;

class ConsoleControlPgTest : public ::testing::TestWithParam<Event> {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER",
                        "PG_ADMIN_PASSWORD");
    use_own_console();
  }
  static std::string url() {
    const auto& env = TestEnv::get();
    return "postgres://" + env["PG_ADMIN_USER"] + ":" + env["PG_ADMIN_PASSWORD"] + "@" +
           env["PG_HOST"] + ":" + env["PG_PLAIN_PORT"] + "/" + env["PG_DATABASE"] +
           "?sslmode=disable";
  }
  static ProgramResult run(const std::string& sql) {
    return Program({"query", url(), sql, "--format", "csv"}).finish();
  }
};

TEST_P(ConsoleControlPgTest, InterruptedUpdateLeavesTheRowsUnchanged) {
  const Event& event = GetParam();
  SKIP_UNLESS_SENDABLE(event);
  const auto setup = run(
      "DROP TABLE IF EXISTS tw_console_control; CREATE TABLE tw_console_control(v int); "
      "INSERT INTO tw_console_control VALUES (1), (2)");
  ASSERT_EQ(setup.exit_code, 0u) << setup.err;

  const std::string sql = "UPDATE tw_console_control SET v = v + 10 WHERE pg_sleep(2) IS NOT NULL";
  Program program({"query", url(), sql, "--format", "csv"}, "", own_group(event));
  ASSERT_TRUE(program.started());
  // Once the statement runs on the server.
  const std::string active =
      "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = '" + sql + "'";
  ASSERT_TRUE(wait_until([&] { return run(active).out == "count\n1\n"; }));
  ASSERT_EQ(send(event, program), "");
  const auto r = program.finish();
  EXPECT_EQ(r.exit_code, 130u);
  EXPECT_EQ(r.err,
            "query error: InvalidArgument: postgres execute failed: ERROR: canceling statement due "
            "to user request\n");
  EXPECT_EQ(r.out, "");

  // Longer than the statement would have run: had it gone on, it would have committed.
  std::this_thread::sleep_for(4s);
  const auto rows = run("SELECT v FROM tw_console_control ORDER BY v");
  EXPECT_EQ(rows.exit_code, 0u) << rows.err;
  EXPECT_EQ(rows.out, "v\n1\n2\n");
  EXPECT_EQ(run("DROP TABLE tw_console_control").exit_code, 0u);
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleControlPgTest,
                         ::testing::Values(kCtrlC, kCtrlBreak, kClose), event_name);

}  // namespace
