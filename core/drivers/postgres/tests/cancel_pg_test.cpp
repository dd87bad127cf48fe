// Cancelling what a connection runs: PostgresCancelToken from another thread, over plain TCP and
// TLS, and the guarantee that a cancel the server has taken never reaches a later statement; a
// capped read that runs unbounded (so with parallel workers) and is cancelled once it has its rows.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>

#include "pg_test_support.hpp"
#include "wire/connection.hpp"

namespace tw::postgres {

namespace wire {
struct ConnectionTestAccess {
  static wire::CancelTarget target(wire::Connection& c) { return c.cancel_target(); }
  static void delay_cancels(wire::Connection& c, std::chrono::milliseconds d) {
    c.cancel_delay_ = d;
  }
};
}  // namespace wire

namespace {

using tw::testing::TestEnv;

struct Link {
  const char* port_key;
  TlsMode mode;
};

Result<PostgresDriver> open(const Link& link) {
  const auto& env = TestEnv::get();
  const bool tls = link.mode != TlsMode::Disable;
  return net::block_on(PostgresDriver::connect_tcp_with_tls(
      {.host = env["PG_HOST"],
       .port = testing::port_of(link.port_key),
       .user = env["PG_ADMIN_USER"],
       .password = testing::secret(env["PG_ADMIN_PASSWORD"]),
       .database = env["PG_DATABASE"],
       .tls_mode = link.mode,
       .ca_file = tls ? std::optional<std::string>(env["TLS_CA_FILE"]) : std::nullopt}));
}

std::string text_of(const ColumnarResultSet& rs, std::uint64_t row, std::uint64_t col) {
  auto c = rs.cell(row, col);
  return c ? c->display_text() : "<none>";
}

std::string backend_pid(PostgresDriver& d) {
  auto r = net::block_on(d, d.execute_query("SELECT pg_backend_pid()"));
  return r && r->row_count == 1 ? text_of(*r, 0, 0) : std::string();
}

// Waits until the backend `pid` runs a statement that starts with `prefix`.
bool wait_until_active(PostgresDriver& watcher, const std::string& pid, const std::string& prefix) {
  for (int i = 0; i < 1000; ++i) {
    auto r = net::block_on(
        watcher,
        watcher.execute_query("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid +
                              " AND state = 'active' AND starts_with(query, '" + prefix + "')"));
    if (r && r->row_count == 1 && text_of(*r, 0, 0) == "1") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class CancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_TLS_PORT", "PG_DATABASE", "PG_ADMIN_USER",
                        "PG_ADMIN_PASSWORD", "TLS_CA_FILE");
  }
};

TEST_F(CancelTest, TokenStopsTheRunningStatementFromAnotherThread) {
  const struct {
    Link link;
    bool tls;
  } cases[] = {
      {{"PG_PLAIN_PORT", TlsMode::Disable}, false},
      {{"PG_TLS_PORT", TlsMode::VerifyFull}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.port_key);
    auto d = open(c.link);
    auto watcher = open(c.link);
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    ASSERT_TRUE(watcher.has_value()) << watcher.error().to_string();
    // Over TLS the request goes over TLS too.
    EXPECT_EQ(
        wire::ConnectionTestAccess::target(PostgresDriverTestAccess::connection(*d)).tls_factory !=
            nullptr,
        c.tls);
    const std::string pid = backend_pid(*d);
    const PostgresCancelToken token = d->cancel_token();

    std::optional<Result<ColumnarResultSet>> outcome;
    std::thread running(
        [&] { outcome.emplace(net::block_on(*d, d->execute_query("SELECT pg_sleep(60)"))); });
    const bool active = wait_until_active(*watcher, pid, "SELECT pg_sleep(60)");
    const bool taken = token.cancel();
    running.join();
    ASSERT_TRUE(active);
    EXPECT_TRUE(taken);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(outcome->error().message,
              "postgres row stream failed: ERROR: canceling statement due to user request");

    // The connection goes on.
    auto next = net::block_on(*d, d->execute_query("SELECT 7"));
    ASSERT_TRUE(next.has_value()) << next.error().to_string();
    EXPECT_EQ(text_of(*next, 0, 0), "7");
  }
}

TEST_F(CancelTest, TakenCancelNeverReachesALaterStatement) {
  auto d = open({"PG_PLAIN_PORT", TlsMode::Disable});
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  const PostgresCancelToken token = d->cancel_token();
  // The server takes each cancel while the connection is idle; a signal that reached the
  // backend later would fail the sleep.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(token.cancel());
    auto r = net::block_on(*d, d->execute_query("SELECT pg_sleep(0.05)"));
    ASSERT_TRUE(r.has_value()) << "round " << i << ": " << r.error().to_string();
  }
}

TEST_F(CancelTest, TokenWithoutItsDriver) {
  EXPECT_FALSE(PostgresCancelToken().cancel());
  std::optional<PostgresCancelToken> token;
  {
    auto d = open({"PG_PLAIN_PORT", TlsMode::Disable});
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    token = d->cancel_token();
  }
  // The server still takes the request; it matches no running backend and does nothing.
  EXPECT_TRUE(token->cancel());
}

void must(PostgresDriver& d, std::initializer_list<std::string> statements) {
  for (const auto& s : statements) {
    auto r = net::block_on(d, d.execute_query(s));
    ASSERT_TRUE(r.has_value()) << s << ": " << r.error().to_string();
  }
}

