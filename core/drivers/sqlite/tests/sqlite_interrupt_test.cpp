/*
 * Checks that a query can be stopped from another thread and that the connection stays usable
 * afterwards. The tests run a recursive query that has no end of its own, so they finish only if
 * the interrupt works. They cover reads, writes inside and outside a transaction, an interrupt
 * with nothing running, and handles that outlive their driver.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sqlite_test_support.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::sqlite {
namespace {

using namespace std::chrono_literals;
using testing::exec_ok;

// The recursion has no stop condition. It is only a prefix: a SELECT or INSERT that reads from c
// must follow.
constexpr const char* kEndless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";

// Interrupts the connection every few milliseconds, like the server's watchdog, until stopped.
class Interrupter {
 public:
  explicit Interrupter(SqliteInterruptHandle handle)
      : thread_([this, handle] {
          while (!stop_.load()) {
            std::this_thread::sleep_for(5ms);
            handle.interrupt();
          }
        }) {}
  ~Interrupter() {
    // The flag must be set before the join, or the thread would loop on and the join would not
    // return.
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before thread_, so the flag is initialised before the thread starts to read it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SqliteInterrupt, SecondThreadStopsALongRecursiveQuery) {
  auto d = SqliteDriver::open_in_memory_read_only();
  ASSERT_TRUE(d);
  Result<ColumnarResultSet> r;
  {
    // The inner scope joins the interrupting thread before the follow-up query, which could
    // otherwise be stopped as well.
    Interrupter watchdog(d->interrupt_handle());
    // count(*) gives its first row only after c ends, so the row limit cannot finish this query;
    // only the interrupt can.
    r = d->execute_query_bounded(
        std::string(kEndless) + "SELECT count(*) FROM c",
        {.row_limit = 10, .byte_budget = 2097152, .force_read_only = true});
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TwError(ErrorCode::Internal, "interrupted"));
  // The next query runs normally.
  auto next = d->execute_query_bounded("SELECT 1", {.force_read_only = true});
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_EQ(next->cell(0, 0), CellValue::int64(1));
}

TEST(SqliteInterrupt, InterruptedWritesFailAndLeaveNothingBehind) {
  auto d = SqliteDriver::open_in_memory();
  ASSERT_TRUE(d);
  exec_ok(*d, "CREATE TABLE t(x)");
  {
    Interrupter watchdog(d->interrupt_handle());
    auto r =
        d->execute_query(std::string(kEndless) + "INSERT INTO t SELECT x FROM c", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), TwError(ErrorCode::InvalidArgument, "interrupted"));

    const std::vector<std::string> statements = {
        "INSERT INTO t VALUES (1)", std::string(kEndless) + "INSERT INTO t SELECT x FROM c"};
    auto n = d->execute_transaction(statements);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), TwError(ErrorCode::InvalidArgument, "statement #2 failed: interrupted"));
  }
  auto count = d->execute_query("SELECT count(*) FROM t", std::nullopt);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->cell(0, 0), CellValue::int64(0));
  // Autocommit is on again, so the failed transaction was not left open.
  EXPECT_EQ(sqlite3_get_autocommit(SqliteDriverTestAccess::db(*d)), 1);
}

TEST(SqliteInterrupt, IdleInterruptDoesNotReachTheNextQuery) {
  auto d = SqliteDriver::open_in_memory();
  ASSERT_TRUE(d);
  // With no statement running, an interrupt has no effect and is not kept for later.
  d->interrupt_handle().interrupt();
  auto r = d->execute_query("SELECT 1", std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
}

// Closing the driver while other threads keep interrupting through their handles must not
// touch a closed connection; handles used after the close do nothing.
TEST(SqliteInterrupt, CloseWhileOtherThreadsHoldTheHandle) {
  for (int round = 0; round < 20; ++round) {
    auto opened = SqliteDriver::open_in_memory();
    ASSERT_TRUE(opened);
    // Held in an optional so that reset() can close the connection at a chosen moment, while the
    // threads are still running.
    std::optional<SqliteDriver> d(std::move(*opened));
    auto handle = d->interrupt_handle();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([handle, &stop] {
        while (!stop.load()) handle.interrupt();
      });
    }
    // The threads end this query; then the connection closes while they go on interrupting.
    auto r = d->execute_query(std::string(kEndless) + "SELECT count(*) FROM c", std::nullopt);
    EXPECT_FALSE(r);
    d.reset();
    std::this_thread::sleep_for(1ms);
    stop = true;
    for (auto& t : threads) t.join();
    handle.interrupt();
  }
}

}  // namespace
}  // namespace tw::sqlite
