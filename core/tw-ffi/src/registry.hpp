#pragma once

// The library's process-wide state and the session record: one handle counter shared by sessions
// and results, the registry of open sessions, the registry of stored results, the shared
// asynchronous runtime; session lookup, schema normalisation and result lookup.
//
// Lock order: a call takes the session registry only to look a session up, then the session's
// own lock for the whole call. No registry lock is taken while a session lock is held; when one
// call holds both registry locks, the session registry comes first.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "boundary.hpp"
#include "tw/core/error.hpp"
#include "tw/core/result_set.hpp"
#include "tw/postgres/driver.hpp"
#include "tw/redis/driver.hpp"
#include "tw/session/ledger.hpp"
#include "tw/sql/dialect.hpp"
#include "tw/sqlite/driver.hpp"

namespace asio {
class thread_pool;
}

namespace tw::ffi {

inline constexpr std::string_view kInvalidSession = "invalid session handle";
inline constexpr std::string_view kSessionPoisoned = "session lock poisoned";
inline constexpr std::string_view kInvalidResult = "invalid result handle";
inline constexpr std::string_view kResultsPoisoned = "results lock poisoned";
inline constexpr std::string_view kRuntimeUnavailable = "asio runtime unavailable";

enum class DriverKind : std::uint8_t { Sqlite, Postgres, Redis };

// The open connection of a session, one of the three drivers (in DriverKind order).
struct ActiveDriver {
  std::variant<sqlite::SqliteDriver, postgres::PostgresDriver, redis::RedisDriver> connection;

  DriverKind kind() const noexcept { return static_cast<DriverKind>(connection.index()); }
};

// (schema normalised by normalize_schema, table exactly as the host passed it).
using TableKey = std::pair<std::string, std::string>;
// Column name to its declared type in ASCII upper case; none for a SQLite column declared
// without a type (its description reads "TEXT", but it has no type to go by).
using ColumnTypes = std::map<std::string, std::optional<std::string>, std::less<>>;

struct SessionState {
  std::string database;        // the name shown to the host
  std::string current_schema;  // where the host last worked
  std::string current_table;   // the table last browsed or staged on; empty for none
  ActiveDriver driver;
  std::map<TableKey, session::PendingChangeLedger, std::less<>> ledgers;
  std::map<TableKey, ColumnTypes, std::less<>> column_types;  // filled by introspection
  // The primary-key columns of each cached table that has one, in column order; filled with
  // column_types.
  std::map<TableKey, std::vector<std::string>, std::less<>> key_columns;
  bool read_only = false;
  sql::SqlDialect dialect = sql::SqlDialect::Postgres;
};

using Session = Guarded<SessionState>;
using SessionMap = std::unordered_map<std::uint64_t, std::shared_ptr<Session>>;

// A stored query result: shared read-only, so that a viewport or an export can go on reading it
// after it was freed or evicted.
struct StoredResult {
  std::shared_ptr<const ColumnarResultSet> result;
  std::uint64_t session = 0;
};
// Ordered by handle: the lowest handle is the one evicted.
using ResultMap = std::map<std::uint64_t, StoredResult>;
inline constexpr std::size_t kMaxStoredResults = 512;

// The next handle of the one process-wide sequence (1, 2, ...; never 0, never reused).
std::uint64_t take_handle() noexcept;

// The two registries, made on first use and kept until the process ends.
Guarded<SessionMap>& sessions();
Guarded<ResultMap>& results();

// The session registered under `handle`; none when there is none or the registry is poisoned.
std::shared_ptr<Session> get_session(std::uint64_t handle);

// A session held for one call: the registry's reference may go meanwhile, this one keeps the
// session (and its connection) alive until the call ends.
struct SessionLock {
  std::shared_ptr<Session> session;  // declared first: outlives the access
  Session::Access access;

  SessionState& operator*() const { return *access; }
  SessionState* operator->() const { return &*access; }
};

// Looks the session up and takes its lock: "invalid session handle" (not_found) or "session
// lock poisoned" (internal).
CallResult<SessionLock> lock_session(std::uint64_t handle);

// The body of a session call, `body(SessionState&) -> char*`, run under the session's lock.
template <class Body>
char* with_session(std::uint64_t handle, Body&& body) {
  auto locked = lock_session(handle);
  if (!locked) return json_err(locked.error());
  return std::forward<Body>(body)(**locked);
}

// The trimmed schema, or the session's default one when that is empty: "main" (SQLite),
// "public" (PostgreSQL), the session's database (Redis).
std::string normalize_schema(const SessionState& session, std::string_view schema);

// The schema of a SQLite table outside the default "main" (an attached database, "temp"): the
// name the host gave, trimmed, which statements on that table must name, since an unqualified
// name reaches the first table of that name SQLite finds. None for the default schema, which
// SQLite names in any ASCII case, and for every other engine.
std::optional<std::string> sqlite_schema_to_name(const SessionState& session,
                                                 std::string_view schema);

// The shared runtime, built by the first caller; a failure is kept for the life of the process
// and reported as "asio runtime unavailable".
Result<asio::thread_pool*> runtime();

// The runtime's one build. The test seam can decide its outcome before anyone asks.
class RuntimeCell {
 public:
  static Result<asio::thread_pool*> get();

 private:
  friend struct RegistryTestAccess;
  static void build(const std::string* forced_failure);
};

// A shared reference to a stored result: "results lock poisoned" (internal) or "invalid result
// handle" (not_found).
CallResult<std::shared_ptr<const ColumnarResultSet>> find_result(std::uint64_t handle);

// Test seam (defined by the tests): poisons locks, watches them, fails the runtime.
struct RegistryTestAccess;

}  // namespace tw::ffi