TEST_F(CancelTest, CappedPlainReadMayRunWithParallelWorkers) {
  auto d = open({"PG_PLAIN_PORT", TlsMode::Disable});
  auto watcher = open({"PG_PLAIN_PORT", TlsMode::Disable});
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  ASSERT_TRUE(watcher.has_value()) << watcher.error().to_string();
  must(*d, {"DROP TABLE IF EXISTS tw_cancel_par",
            "CREATE TABLE tw_cancel_par AS SELECT g AS x FROM generate_series(1, 100000) g",
            "ANALYZE tw_cancel_par", "SET parallel_setup_cost = 0", "SET parallel_tuple_cost = 0",
            "SET min_parallel_table_scan_size = 0", "SET max_parallel_workers_per_gather = 2"});
  const std::string pid = backend_pid(*d);
  const std::string sql =
      "SELECT count(*) FROM tw_cancel_par WHERE md5(repeat(x::text, 400)) LIKE '%zz%'";
  // Inside a transaction block the server is asked for one row beyond the cap, as ever: no
  // workers. Outside, the read runs unbounded and the server may use them.
  for (const bool in_block : {true, false}) {
    SCOPED_TRACE(in_block ? "in a transaction block" : "outside");
    if (in_block) must(*d, {"BEGIN"});
    std::atomic<bool> done{false};
    std::optional<Result<ColumnarResultSet>> outcome;
    std::thread running([&] {
      outcome.emplace(net::block_on(*d, d->execute_query(sql, 1000)));
      done = true;
    });
    bool workers = false;
    while (!done && !workers) {
      auto r = net::block_on(*watcher,
                             watcher->execute_query("SELECT count(*) FROM pg_stat_activity WHERE "
                                                    "backend_type = 'parallel worker' AND "
                                                    "leader_pid = " +
                                                    pid));
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      workers = text_of(*r, 0, 0) != "0";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    running.join();
    ASSERT_TRUE(outcome.has_value() && outcome->has_value());
    EXPECT_EQ((*outcome)->row_count, 1u);
    EXPECT_FALSE((*outcome)->truncated);
    EXPECT_EQ(workers, !in_block);
    if (in_block) must(*d, {"COMMIT"});
  }
  must(*d, {"DROP TABLE tw_cancel_par"});
}

TEST_F(CancelTest, CappedReadEndsEarlyAndTheNextStatementRunsUntouched) {
  // 400,000,000 rows: read to the end, the test would not finish.
  const std::string big = "SELECT a FROM generate_series(1, 20000) a, generate_series(1, 20000) b";
  const struct {
    const char* name;
    std::string sql;
    bool in_block;
    std::chrono::milliseconds delay;
  } cases[] = {
      {"stopped by the cancel", big, false, std::chrono::milliseconds(0)},
      {"in a transaction block, which goes on", big, true, std::chrono::milliseconds(0)},
      // The statement has ended before the cancel is sent: the cancel must not reach the sleep.
      {"finished before a late cancel", "SELECT g FROM generate_series(1, 4) g", false,
       std::chrono::milliseconds(300)},
      {"stopped by a late cancel", big, false, std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = open({"PG_PLAIN_PORT", TlsMode::Disable});
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    wire::ConnectionTestAccess::delay_cancels(PostgresDriverTestAccess::connection(*d), c.delay);
    if (c.in_block) must(*d, {"BEGIN"});
    for (int round = 0; round < 3; ++round) {
      auto rs = net::block_on(*d, d->execute_query(c.sql, 3));
      ASSERT_TRUE(rs.has_value()) << rs.error().to_string();
      EXPECT_EQ(rs->row_count, 3u);
      EXPECT_TRUE(rs->truncated);
      auto next = net::block_on(*d, d->execute_query("SELECT 5 FROM pg_sleep(0.4)"));
      ASSERT_TRUE(next.has_value()) << "round " << round << ": " << next.error().to_string();
      EXPECT_EQ(text_of(*next, 0, 0), "5");
    }
    if (c.in_block) must(*d, {"COMMIT"});
    EXPECT_EQ(PostgresDriverTestAccess::connection(*d).transaction_status(),
              wire::TransactionStatus::Idle);
  }
}

TEST_F(CancelTest, DroppedDriverStillStopsItsCappedRead) {
  auto watcher = open({"PG_PLAIN_PORT", TlsMode::Disable});
  ASSERT_TRUE(watcher.has_value()) << watcher.error().to_string();
  std::string pid;
  {
    auto d = open({"PG_PLAIN_PORT", TlsMode::Disable});
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    pid = backend_pid(*d);
    wire::ConnectionTestAccess::delay_cancels(PostgresDriverTestAccess::connection(*d),
                                              std::chrono::milliseconds(200));
    // Ten wide rows at once (wide enough that the server's output buffer sends them on), then
    // nothing for the better part of a minute: a backend that sends nothing does not notice
    // that its client has gone.
    auto rs = net::block_on(
        *d, d->execute_query("SELECT repeat('x', 10000) FROM (SELECT generate_series(1, "
                             "2000000000) AS g) s WHERE g <= 10 OR g = 2000000000",
                             3));
    ASSERT_TRUE(rs.has_value()) << rs.error().to_string();
    EXPECT_EQ(rs->row_count, 3u);
    EXPECT_TRUE(rs->truncated);
  }  // dropped while its cancel is still held back
  // The cancel goes on without the driver: the statement stops, the backend reads the goodbye
  // and ends.
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; ++i) {
    auto r = net::block_on(
        *watcher,
        watcher->execute_query("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid));
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    gone = text_of(*r, 0, 0) == "0";
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace tw::postgres
