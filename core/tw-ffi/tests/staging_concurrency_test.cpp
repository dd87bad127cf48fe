// Staging, preview and commit from many host threads: one session each, one session for all,
// commits racing each other and racing a close. Run under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ffi_test_support.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::execute;
using testing::execute_handle;
using testing::parse_json;
using testing::take;
using testing::viewport;

constexpr int kThreads = 8;
// Threads and rounds stage ids from index * 1000, so with kRows up to 1000 their ranges stay
// apart: thread 3 takes 3000 to 3039.
constexpr int kRows = 40;

// Passes 0 to count - 1 to the threads and joins them all before returning. Callers depend on
// that: their lambdas capture locals by reference, and the totals are read right after the call.
void run_threads(int count, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
  for (auto& t : threads) t.join();
}

// The count comes back as text in a one-row result, so total_rows stays 1 whatever n is: n = 41
// gives the text "41" and total_rows 1.
std::string count_reply(std::uint64_t n) {
  return R"({"row_start":0,"rows":[[{"null":false,"text":")" + std::to_string(n) +
         R"("}]],"total_rows":1})";
}

std::uint64_t pending(const std::string& snapshot) {
  return parse_json(snapshot).find("pending_count")->as_number().u64();
}

// A reply without the field counts as zero statements, which lets a commit that was refused be
// added up like one that found nothing to write.
std::uint64_t committed_statements(const std::string& reply) {
  const json::Value parsed = parse_json(reply);
  const json::Value* n = parsed.find("committed_statements");
  return n == nullptr ? 0 : n->as_number().u64();
}

// Stages kRows inserts into `table` of ids from `first`, with an undo and a redo after each
// when asked (steps of one table must come from one thread to have a known outcome).
void stage_rows(std::uint64_t s, const std::string& table, int first, bool undo_redo = true) {
  for (int i = 0; i < kRows; ++i) {
    const std::string id = std::to_string(first + i);
    take(tw_session_stage_insert_table_json(s, "", table.c_str(), ("r" + id).c_str(),
                                            (R"({"id":")" + id + R"("})").c_str()));
    if (undo_redo) {
      take(tw_session_undo_table_json(s, "", table.c_str()));
      take(tw_session_redo_table_json(s, "", table.c_str()));
    }
  }
}

// The 40 inserts and the one edit make 41 pending changes and 41 statements. The table also ends
// at 41 rows, because the edit changes row -1, which was there before, and adds none.
TEST(StagingConcurrency, EightThreadsOnEightSessions) {
  std::atomic<int> failures{0};
  run_threads(kThreads, [&](int id) {
    const std::uint64_t s = tw_sqlite_open(":memory:");
    // The edited row exists before the commit: a keyed edit of a missing row fails it.
    execute(s, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (-1, 'a')");
    stage_rows(s, "t", id * 1000);
    // Key -1 lies outside the staged ids, which start at 0, so the edit and the inserts never meet
    // on one row.
    take(tw_session_stage_edit_pk_json(s, "", "t", R"([["id","-1"]])", "v", "a", 0, "b", 0));
    if (pending(take(tw_session_staged_snapshot_table_json(s, "", "t"))) != kRows + 1) ++failures;
    take(tw_session_preview_sql_json(s, "", "t", "guarded"));
    if (committed_statements(take(tw_session_commit_staged_json(s, "", "t"))) != kRows + 1) {
      ++failures;
    }
    if (viewport(execute_handle(s, "SELECT count(*) FROM t"), 0, 1) != count_reply(kRows + 1)) {
      ++failures;
    }
    tw_session_close(s);
  });
  EXPECT_EQ(failures.load(), 0);
}

TEST(StagingConcurrency, EightThreadsOnOneSessionThenCommitsRacingEachOther) {
  const std::uint64_t s = tw_sqlite_open(":memory:");
  execute(s, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  std::atomic<int> failures{0};
  run_threads(kThreads, [&](int id) {
    // Tables t0 to t7 are never created in the database. Their ledgers can be staged, undone and
    // read all the same, and are discarded instead of committed.
    const std::string own = "t" + std::to_string(id);
    stage_rows(s, own, 0);
    // No undo here: on the shared ledger it could take back a step that another thread had just
    // staged.
    stage_rows(s, "t", id * 1000, false);
    // What these two calls return depends on how far the other threads have come, so the replies
    // are dropped; the calls are here to overlap with the staging.
    take(tw_session_staged_snapshot_json(s));
    take(tw_session_preview_sql_json(s, "", "t", "off"));
    if (pending(take(tw_session_staged_snapshot_table_json(s, "", own.c_str()))) != kRows) {
      ++failures;
    }
    tw_session_discard_staged_table(s, "", own.c_str());
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(pending(take(tw_session_staged_snapshot_table_json(s, "", "t"))), kThreads * kRows);

  // Every thread commits the one ledger: one of them writes it, the others find it empty.
  std::atomic<std::uint64_t> statements{0};
  std::atomic<int> writers{0};
  run_threads(kThreads, [&](int) {
    const std::uint64_t n = committed_statements(take(tw_session_commit_staged_json(s, "", "t")));
    statements += n;
    if (n > 0) ++writers;
  });
  EXPECT_EQ(writers.load(), 1);
  // One writer and a sum of 320 together rule out a ledger split between two commits as well as
  // one written twice.
  EXPECT_EQ(statements.load(), static_cast<std::uint64_t>(kThreads * kRows));
  EXPECT_EQ(viewport(execute_handle(s, "SELECT count(*) FROM t"), 0, 1),
            count_reply(kThreads * kRows));
  tw_session_close(s);
}

TEST(StagingConcurrency, ACommitRacingACloseWritesOnceOrNotAtAll) {
  std::random_device rd;
  // The database is a file because a second session must see the committed rows after the first is
  // closed; an in-memory one would be private to its session.
  const auto path =
      std::filesystem::temp_directory_path() / ("tw-ffi-race-" + std::to_string(rd()) + ".db");
  const std::uint64_t reader = tw_sqlite_open(path.string().c_str());
  execute(reader, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  std::uint64_t written = 0;
  for (int round = 0; round < 30; ++round) {
    const std::uint64_t s = tw_sqlite_open(path.string().c_str());
    // Rows of earlier rounds stay in the table, so every round needs fresh ids or its inserts
    // would break the primary key.
    stage_rows(s, "t", round * 1000);
    std::string reply;
    std::thread committer([&] { reply = take(tw_session_commit_staged_json(s, "", "t")); });
    std::thread closer([&] { tw_session_close(s); });
    committer.join();
    closer.join();
    const std::uint64_t n = committed_statements(reply);
    // When the close wins, the commit must fail on the handle itself. An empty success or an SQL
    // error would also give n == 0, and the comparison of the whole reply tells them apart.
    if (n == 0) {
      EXPECT_EQ(reply, testing::error_json("not_found", "invalid session handle"));
    } else {
      EXPECT_EQ(n, static_cast<std::uint64_t>(kRows));
    }
    written += n;
    // Checked in every round against the running sum: after two commits that won and one that
    // lost, the reader must count 80. Rows written by a commit that reported failure would show
    // here.
    EXPECT_EQ(viewport(execute_handle(reader, "SELECT count(*) FROM t"), 0, 1),
              count_reply(written));
  }
  tw_session_close(reader);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tw::ffi
