/*
 * Opens PostgreSQL connections and manages the life of the driver object that owns one.
 * connect_tcp_with_tls turns the options into a wire configuration, connects, and builds the
 * driver only after the server has answered a version query. The connection has a single owner, so
 * a moved-from driver holds none, and its state queries then answer false or closed. Closing runs
 * as a detached coroutine, while a cancel request runs on an event loop of its own.
 */
#include "tw/postgres/driver.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "classify.hpp"
#include "tls_connector.hpp"
#include "try_get_col.hpp"
#include "wire/connection.hpp"

namespace tw::postgres {
namespace {

constexpr std::string_view kConnectContext = "postgres connect failed";
constexpr std::string_view kTlsConnectContext = "postgres TLS connect failed";
constexpr std::string_view kVersionContext = "SHOW server_version failed";

// Taking the pointer by value keeps the connection alive in the coroutine frame until close() has
// finished, after the driver itself is gone.
asio::awaitable<void> close_connection(std::unique_ptr<wire::Connection> conn) {
  co_await conn->close();
}

}  // namespace

PostgresDriver::PostgresDriver(std::unique_ptr<wire::Connection> conn, std::string server_version,
                               std::string database)
    : conn_(std::move(conn)),
      server_version_(std::move(server_version)),
      database_(std::move(database)) {}

PostgresDriver::PostgresDriver(PostgresDriver&&) noexcept = default;

PostgresDriver& PostgresDriver::operator=(PostgresDriver&& other) noexcept {
  if (this != &other) {
    // The old connection moves into a temporary whose destructor closes it at the end of this
    // block; assigning over conn_ directly would skip that goodbye. Without the self-assignment
    // test, the driver would close its own connection.
    PostgresDriver dropped(std::move(*this));
    conn_ = std::move(other.conn_);
    server_version_ = std::move(other.server_version_);
    database_ = std::move(other.database_);
  }
  return *this;
}

PostgresDriver::~PostgresDriver() {
  if (!conn_) return;
  if (conn_->is_closed()) return;
  // Say goodbye on the connection's own executor; nobody waits for it.
  auto ex = conn_->executor();
  // The executor is fetched beforehand because conn_ is moved from in this same call, and the
  // order in which arguments are evaluated is unspecified.
  asio::co_spawn(ex, close_connection(std::move(conn_)), asio::detached);
}

bool PostgresDriver::standard_conforming_strings() const {
  return conn_ && conn_->standard_conforming_strings();
}

bool PostgresDriver::client_encoding_utf8() const {
  return conn_ && conn_->client_encoding_utf8();
}

bool PostgresDriver::client_encoding_ascii_safe() const {
  return conn_ && conn_->client_encoding_ascii_safe();
}

// Needs a driver that still holds its connection; unlike the queries above, it has no answer for a
// moved-from one.
asio::any_io_executor PostgresDriver::executor() const {
  return conn_->executor();
}

bool PostgresDriver::is_closed() const {
  return !conn_ || conn_->is_closed();
}

PostgresCancelToken PostgresDriver::cancel_token() const {
  PostgresCancelToken token;
  // The token shares ownership of its own target object, so it stays usable after the driver has
  // moved or gone.
  if (conn_) token.target_ = std::make_shared<const wire::CancelTarget>(conn_->cancel_target());
  return token;
}

// Blocks the calling thread until the request is done, and needs no help from the connection's
// executor. True means that the request was delivered, not that a statement was stopped.
bool PostgresCancelToken::cancel() const {
  if (!target_) return false;
  asio::io_context io(1);
  auto outcome = wire::CancelOutcome::NotSent;
  asio::co_spawn(io, wire::send_cancel_request(*target_, kCancelLimit),
                 [&outcome](std::exception_ptr, wire::CancelOutcome o) { outcome = o; });
  io.run();
  return outcome == wire::CancelOutcome::Delivered;
}

asio::awaitable<Result<PostgresDriver>> PostgresDriver::connect_tcp_with_tls(
    PostgresConnectOptions options) {
  const TlsMode tls_mode = options.tls_mode;
  // This reference points into options, which lives in the coroutine frame, and ca_file is not
  // among the members moved out below.
  const std::optional<std::string>& ca_file = options.ca_file;
  wire::ConnectConfig config;
  config.host = std::move(options.host);
  config.port = options.port;
  config.user = std::move(options.user);
  config.password = std::move(options.password);
  // Copied, not moved, because the finished driver takes options.database at the end.
  config.database = options.database;
  config.connect_timeout = kConnectTimeout;

  // Prefer is left out, so its failures get the plain context and are not classed as TLS failures
  // on loose words such as "ssl".
  const bool tls_flag = tls_mode == TlsMode::Require || tls_mode == TlsMode::VerifyCa ||
                        tls_mode == TlsMode::VerifyFull;
  if (tls_mode == TlsMode::Disable) {
    config.tls = wire::TlsPolicy::None;
  } else {
    std::optional<std::string_view> ca;
    if (ca_file) ca = *ca_file;
    auto tls = build_tls_client_config(ca, net::tls_mode_checks_host_name(tls_mode));
    if (!tls) {
      // This return comes before the configuration is handed to connect, so the password is wiped
      // here.
      if (config.password) config.password->wipe();
      co_return std::unexpected(tls.error());
    }
    // VerifyCa and VerifyFull also become Require; what they check is settled in the TLS
    // configuration built above.
    config.tls = tls_mode == TlsMode::Prefer ? wire::TlsPolicy::Prefer : wire::TlsPolicy::Require;
    config.tls_factory = std::make_shared<PgTlsConnectorFactory>(std::move(*tls));
  }

  auto conn = co_await wire::Connection::connect(std::move(config));
  if (!conn) {
    co_return std::unexpected(
        classify_pg_error(conn.error(), tls_flag ? kTlsConnectContext : kConnectContext, tls_flag));
  }

  std::vector<wire::Row> rows;
  {
    auto st = co_await (*conn)->prepare("SHOW server_version");
    if (!st) co_return std::unexpected(classify_pg_error(st.error(), kVersionContext, false));
    auto r = co_await (*conn)->query_all(*st);
    if (!r) co_return std::unexpected(classify_pg_error(r.error(), kVersionContext, false));
    rows = std::move(*r);
  }
  // Guards rows[0] below: an empty result or a second row is reported as a row count error.
  if (rows.size() != 1) {
    co_return std::unexpected(
        classify_pg_error(wire::WireError::client(wire::kind_row_count), kVersionContext, false));
  }
  auto version = try_get_col<std::string>(rows[0], 0);
  if (!version) co_return std::unexpected(version.error());
  co_return PostgresDriver(std::move(*conn), std::move(*version), std::move(options.database));
}

}  // namespace tw::postgres
