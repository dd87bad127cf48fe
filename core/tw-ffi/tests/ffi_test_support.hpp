#pragma once

// Helpers of the library's tests: text replies taken back as strings, reply fields, and the
// internal test seam (poisoning locks, watching them, failing the runtime).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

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

// A session of the admin user on the plain-text PostgreSQL test server (check its keys with
// TW_REQUIRE_TEST_ENV first); 0 when the open fails.
inline std::uint64_t open_pg_admin() {
  const auto& env = tw::testing::TestEnv::get();
  return tw_postgres_open_tls(env["PG_HOST"].c_str(),
                              static_cast<std::uint16_t>(std::stoi(env["PG_PLAIN_PORT"])),
                              env["PG_ADMIN_USER"].c_str(), env["PG_ADMIN_PASSWORD"].c_str(),
                              env["PG_DATABASE"].c_str(), "disable", "");
}

}  // namespace tw::ffi::testing
