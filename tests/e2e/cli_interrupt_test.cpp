// Ctrl-C (SIGINT) and SIGTERM: a SQLite query is interrupted where it runs and the program ends
// with "interrupted" and exit code 130; the MCP server ends as at the end of its input, after
// writing the reply of the query it interrupted.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>

#include "process.hpp"

namespace {

using tw::testing::ProcessOptions;
using tw::testing::run_process;

constexpr const char* kEndless =
    "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r) SELECT count(*) FROM r";

// The signal goes 0.5 s after the start, once the program takes its signals itself (before, a
// signal would end it as any program) and, with `running`, once it has worked for 0.3 s of
// processor time since, which only the endless query does.
ProcessOptions signalled(int number, bool running, std::string stdin_text = "") {
  ProcessOptions options;
  options.env["TARNWICK_DATABASE_URL"] = std::nullopt;
  options.stdin_text = std::move(stdin_text);
  auto base = std::make_shared<long>(-1);
  options.signal = ProcessOptions::Signal{
      number, std::chrono::milliseconds(500), [running, base](pid_t pid) {
        if (!tw::testing::blocks_signal(pid, SIGINT) || !tw::testing::blocks_signal(pid, SIGTERM)) {
          return false;
        }
        if (!running) return true;
        const long ticks = tw::testing::cpu_ticks(pid);
        if (*base < 0) *base = ticks;
        return ticks - *base >= sysconf(_SC_CLK_TCK) * 3 / 10;
      }};
  return options;
}

TEST(CliInterrupt, SqliteQueryEndsWith130) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const auto r = run_process(TARNWICK_BIN, {"query", ":memory:", kEndless}, signalled(sig, true));
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_EQ(r.err, "interrupted\n");
    EXPECT_EQ(r.out, "");
    // Soon after the signal (within milliseconds in a release build; the bound leaves room for
    // sanitizers on a busy machine): the statement was interrupted where it ran, not left to the
    // watcher's last resort, which ends the process only after InterruptWatch::kGrace (3 s).
    EXPECT_LT(r.after_signal, std::chrono::seconds(2));
  }
}

TEST(CliInterrupt, McpServerEndsCleanly) {
  const std::string query =
      std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)") +
      R"({"name":"run_read_query","arguments":{"sql":")" + kEndless + R"("}}})" + "\n";
  const struct {
    const char* name;
    int sig;
    std::string input;
    std::string out;
  } cases[] = {
      {"waiting for a frame", SIGINT, "", ""},
      {"waiting for a frame", SIGTERM, "", ""},
      // The running query is interrupted and its reply written whole before the end.
      {"running a query", SIGINT, query,
       R"({"error":{"code":-32000,"message":"Internal: interrupted"},"id":1,"jsonrpc":"2.0"})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.sig));
    const auto r =
        run_process(TARNWICK_BIN, {"mcp", ":memory:"}, signalled(c.sig, !c.input.empty(), c.input));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
