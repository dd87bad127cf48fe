#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "interrupts.hpp"
#include "tw/core/connection.hpp"
#include "tw/core/result_set.hpp"
#include "tw/core/schema.hpp"
#include "tw/core/secret.hpp"
#include "tw/sql/splitter.hpp"

namespace asio {
class thread_pool;
}

namespace tw::cli {

// What a PostgreSQL command needs to connect: the settings read from the URL and the password.
struct PostgresTarget {
  ConnectionConfig settings;
  std::optional<SecretBuffer> password;
};

// Reads the URL into settings (a URL the importer refuses fails at Step::TargetUrl) and
// resolves the password.
Outcome<PostgresTarget> prepare_postgres(std::string_view target);

// The runtime a query ran on, kept while its result is printed: what the connection left to do
// when it closed (its goodbye, the cancel of a read stopped at its row cap) goes on meanwhile.
// The destructor waits for that work.
class PostgresRuntime {
 public:
  PostgresRuntime();
  ~PostgresRuntime();
  PostgresRuntime(const PostgresRuntime&) = delete;
  PostgresRuntime& operator=(const PostgresRuntime&) = delete;

 private:
  friend Outcome<ColumnarResultSet> postgres_query(const PostgresTarget&, bool,
                                                   const std::vector<sql::StatementSpan>&,
                                                   std::uint64_t, InterruptWatch&,
                                                   PostgresRuntime&);
  std::unique_ptr<asio::thread_pool> pool_;
};

// Each runs its body on a runtime of its own (failing at Step::Runtime when it cannot be built)
// and fails at the given step with the body's error. Once connected, the query makes a signal
// that `interrupts` watches cancel the running statement on the server, whose error then ends
// the run; a signal between statements ends it at Step::Interrupt. The query leaves its runtime
// in `runtime`.
Outcome<ColumnarResultSet> postgres_query(const PostgresTarget& target, bool safe_mode,
                                          const std::vector<sql::StatementSpan>& statements,
                                          std::uint64_t row_limit, InterruptWatch& interrupts,
                                          PostgresRuntime& runtime);
Outcome<SchemaInfo> postgres_introspect(const PostgresTarget& target, const std::string& schema);

}  // namespace tw::cli
