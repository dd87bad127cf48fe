// Many host threads at once: one session each, one session for all, and frees and closes racing
// with viewports and queries. Run under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ffi_test_support.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::error_json;
using testing::execute;
using testing::handle_of;
using testing::take;
using testing::viewport;

constexpr int kThreads = 8;
constexpr int kRounds = 150;

// Calls body with 0 to count - 1, each on its own thread, and returns once all are joined. Callers
// may therefore capture locals by reference and read their counters right afterwards.
void run_threads(int count, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
  for (auto& t : threads) t.join();
}

// Each in-memory session is a database of its own. Thread 3 in round 4 must see a count of 5 and a
// minimum and maximum of 3; a row from another thread would change one of these.
TEST(Concurrency, EightThreadsOnEightSessions) {
  std::atomic<int> failures{0};
  run_threads(kThreads, [&](int id) {
    const std::uint64_t s = tw_sqlite_open(":memory:");
    if (s == 0 || execute(s, "CREATE TABLE t(x INTEGER)").find("error")) {
      ++failures;
      return;
    }
    for (int round = 0; round < kRounds; ++round) {
      const std::string insert = "INSERT INTO t VALUES (" + std::to_string(id) + ")";
      // Both statements go in one call, and the handle in the reply belongs to the SELECT that
      // ends it.
      const json::Value envelope =
          execute(s, (insert + "; SELECT count(*), min(x), max(x) FROM t").c_str());
      const std::uint64_t h = handle_of(envelope);
      const std::string expected = R"({"row_start":0,"rows":[[{"null":false,"text":")" +
                                   std::to_string(round + 1) + R"("},{"null":false,"text":")" +
                                   std::to_string(id) + R"("},{"null":false,"text":")" +
                                   std::to_string(id) + R"("}]],"total_rows":1})";
      if (viewport(h, 0, 1) != expected) ++failures;
      tw_cursor_free(h);
    }
    tw_session_close(s);
  });
  EXPECT_EQ(failures.load(), 0);
}

TEST(Concurrency, EightThreadsOnOneSession) {
  const std::uint64_t s = tw_sqlite_open(":memory:");
  ASSERT_EQ(execute(s, "CREATE TABLE t(thread INTEGER, round INTEGER)").find("error"), nullptr);
  std::atomic<int> failures{0};
  run_threads(kThreads, [&](int id) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string sql = "INSERT INTO t VALUES (" + std::to_string(id) + ", " +
                              std::to_string(round) + "); SELECT count(*) FROM t";
      const json::Value envelope = execute(s, sql.c_str());
      if (envelope.find("error") != nullptr) ++failures;
      tw_cursor_free(handle_of(envelope));
      // Mixes a schema listing into the inserts in every tenth round, so that a different kind of
      // call also competes for the session.
      if (round % 10 == 0) take(tw_session_list_schemas_json(s));
    }
  });
  EXPECT_EQ(failures.load(), 0);
  // Rounds stay below 1000, so thread * 1000 + round is unique: thread 7 in round 149 gives 7149.
  // Both counts must be 1200, which rules out lost inserts as well as doubled ones.
  const std::uint64_t h =
      handle_of(execute(s, "SELECT count(*), count(DISTINCT thread * 1000 + round) FROM t"));
  const std::string n = std::to_string(kThreads * kRounds);
  EXPECT_EQ(viewport(h, 0, 1), R"({"row_start":0,"rows":[[{"null":false,"text":")" + n +
                                   R"("},{"null":false,"text":")" + n + R"("}]],"total_rows":1})");
  tw_session_close(s);
}

// Workers execute and fetch on whatever sessions and results exist while one thread frees
// results and closes sessions under them. Every reply must be a success or one of the failures
// such races explain.
TEST(Concurrency, FreesAndClosesRaceWithViewportsAndQueries) {
  constexpr int kSessions = 4;
  // Guards the two vectors of handles, not the use of the handles. A handle may be closed or freed
  // between being picked and being used, and that is the race under test.
  std::mutex mutex;
  std::vector<std::uint64_t> live_sessions;
  std::vector<std::uint64_t> live_results;
  for (int i = 0; i < kSessions; ++i) live_sessions.push_back(tw_sqlite_open(":memory:"));

  // Replies are compared with these as whole texts, so any other wording counts as unexplained.
  const std::set<std::string> explained = {
      error_json("not_found", "invalid session handle"),
      error_json("not_found", "invalid result handle"),
      error_json("internal", "session closed while query was running"),
  };
  std::atomic<bool> stop{false};
  std::atomic<int> unexplained{0};
  std::atomic<int> successes{0};
  // Gives 0 when there is nothing to pick yet. The reaper skips it; a worker passes it on and gets
  // one of the explained replies.
  auto pick = [&](std::mt19937& rng, const std::vector<std::uint64_t>& from) -> std::uint64_t {
    std::lock_guard lock(mutex);
    if (from.empty()) return 0;
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };

  std::thread reaper([&] {
    std::mt19937 rng(7);
    // Until the workers have done plenty, so that the races have time to happen.
    for (int round = 0; round < 400 || successes < 1500; ++round) {
      // The freed handle stays in live_results, so workers go on asking for results that are gone.
      if (const std::uint64_t r = pick(rng, live_results)) tw_cursor_free(r);
      // Every 25th round replaces one session in turn: round 0 takes slot 0, round 25 slot 1, and
      // round 100 slot 0 again.
      if (round % 25 == 0) {
        std::uint64_t closing = 0;
        {
          std::lock_guard lock(mutex);
          closing = live_sessions[round / 25 % kSessions];
          live_sessions[round / 25 % kSessions] = tw_sqlite_open(":memory:");
        }
        // Closed after the lock is released, so workers can keep picking meanwhile. Some of them
        // may still be using the old handle.
        tw_session_close(closing);
      }
      std::this_thread::yield();
    }
    stop = true;
  });

  // One thread fewer than kThreads, since the reaper is the eighth.
  run_threads(kThreads - 1, [&](int id) {
    std::mt19937 rng(static_cast<unsigned>(id));
    while (!stop) {
      const std::uint64_t s = pick(rng, live_sessions);
      const std::string reply = take(tw_session_execute_query_json(
          s,
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 50) "
          "SELECT x, 'row ' || x FROM c",
          0));
      if (reply.starts_with(R"({"result_handle":)")) {
        // Once the handle is in the vector, the reaper or another worker may use it at once. That
        // is why the fetch below picks a handle afresh and accepts a failure.
        std::lock_guard lock(mutex);
        live_results.push_back(handle_of(testing::parse_json(reply)));
        ++successes;
      } else if (!explained.contains(reply)) {
        ++unexplained;
      }
      const std::uint64_t r = pick(rng, live_results);
      // A result has 50 rows, so a page of 20 from row 10 lies inside it, and a success has to
      // begin with row_start 10.
      const std::string page = viewport(r, 10, 20);
      if (!page.starts_with(R"({"row_start":10,"rows":[)") && !explained.contains(page)) {
        ++unexplained;
      }
    }
  });
  reaper.join();
  EXPECT_EQ(unexplained.load(), 0);
  // Without this the test could pass on nothing but explained failures.
  EXPECT_GT(successes.load(), 0);
  for (auto s : live_sessions) tw_session_close(s);
  for (auto r : live_results) tw_cursor_free(r);
}

}  // namespace
}  // namespace tw::ffi
