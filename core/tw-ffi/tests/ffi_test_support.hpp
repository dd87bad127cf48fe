#pragma once

// Helpers of the library's tests: text replies taken back as strings, reply fields, and the
// internal test seam (poisoning locks, watching them, failing the runtime).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "registry.hpp"
#include "test_env.hpp"
#include "tw/core/json.hpp"
#include "tw_ffi.h"

namespace tw::ffi {

struct RegistryTestAccess {
  // Leaves the lock the way a fault inside a locked section leaves it.
  template <class T>
  static void poison(Guarded<T>& guarded) {
    try {
      auto access = guarded.lock();
      throw std::runtime_error("fault while locked");
    } catch (const std::runtime_error&) {
    }
  }
  // Whether some call holds the lock right now.
  template <class T>
  static bool held(Guarded<T>& guarded) {
    if (!guarded.mutex_.mutex_.try_lock()) return true;
    guarded.mutex_.mutex_.unlock();
    return false;
  }
  // Makes the runtime's one build fail; only before anything asked for the runtime.
  static void fail_runtime(const std::string& why) { RuntimeCell::build(&why); }
};

}  // namespace tw::ffi

namespace tw::ffi::testing {

// A directory of its own under the system's temporary one, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("tw-ffi-test-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A session that is closed when the test ends.
class ScopedSession {
 public:
  explicit ScopedSession(std::uint64_t handle) : handle_(handle) {}
  ~ScopedSession() { tw_session_close(handle_); }
  ScopedSession(const ScopedSession&) = delete;
  ScopedSession& operator=(const ScopedSession&) = delete;
  std::uint64_t operator*() const { return handle_; }

 private:
  std::uint64_t handle_;
};

// The session's state fields, read under its lock.
template <class Read>
auto read_state(std::uint64_t handle, Read&& read) {
  auto session = get_session(handle);
  if (!session) throw std::runtime_error("no session " + std::to_string(handle));
  auto state = session->lock();
  if (!state) throw std::runtime_error("session lock poisoned");
  return std::forward<Read>(read)(**state);
}

inline std::string database_of(std::uint64_t handle) {
  return read_state(handle, [](const SessionState& s) { return s.database; });
}

// A text reply as a string; the reply is handed back.
inline std::string take(char* reply) {
  EXPECT_NE(reply, nullptr);
  if (reply == nullptr) return {};
  std::string text(reply);
  tw_string_free(reply);
  return text;
}

inline std::string last_error_text() {
  return take(tw_last_error());
}

inline json::Value parse_json(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

inline std::string error_json(std::string_view code, std::string_view message) {
  std::string out = R"({"error":{"code":)";
  json::append_quoted(out, code);
  out += R"(,"message":)";
  json::append_quoted(out, message);
  out += "}}";
  return out;
}

// Runs a script on a session; the parsed envelope (or the error object).
inline json::Value execute(std::uint64_t session, const char* sql, std::uint64_t limit = 0) {
  return parse_json(take(tw_session_execute_query_json(session, sql, limit)));
}

inline std::uint64_t handle_of(const json::Value& envelope) {
  const json::Value* h = envelope.find("result_handle");
  EXPECT_NE(h, nullptr) << envelope.dump();
  return h ? h->as_number().u64() : 0;
}

// The result handle of a successful execute.
inline std::uint64_t execute_handle(std::uint64_t session, const char* sql,
                                    std::uint64_t limit = 0) {
  return handle_of(execute(session, sql, limit));
}

inline std::string viewport(std::uint64_t result, std::uint64_t start, std::uint64_t count) {
  return take(tw_cursor_fetch_viewport_json(result, start, count));
}

// The rows of a query as their cells' display texts joined by "|", rows by ";".
inline std::string table_text(std::uint64_t s, const char* sql) {
  const json::Value page = parse_json(viewport(execute_handle(s, sql), 0, 100));
  std::string out;
  for (const json::Value& row : page.find("rows")->as_array()) {
    if (!out.empty()) out += ';';
    bool first = true;
    for (const json::Value& cell : row.as_array()) {
      if (!first) out += '|';
      first = false;
      out += cell.find("null")->as_bool() ? "NULL" : cell.find("text")->as_string();
    }
  }
  return out;
}

// The one row of `sql` as a host that shows it hands it back with a delete: each column's
// display text, or null.
inline std::string shown_row_json(std::uint64_t s, const char* sql) {
  const json::Value envelope = execute(s, sql);
  const json::Value page = parse_json(viewport(handle_of(envelope), 0, 1));
  const json::Array& columns = envelope.find("columns")->as_array();
  const json::Array& cells = page.find("rows")->as_array().at(0).as_array();
  std::string out = "{";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i != 0) out += ',';
    json::append_quoted(out, columns[i].find("name")->as_string());
    out += ':';
    if (cells[i].find("null")->as_bool()) {
      out += "null";
    } else {
      json::append_quoted(out, cells[i].find("text")->as_string());
    }
  }
  return out + "}";
}

// Runs the rollback texts of a commit reply's rewind entries, the last entry first, as a host
// rewinds the commit; each must run.
inline void run_rewinds(std::uint64_t s, const json::Value& commit_reply) {
  const json::Value* entries = commit_reply.find("rewind_entries");
  ASSERT_NE(entries, nullptr) << commit_reply.dump();
  const json::Array& list = entries->as_array();
  for (auto entry = list.rbegin(); entry != list.rend(); ++entry) {
    const std::string rollback = entry->find("rollback_sql")->as_string();
    ASSERT_FALSE(rollback.empty()) << entry->dump();
    const json::Value ran = execute(s, rollback.c_str());
    EXPECT_EQ(ran.find("error"), nullptr) << rollback << "\n" << ran.dump();
  }
}

