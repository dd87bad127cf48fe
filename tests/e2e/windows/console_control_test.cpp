// Ctrl-C, Ctrl-Break, closing the console and shutting down on Windows: a SQLite query is
// interrupted where it runs and the program ends with "interrupted" and exit code 130; the MCP
// server ends as at the end of its input, after writing the reply of the query it interrupted.
// How the events are sent, and what Wine cannot send: console_events.hpp.
#include "console_events.hpp"

namespace {

using namespace tw::testing;

class ConsoleControlTest : public ::testing::TestWithParam<Event> {
 protected:
  void SetUp() override { use_own_console(); }
};

TEST_P(ConsoleControlTest, SqliteQueryEndsWith130) {
  const Event& event = GetParam();
  SKIP_UNLESS_SENDABLE(event);
  Program program({"query", ":memory:", kEndless}, "", own_group(event));
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(wait_until_working(program));
  ASSERT_EQ(send(event, program), "");
  const auto r = program.finish();
  EXPECT_EQ(r.exit_code, 130u);
  EXPECT_EQ(r.err, "interrupted\n");
  EXPECT_EQ(r.out, "");
  // Soon after the event: the statement was interrupted where it ran, not left to the watcher's
  // last resort, which ends the process only after 3 s.
  EXPECT_LT(r.after_event, 2s);
}

// The server waiting for the next frame (once it has answered one) and running a query.
TEST_P(ConsoleControlTest, McpServerEndsCleanly) {
  const Event& event = GetParam();
  SKIP_UNLESS_SENDABLE(event);
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n";
  const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                           "\n";
  const std::string query =
      std::string(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":)") +
      R"({"name":"run_read_query","arguments":{"sql":")" + kEndless + R"("}}})" + "\n";
  const std::string stopped =
      R"({"error":{"code":-32000,"message":"Internal: interrupted"},"id":2,"jsonrpc":"2.0"})"
      "\n";
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "running a query" : "waiting for a frame");
    Program program({"mcp", ":memory:"}, running ? ping + query : ping, own_group(event));
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.wait_for_output(pong, 20s));
    if (running) {
      ASSERT_TRUE(wait_until_working(program));
    }
    ASSERT_EQ(send(event, program), "");
    const auto r = program.finish();
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, running ? pong + stopped : pong);
    EXPECT_EQ(r.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleControlTest,
                         ::testing::Values(kCtrlC, kCtrlBreak, kCtrlBreakThread, kClose,
                                           kShutdown),
                         event_name);

}  // namespace
