/*
 * Opens SQLite connections, names them and manages their lifetime together with the interrupt
 * handles. The open functions differ in flags, settings and message prefix and all end in
 * open_with, which checks the path, opens the handle and wraps it in a Connection before looking
 * at the result. Connection and interrupt handles share one holder with a mutex: closing clears
 * the pointer under the lock before the database is closed, so a late interrupt finds null and
 * does nothing.
 */
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sqlite_internal.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::sqlite {

namespace {

// NOMUTEX drops SQLite's own lock on the connection, so callers must keep to one thread at a time.
// URI names are enabled for the read-write set alone.
constexpr int kReadWriteFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
// Pins the combined bits: 0x2 read-write, 0x4 create, 0x40 URI and 0x8000 no mutex make 0x8046.
static_assert(kReadWriteFlags == 0x8046 && kReadOnlyFlags == 0x8001);

constexpr int kBusyTimeoutMs = 5000;

std::string open_failure_text(sqlite3* db, int rc, std::string_view path) {
  // There is no handle to ask when SQLite could not allocate one, so the path is all that can be
  // reported.
  if (db == nullptr) return std::string(path);
  std::string text = sqlite3_errmsg(db);
  if ((rc & 0xff) == SQLITE_CANTOPEN) {
    text += ": ";
    text += path;
  }
  return text;
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

std::string database_name_for_path(std::string_view path) {
  std::size_t start = 0;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // \\server\share is a prefix, not a file name.
    int skipped = 0;
    start = 2;
    // Skips the server and the share. For \\srv\share\x.db `start` goes 2, 6, 12 and leaves x.db;
    // for \\srv\share nothing is left and the name is "main".
    while (start < path.size() && skipped < 2) {
      std::size_t end = start;
      while (end < path.size() && !is_separator(path[end])) ++end;
      start = end < path.size() ? end + 1 : end;
      ++skipped;
    }
  } else if (path.size() >= 2 && path[1] == ':' &&
             ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    start = 2;
  }
  std::string_view rest = path.substr(start);
  while (!rest.empty()) {
    while (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
    std::size_t cut = rest.size();
    while (cut > 0 && !is_separator(rest[cut - 1])) --cut;
    std::string_view last = rest.substr(cut);
    if (last == ".") {
      // Drops the "." and looks again: a/b/. becomes a/b/, and the next round gives b.
      rest = rest.substr(0, cut);
      continue;
    }
    if (last.empty() || last == "..") return "main";
    return std::string(last);
  }
  return "main";
}

// The source is left with a null handle, so its destructor does not close the database a second
// time.
SqliteDriver::Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), holder_(std::move(other.holder_)) {}

SqliteDriver::Connection& SqliteDriver::Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The connection held so far is closed before the new one is taken over, or its handle would
    // leak.
    close();
    db_ = std::exchange(other.db_, nullptr);
    holder_ = std::move(other.holder_);
  }
  return *this;
}

void SqliteDriver::Connection::close() noexcept {
  if (holder_) {
    // An interrupt in progress holds this mutex, so closing waits for it; a later one sees the
    // null pointer.
    std::lock_guard lock(holder_->mutex);
    holder_->db = nullptr;
  }
  holder_.reset();
  if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

void SqliteInterruptHandle::interrupt() const {
  if (!holder_) return;
  // The lock is held across the call so that the connection cannot be closed between the check and
  // the interrupt.
  std::lock_guard lock(holder_->mutex);
  if (holder_->db != nullptr) sqlite3_interrupt(holder_->db);
}

Result<SqliteDriver> SqliteDriver::open_with(std::string_view target, int flags,
                                             std::string_view settings, std::string_view prefix,
                                             std::string db_name, bool read_only) {
  // SQLite takes a C string and would stop at the zero byte, opening a different file from the one
  // named.
  if (auto nul = target.find('\0'); nul != std::string_view::npos) {
    return fail(ErrorCode::TransportFailed,
                cat(prefix, "nul byte found in provided data at position: ", nul));
  }
  std::string path(target);
  // SQLite initialises itself lazily with a double-checked flag; done once here, first opens on
  // several threads at once see it finished (and ThreadSanitizer sees why).
  static std::once_flag initialised;
  std::call_once(initialised, [] { sqlite3_initialize(); });
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_EXRESCODE, nullptr);
  auto holder = std::make_shared<detail::InterruptHolder>();
  holder->db = raw;
  // Owned before `rc` is checked, because a failed open can still return a handle that must be
  // closed. It also stays open long enough for its message to be read below.
  Connection conn(raw, holder);
  if (rc != SQLITE_OK) {
    return fail(ErrorCode::TransportFailed, cat(prefix, open_failure_text(raw, rc, path)));
  }
  rc = sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (rc != SQLITE_OK) {
    return fail(ErrorCode::TransportFailed, cat(prefix, engine_text(raw, rc)));
  }
  // Settings are best effort: the connection is usable without them.
  (void)run_batch(raw, settings);
  return SqliteDriver(std::move(db_name), std::move(conn), read_only);
}

Result<SqliteDriver> SqliteDriver::open_file(std::string_view path) {
  return open_with(path, kReadWriteFlags, "PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;",
                   "open sqlite: ", database_name_for_path(path), false);
}

Result<SqliteDriver> SqliteDriver::open_file_read_only(std::string_view path) {
  return open_with(path, kReadOnlyFlags, "PRAGMA busy_timeout = 5000; PRAGMA query_only = ON;",
                   "open sqlite ro: ", database_name_for_path(path), true);
}

Result<SqliteDriver> SqliteDriver::open_in_memory() {
  return open_with(":memory:", kReadWriteFlags, "PRAGMA foreign_keys = ON;",
                   "open memory sqlite: ", "main", false);
}

Result<SqliteDriver> SqliteDriver::open_in_memory_read_only() {
  // Opened read-write first, then switched to query_only; the database is still empty at that
  // point.
  auto driver = open_in_memory();
  if (!driver) return driver;
  (void)run_batch(driver->conn_.get(), "PRAGMA query_only = ON;");
  driver->read_only_ = true;
  return driver;
}

std::string SqliteDriver::debug_string() const {
  std::string out = "SqliteDriver { db_name: ";
  out += '"';
  for (char c : db_name_) {
    // Quotes and backslashes are escaped, so a name such as a"b prints as a\"b.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  out += read_only_ ? ", read_only: true }" : ", read_only: false }";
  return out;
}

std::vector<DatabaseInfo> SqliteDriver::list_databases() const {
  return {DatabaseInfo{db_name_, std::nullopt, true}};
}

SqliteInterruptHandle SqliteDriver::interrupt_handle() const {
  // The handle shares ownership of the holder, which therefore outlives the driver for as long as
  // a handle exists.
  return SqliteInterruptHandle(conn_.holder());
}

}  // namespace tw::sqlite