// A commit of (schema, table) that must fail with "commit_failed" and `message` (also the last
// error), leaving the staged changes, their undo and their redo as they were.
inline void expect_commit_failed(std::uint64_t s, const char* schema, const char* table,
                                 const std::string& message) {
  const std::string before = take(tw_session_staged_snapshot_table_json(s, schema, table));
  EXPECT_EQ(take(tw_session_commit_staged_json(s, schema, table)),
            error_json("commit_failed", message));
  EXPECT_EQ(last_error_text(), message);
  EXPECT_EQ(take(tw_session_staged_snapshot_table_json(s, schema, table)), before);
}

// A session on the PostgreSQL test server's plain port as its admin user (check its keys with
// TW_REQUIRE_TEST_ENV first); 0 when it fails.
inline std::uint64_t open_postgres_admin() {
  const auto& env = tw::testing::TestEnv::get();
  return tw_postgres_open_tls(env["PG_HOST"].c_str(),
                              static_cast<std::uint16_t>(std::stoi(env["PG_PLAIN_PORT"])),
                              env["PG_ADMIN_USER"].c_str(), env["PG_ADMIN_PASSWORD"].c_str(),
                              env["PG_DATABASE"].c_str(), "disable", "");
}

// A row changed by another connection between staging and commit.
struct StaleRowCase {
  const char* what;
  const char* table;
  std::function<void(std::uint64_t session, const char* schema)> stage;
  const char* meanwhile;       // run by the other connection after the staging
  const char* message;         // of the failed commit
  const char* rows_failed;     // the table after the failed commit, "SELECT *" ordered by 1, 2
  const char* restore;         // by the other connection: the rows back as they were read
  const char* rows_committed;  // after the same staged changes are committed again
};

// The cases both engines share. Their tables: t(id integer key, v text) holding (1, a), (2, b),
// (3, c), with a trigger that skips the insert of a row whose v is "skip" (an INSERT that changes
// no row is no reason to fail), and d(k text, v text) without a key holding (x, 1), (x, 2),
// (y, 3).
inline std::vector<StaleRowCase> stale_row_cases() {
  return {
      {"update of a row deleted meanwhile", "t",
       [](std::uint64_t s, const char* schema) {
         take(
             tw_session_stage_edit_pk_json(s, schema, "t", R"([["id","1"]])", "v", "a", 0, "A", 0));
         take(
             tw_session_stage_edit_pk_json(s, schema, "t", R"([["id","3"]])", "v", "c", 0, "C", 0));
         take(tw_session_stage_insert_table_json(s, schema, "t", "n", R"({"id":"4","v":"d"})"));
       },
       "DELETE FROM t WHERE id = 3",
       "statement #2 failed: the row to update with id = 3 was not found; it may have been "
       "changed since it was read",
       "1|a;2|b", "INSERT INTO t VALUES (3, 'c')", "1|A;2|b;3|C;4|d"},
      {"delete of a row whose key changed meanwhile", "t",
       [](std::uint64_t s, const char* schema) {
         take(tw_session_stage_insert_table_json(s, schema, "t", "n", R"({"id":"9","v":"skip"})"));
         take(tw_session_stage_delete_pk_json(s, schema, "t", R"([["id","2"]])", ""));
       },
       "UPDATE t SET id = 20 WHERE id = 2",
       "statement #2 failed: the row to delete with id = 2 was not found; it may have been "
       "changed since it was read",
       "1|a;3|c;20|b", "UPDATE t SET id = 2 WHERE id = 20", "1|a;3|c"},
      {"update by a key that two rows hold", "d",
       [](std::uint64_t s, const char* schema) {
         take(tw_session_stage_edit_pk_json(s, schema, "d", R"([["k","y"]])", "v", "3", 0, "5", 0));
       },
       "INSERT INTO d VALUES ('y', '4')",
       "statement #1 failed: the row to update with k = y is not unique (2 rows matched); it may "
       "have been changed since it was read",
       "x|1;x|2;y|3;y|4", "DELETE FROM d WHERE v = '4'", "x|1;x|2;y|5"},
  };
}

// Stages on `s`, lets `other` change the rows, and expects the commit to fail whole with the
// staged changes kept; once `other` restored the rows, the same staged changes commit. The
// tables are read through `other`, by their names alone.
inline void run_stale_row_case(std::uint64_t s, std::uint64_t other, const char* schema,
                               const StaleRowCase& c) {
  SCOPED_TRACE(c.what);
  c.stage(s, schema);
  execute(other, c.meanwhile);
  expect_commit_failed(s, schema, c.table, c.message);
  const std::string select = std::string("SELECT * FROM ") + c.table + " ORDER BY 1, 2";
  EXPECT_EQ(table_text(other, select.c_str()), c.rows_failed);

  execute(other, c.restore);
  const std::string reply = take(tw_session_commit_staged_json(s, schema, c.table));
  EXPECT_NE(parse_json(reply).find("affected_rows"), nullptr) << reply;
  EXPECT_EQ(table_text(other, select.c_str()), c.rows_committed);
}

// Waits until some call holds the session's lock (a query is running on it).
inline void wait_until_busy(std::uint64_t session) {
  auto s = get_session(session);
  ASSERT_NE(s, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!RegistryTestAccess::held(*s)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the query never started";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tw::ffi::testing
