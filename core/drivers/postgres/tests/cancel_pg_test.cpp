// Cancelling what a connection runs: PostgresCancelToken from another thread, over plain TCP and
// TLS, and the guarantee that a cancel the server has taken never reaches a later statement.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "pg_test_support.hpp"
#include "wire/connection.hpp"

namespace tw::postgres {

struct ConnectionTestAccess {
  static wire::CancelTarget target(wire::Connection& c) { return c.cancel_target(); }
};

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
        watcher, watcher.execute_query("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid +
                                       " AND state = 'active' AND starts_with(query, '" + prefix +
                                       "')"));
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
    EXPECT_EQ(ConnectionTestAccess::target(PostgresDriverTestAccess::connection(*d))
                  .tls_factory != nullptr,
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

}  // namespace
}  // namespace tw::postgres
