#include "postgres_target.hpp"

#include <asio/thread_pool.hpp>

#include "targets.hpp"
#include "tw/foreign_import/url.hpp"
#include "tw/net/runtime.hpp"
#include "tw/postgres/driver.hpp"

namespace tw::cli {

namespace {

asio::awaitable<Result<postgres::PostgresDriver>> connect(const PostgresTarget& target) {
  const ConnectionConfig& s = target.settings;
  // A named local, not a braced temporary inside co_await: GCC 12 destroys such a temporary's
  // members twice.
  postgres::PostgresConnectOptions options{
      .host = s.host,
      .port = s.port,
      .user = s.username.value_or("postgres"),
      .password = std::nullopt,
      .database = s.database.value_or("postgres"),
      .tls_mode = s.tls_mode,
      .ca_file = s.tls_ca_path,
  };
  if (target.password) options.password.emplace(target.password->view());
  co_return co_await postgres::PostgresDriver::connect_tcp_with_tls(std::move(options));
}

// What the query body gives when a signal came between two statements.
const TwError& interrupted_error() {
  static const TwError e(ErrorCode::Internal, "interrupted");
  return e;
}

asio::awaitable<Result<ColumnarResultSet>> query_body(
    const PostgresTarget& target, bool safe_mode, const std::vector<sql::StatementSpan>& statements,
    std::uint64_t row_limit, InterruptWatch& interrupts) {
  auto driver = co_await connect(target);
  if (!driver) co_return std::unexpected(driver.error());
  // Again and again: a cancel that reaches the server between two requests is dropped, and the
  // statement sent next would run on.
  interrupts.react([token = driver->cancel_token()] { (void)token.cancel(); }, true);
  if (safe_mode) {
    for (const char* setup :
         {"SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY", "BEGIN TRANSACTION READ ONLY"}) {
      auto r = co_await driver->execute_query(setup, std::nullopt);
      if (!r) co_return std::unexpected(r.error());
    }
  }
  Result<ColumnarResultSet> printed = ColumnarResultSet();
  ScriptTotals totals;
  for (const auto& statement : statements) {
    if (interrupts.interrupted()) {
      printed = std::unexpected(interrupted_error());
      break;
    }
    auto r = co_await driver->execute_query(statement.text, row_limit);
    if (!r) {
      printed = std::unexpected(r.error());
      break;
    }
    totals.add(*r);
    printed = std::move(*r);
  }
  if (safe_mode) {
    // Whatever happened, nothing of a read-only session is ever committed.
    (void)co_await driver->execute_query("ROLLBACK", std::nullopt);
  }
  if (printed) totals.apply(*printed, statements.size());
  co_return printed;
}

asio::awaitable<Result<SchemaInfo>> introspect_body(const PostgresTarget& target,
                                                    const std::string& schema) {
  auto driver = co_await connect(target);
  if (!driver) co_return std::unexpected(driver.error());
  co_return co_await driver->introspect_schema(schema);
}

// Builds the command's own runtime (one thread: the body is one chain of operations), runs the
// body on it and shuts the runtime down, or leaves that to `keep` when given.
template <class T, class Body>
Outcome<T> run_on_own_runtime(Step step, Body body,
                              std::unique_ptr<asio::thread_pool>* keep = nullptr) {
  std::unique_ptr<asio::thread_pool> pool;
  try {
    pool = std::make_unique<asio::thread_pool>(1);
  } catch (...) {
    return failure(Step::Runtime, TwError(ErrorCode::Internal, "thread pool"));
  }
  Result<T> result = net::block_on(*pool, body());
  if (keep != nullptr) {
    *keep = std::move(pool);
  } else {
    pool->join();
  }
  return at(step, std::move(result));
}

}  // namespace

Outcome<PostgresTarget> prepare_postgres(std::string_view target) {
  // "postgres:" without "//" is a mistyped URL, not a file name. Its text is not shown: the
  // importer's messages would quote a part of it, which may hold the password.
  if (!is_postgres_target(target)) {
    return failure(Step::TargetUrl,
                   TwError(ErrorCode::InvalidArgument,
                           "connection URL must start with postgres:// or postgresql://"));
  }
  auto settings = at(Step::TargetUrl, foreign_import::import_connection_url(target));
  if (!settings) return std::unexpected(std::move(settings.error()));
  return PostgresTarget{std::move(*settings), resolve_postgres_password(target)};
}

PostgresRuntime::PostgresRuntime() = default;

PostgresRuntime::~PostgresRuntime() {
  if (pool_) pool_->join();
}

Outcome<ColumnarResultSet> postgres_query(const PostgresTarget& target, bool safe_mode,
                                          const std::vector<sql::StatementSpan>& statements,
                                          std::uint64_t row_limit, InterruptWatch& interrupts,
                                          PostgresRuntime& runtime) {
  auto result = run_on_own_runtime<ColumnarResultSet>(
      Step::Query, [&] { return query_body(target, safe_mode, statements, row_limit, interrupts); },
      &runtime.pool_);
  if (!result && result.error().error == interrupted_error()) {
    return failure(Step::Interrupt, interrupted_error());
  }
  return result;
}

Outcome<SchemaInfo> postgres_introspect(const PostgresTarget& target, const std::string& schema) {
  return run_on_own_runtime<SchemaInfo>(Step::Introspect,
                                        [&] { return introspect_body(target, schema); });
}

}  // namespace tw::cli
