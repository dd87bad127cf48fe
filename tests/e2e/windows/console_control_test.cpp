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

// The server waiting for the rest of a frame, which is then answered as at the end of input
// (where the process died as Windows' default has it, the frame would get no answer), and the
// server running a query, which is interrupted and its reply written whole.
TEST_P(ConsoleControlTest, McpServerEndsCleanly) {
  const Event& event = GetParam();
  SKIP_UNLESS_SENDABLE(event);
  const auto ping = [](int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
  };
  const auto pong = [](int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})" + "\n";
  };
  const std::string query =
      std::string(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":)") +
      R"({"name":"run_read_query","arguments":{"sql":")" + kEndless + R"("}}})" + "\n";
  const std::string stopped =
      R"({"error":{"code":-32000,"message":"Internal: interrupted"},"id":2,"jsonrpc":"2.0"})"
      "\n";
  const struct {
    const char* name;
    std::string input;
    bool running;
    std::string out;
  } cases[] = {
      {"waiting for the rest of a frame", ping(1) + "\n" + ping(2), false, pong(1) + pong(2)},
      {"running a query", ping(1) + "\n" + query, true, pong(1) + stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program program({"mcp", ":memory:"}, c.input, own_group(event));
    ASSERT_TRUE(program.started());
    // Once the first frame is answered the server takes its events.
    ASSERT_TRUE(program.wait_for_output(pong(1), 20s));
    if (c.running) {
      ASSERT_TRUE(wait_until_working(program));
    }
    ASSERT_EQ(send(event, program), "");
    const auto r = program.finish();
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleControlTest,
                         ::testing::Values(kCtrlC, kCtrlBreak, kCtrlBreakThread, kClose,
                                           kShutdown),
                         event_name);

}  // namespace
