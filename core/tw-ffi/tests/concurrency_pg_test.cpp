// Many host threads driving PostgreSQL sessions at once, all blocking on the one shared runtime:
// one session each, and one session for all. Run under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ffi_test_support.hpp"
#include "test_env.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::execute;
using testing::handle_of;
using testing::take;
using testing::viewport;
using tw::testing::TestEnv;

// With 40 rounds on each of 8 threads, the shared-session test has to end up with 320 rows.
constexpr int kThreads = 8;
constexpr int kRounds = 40;

class PostgresConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_ADMIN_USER", "PG_ADMIN_PASSWORD",
                        "PG_DATABASE");
  }
};

// Thread and round are part of every selected row, so a reply that reached the wrong thread or
// belongs to an earlier round differs from the expected page and is counted.
TEST_F(PostgresConcurrencyTest, EightThreadsOnEightSessions) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    // id is captured by copy, because the loop goes on changing it while the threads run.
    threads.emplace_back([&, id] {
      const std::uint64_t s = testing::open_postgres_admin();
      if (s == 0) {
        // Workers count failures in an atomic, and the main thread asserts on the total after all
        // of them have been joined.
        ++failures;
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        const std::string sql = "SELECT " + std::to_string(id) + " AS id, " +
                                std::to_string(round) + " AS round, 'x' || generate_series(1, 3)";
        const json::Value envelope = execute(s, sql.c_str());
        // Asks for one row starting at index 2. generate_series yields x1, x2 and x3, so the page
        // holds x3 while total_rows stays 3.
        const std::string page = viewport(handle_of(envelope), 2, 1);
        const std::string expected = R"({"row_start":2,"rows":[[{"null":false,"text":")" +
                                     std::to_string(id) + R"("},{"null":false,"text":")" +
                                     std::to_string(round) +
                                     R"("},{"null":false,"text":"x3"}]],"total_rows":3})";
        if (page != expected) ++failures;
        tw_cursor_free(handle_of(envelope));
      }
      take(tw_session_list_schemas_json(s));
      tw_session_close(s);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(PostgresConcurrencyTest, EightThreadsOnOneSession) {
  const std::uint64_t s = testing::open_postgres_admin();
  ASSERT_NE(s, 0u);
  // A temporary table is visible only to the connection that made it, so the inserts work only if
  // all threads really go through this one session. It goes away with the session and leaves
  // nothing in the database.
  ASSERT_EQ(execute(s, "CREATE TEMP TABLE hits(thread int, round int)").find("error"), nullptr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    threads.emplace_back([&, id] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string sql =
            "INSERT INTO hits VALUES (" + std::to_string(id) + ", " + std::to_string(round) + ")";
        const json::Value envelope = execute(s, sql.c_str());
        if (envelope.find("error") != nullptr) ++failures;
        tw_cursor_free(handle_of(envelope));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string n = std::to_string(kThreads * kRounds);
  // Counts distinct pairs of thread and round, so 320 means that the insert of every round of
  // every thread arrived.
  EXPECT_EQ(
      viewport(handle_of(execute(s, "SELECT count(DISTINCT (thread, round)) FROM hits")), 0, 1),
      R"({"row_start":0,"rows":[[{"null":false,"text":")" + n + R"("}]],"total_rows":1})");
  tw_session_close(s);
}

}  // namespace
}  // namespace tw::ffi
