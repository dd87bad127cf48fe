#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <string>

#include "tw/sqlite/driver.hpp"

namespace tw {
inline void PrintTo(const TwError& e, std::ostream* os) {
  *os << e.to_string();
}
}  // namespace tw

namespace tw::sqlite {

// Reaches the raw handle so tests can look at the engine's own view of a connection.
struct SqliteDriverTestAccess {
  static sqlite3* db(const SqliteDriver& d) { return d.conn_.get(); }
};

}  // namespace tw::sqlite

namespace tw::testing {

// Helpers of the component's tests, written in its own names.
using namespace tw::sqlite;

// A fresh directory under the system temp directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("tw-sqlite-" + std::to_string(rd()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs `sql` on the raw handle and returns the first column of the first row as text
// ("" when no row).
inline std::string scalar(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db);
    return {};
  }
  std::string out;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    out = p != nullptr ? p : "";
  }
  sqlite3_finalize(st);
  return out;
}

// Runs a script through the driver's read-write path, failing the test on error.
inline void exec_ok(SqliteDriver& d, const std::string& sql) {
  auto r = d.execute_query(sql, std::nullopt);
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().to_string();
}

}  // namespace tw::testing
