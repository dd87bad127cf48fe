// The six session-opening exports and tw_session_close.

#include "sessions.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "boundary.hpp"
#include "registry.hpp"
#include "tw/core/unicode.hpp"
#include "tw/net/runtime.hpp"
#include "tw_ffi.h"

namespace tw::ffi {

// Opens and closes database sessions for C callers. Each open call copies its C strings, connects
// a SQLite, Postgres or Redis driver, wraps it in a new session state and stores that in the
// shared session registry; the caller gets the handle, or 0 with the reason as last error. Closing
// takes the session out of that registry first and then sweeps the result registry for results
// stored under the same handle. The TLS word is turned into a mode before a connection is tried,
// while a SQLite path is turned into a database name once the file is open.
std::expected<TlsMode, std::string> parse_tls_mode(std::string_view text) {
  // The table is searched with the folded word, so " Require " finds "require"; a rejected " TLS9
  // " appears in the message as 'tls9'.
  const std::string word = unicode::ascii_lower(unicode::trim(text));
  struct Entry {
    std::string_view word;
    TlsMode mode;
  };
  // A row added without raising 19 fails to compile, and a row removed without lowering it leaves
  // an empty entry at the end. New words must be lower case, since the input is folded before the
  // search.
  static constexpr std::array<Entry, 19> kWords{{
      {"", TlsMode::Prefer},
      {"0", TlsMode::Disable},
      {"off", TlsMode::Disable},
      {"none", TlsMode::Disable},
      {"false", TlsMode::Disable},
      {"disable", TlsMode::Disable},
      {"disabled", TlsMode::Disable},
      {"allow", TlsMode::Prefer},
      {"prefer", TlsMode::Prefer},
      {"preferred", TlsMode::Prefer},
      {"1", TlsMode::Require},
      {"true", TlsMode::Require},
      {"require", TlsMode::Require},
      {"required", TlsMode::Require},
      {"verify_ca", TlsMode::VerifyCa},
      {"verify-ca", TlsMode::VerifyCa},
      {"verify_full", TlsMode::VerifyFull},
      {"verify-full", TlsMode::VerifyFull},
      {"verify_identity", TlsMode::VerifyFull},
  }};
  for (const Entry& e : kWords) {
    if (e.word == word) return e.mode;
  }
  return std::unexpected("unsupported tls_mode '" + word + "'");
}

// Walks the path once from the left and keeps the latest usable component. For "C:\data\shop.db"
// the drive is cut off, the empty piece before the first separator is skipped, "data" is kept, and
// then "shop.db" replaces it.
std::string sqlite_database_name(std::string_view path) {
  std::string_view rest = path;
  // A drive ("C:") is a prefix, not a component.
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    rest.remove_prefix(2);
  }
  std::optional<std::string_view> last;
  while (!rest.empty()) {
    const std::size_t sep = rest.find_first_of("/\\");
    const std::string_view component = rest.substr(0, sep);
    // ".." counts as a component here and overwrites an earlier name: "/data/.." falls back to the
    // whole path below, while "/data/../shop.db" gives "shop.db".
    if (!component.empty() && component != ".") last = component;
    // Without this exit the loop would not end: npos + 1 wraps to 0, so the next line would remove
    // nothing.
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  if (!last || *last == "..") return std::string(path);
  return std::string(*last);
}

namespace {

// Registers a new session under a new handle; 0 when the registry is poisoned (the session is
// then released, closing its connection).
std::uint64_t register_session(SessionState state) {
  auto session = std::make_shared<Session>(std::move(state));
  // The handle is drawn before the lock is taken, so a failed registration uses up a handle that
  // never names a session.
  const std::uint64_t handle = take_handle();
  auto registry = sessions().lock();
  if (!registry) {
    set_last_error(kSessionPoisoned);
    return 0;
  }
  (*registry)->emplace(handle, std::move(session));
  return handle;
}

// The ledgers, column types and key columns start empty. The schema and table given here are what
// the current-table staging calls work on until a named-table call changes them.
SessionState new_session(std::string database, std::string schema, std::string table,
                         ActiveDriver driver, bool read_only, sql::SqlDialect dialect) {
  return SessionState{
      .database = std::move(database),
      .current_schema = std::move(schema),
      .current_table = std::move(table),
      .driver = std::move(driver),
      .ledgers = {},
      .column_types = {},
      .key_columns = {},
      .read_only = read_only,
      .dialect = dialect,
  };
}

std::uint64_t open_sqlite_inner(const std::string& path, bool read_only) {
  set_last_error("");
  // Only the exact empty text or ":memory:" selects a memory database; a path made of spaces is
  // passed on as a file path.
  const bool in_memory = path.empty() || path == ":memory:";
  auto driver = in_memory ? (read_only ? sqlite::SqliteDriver::open_in_memory_read_only()
                                       : sqlite::SqliteDriver::open_in_memory())
                          : (read_only ? sqlite::SqliteDriver::open_file_read_only(path)
                                       : sqlite::SqliteDriver::open_file(path));
  if (!driver) {
    set_last_error(driver.error().message);
    return 0;
  }
  // The read-only flag is kept in the session as well as being applied when the driver is opened.
  // "/data/shop.db" gets the database name "shop.db".
  return register_session(new_session(in_memory ? "main" : sqlite_database_name(path), "main", "",
                                      ActiveDriver{std::move(*driver)}, read_only,
                                      sql::SqlDialect::Sqlite));
}

// The CA file: none when blank, else the text as given.
std::optional<std::string> ca_file(const std::string& ca_path) {
  if (unicode::is_blank(ca_path)) return std::nullopt;
  return ca_path;
}

// Connects on the shared runtime after clearing the last error: the driver, or none with the
// reason as last error.
//
// The password arrives as a secret buffer read straight from the host's text; it moves with the
// options into the driver's connect, which wipes it when authentication ends; every buffer that
// held it is wiped when released, so no copy outlives the connect call.
template <class Options, class Driver>
std::optional<Driver> connect_on_runtime(Options options,
                                         asio::awaitable<Result<Driver>> (*connect)(Options)) {
  set_last_error("");
  auto pool = runtime();
  if (!pool) {
    set_last_error(pool.error().message);
    return std::nullopt;
  }
  // Blocks the calling thread until the connect coroutine has finished. The options move into a
  // by-value parameter, so the coroutine owns them instead of referring to this function's local.
  auto driver = net::block_on(**pool, connect(std::move(options)));
  if (!driver) {
    set_last_error(driver.error().message);
    return std::nullopt;
  }
  return std::move(*driver);
}

std::uint64_t open_postgres_inner(std::string host, std::uint16_t port, std::string user,
                                  std::optional<SecretBuffer> password, std::string database,
                                  TlsMode tls_mode, const std::string& ca_path) {
  // The database name is copied where the other texts are moved, because the session built below
  // needs it again.
  postgres::PostgresConnectOptions options{
      .host = std::move(host),
      .port = port,
      .user = std::move(user),
      .password = std::move(password),
      .database = database,
      .tls_mode = tls_mode,
      .ca_file = ca_file(ca_path),
  };
  auto driver =
      connect_on_runtime(std::move(options), &postgres::PostgresDriver::connect_tcp_with_tls);
  if (!driver) return 0;
  return register_session(new_session(std::move(database), "public", "",
                                      ActiveDriver{std::move(*driver)}, false,
                                      sql::SqlDialect::Postgres));
}

std::uint64_t open_redis_inner(std::string host, std::uint16_t port, std::string username,
                               std::optional<SecretBuffer> password, TlsMode tls_mode,
                               const std::string& ca_path) {
  // An empty user name is passed on as no user name at all; tw_redis_open relies on this by
  // handing over "".
  redis::RedisConnectOptions options{
      .host = std::move(host),
      .port = port,
      .username = username.empty() ? std::nullopt : std::optional<std::string>(username),
      .password = std::move(password),
      .tls_mode = tls_mode,
      .ca_path = ca_file(ca_path),
  };
  auto driver =
      connect_on_runtime(std::move(options), &redis::RedisDriver::connect_tcp_with_options);
  if (!driver) return 0;
  return register_session(new_session("db0", "db0", "keys", ActiveDriver{std::move(*driver)}, false,
                                      sql::SqlDialect::Postgres));
}

// The TLS mode of an open call, or 0 with the message as last error.
std::optional<TlsMode> tls_mode_or_fail(const std::string& word) {
  auto mode = parse_tls_mode(word);
  if (!mode) {
    // This path ends before connect_on_runtime clears the last error, so the message itself has to
    // replace an older one.
    set_last_error(mode.error());
    return std::nullopt;
  }
  return *mode;
}

// An unknown handle is not an error: no session is taken out, but the results are still swept. The
// two registry locks are held one after the other, not together.
void close_session(std::uint64_t handle) {
  // The registry's reference is taken out under the lock but dropped after it: closing a
  // connection may take a while. A call still running keeps its own reference.
  std::shared_ptr<Session> closed;
  // The guard lives only as long as this if statement, which is what releases the lock before the
  // reset below.
  if (auto registry = sessions().lock()) {
    auto it = (*registry)->find(handle);
    if (it != (*registry)->end()) {
      closed = std::move(it->second);
      (*registry)->erase(it);
    }
  }
  closed.reset();
  // Declared outside the locked block so that the results moved into it are destroyed after the
  // lock is released.
  std::vector<StoredResult> dropped;
  if (auto registry = results().lock()) {
    for (auto it = (*registry)->begin(); it != (*registry)->end();) {
      if (it->second.session == handle) {
        dropped.push_back(std::move(it->second));
        // erase returns the following entry, so the loop must not advance here as well or it would
        // skip one.
        it = (*registry)->erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace

}  // namespace tw::ffi

using namespace tw::ffi;

extern "C" {

uint64_t tw_sqlite_open(const char* path) {
  return trap_handle([&] { return open_sqlite_inner(read_text(path), false); });
}

uint64_t tw_sqlite_open_read_only(const char* path) {
  return trap_handle([&] { return open_sqlite_inner(read_text(path), true); });
}

uint64_t tw_postgres_open(const char* host, uint16_t port, const char* user, const char* password,
                          const char* database) {
  return trap_handle([&] {
    // The password goes through read_secret instead of read_text, so it lands in a SecretBuffer
    // and not in an ordinary string.
    auto secret = read_secret(password);
    return open_postgres_inner(read_text(host), port, read_text(user), std::move(secret),
                               read_text(database), tw::TlsMode::Prefer, "");
  });
}

uint64_t tw_postgres_open_tls(const char* host, uint16_t port, const char* user,
                              const char* password, const char* database, const char* tls_mode,
                              const char* ca_path) {
  // The return type is spelled out because the body returns both a plain 0 and a 64-bit handle,
  // from which no single type can be deduced.
  return trap_handle([&]() -> std::uint64_t {
    std::string host_text = read_text(host);
    std::string user_text = read_text(user);
    auto secret = read_secret(password);
    std::string database_text = read_text(database);
    const std::string mode_text = read_text(tls_mode);
    const std::string ca_text = read_text(ca_path);
    const auto mode = tls_mode_or_fail(mode_text);
    if (!mode) return 0;
    return open_postgres_inner(std::move(host_text), port, std::move(user_text), std::move(secret),
                               std::move(database_text), *mode, ca_text);
  });
}

uint64_t tw_redis_open(const char* host, uint16_t port, const char* password) {
  return trap_handle([&] {
    auto secret = read_secret(password);
    return open_redis_inner(read_text(host), port, "", std::move(secret), tw::TlsMode::Disable, "");
  });
}

uint64_t tw_redis_open_tls(const char* host, uint16_t port, const char* username,
                           const char* password, const char* tls_mode, const char* ca_path) {
  return trap_handle([&]() -> std::uint64_t {
    std::string host_text = read_text(host);
    std::string user_text = read_text(username);
    auto secret = read_secret(password);
    const std::string mode_text = read_text(tls_mode);
    const std::string ca_text = read_text(ca_path);
    const auto mode = tls_mode_or_fail(mode_text);
    if (!mode) return 0;
    return open_redis_inner(std::move(host_text), port, std::move(user_text), std::move(secret),
                            *mode, ca_text);
  });
}

void tw_session_close(uint64_t session) {
  trap_void([&] { close_session(session); });
}

}  // extern "C"
