#pragma once

// A SQLite database file in the temporary directory, filled by a list of statements when made
// and removed when dropped: the fixture of benchmarks that read or stage rows of a real file.

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "tw/sqlite/driver.hpp"

namespace tw::bench {

class TempSqliteDb {
 public:
  // Aborts when a statement fails: a benchmark without its data measures nothing.
  TempSqliteDb(std::string_view stem, std::initializer_list<std::string> statements) {
    std::random_device rd;
    path_ = (std::filesystem::temp_directory_path() /
             (std::string(stem) + "-" + std::to_string(rd()) + ".db"))
                .string();
    auto db = tw::sqlite::SqliteDriver::open_file(path_);
    if (!db) std::abort();
    for (const std::string& sql : statements) {
      if (!db->execute_query(sql, std::nullopt)) std::abort();
    }
  }
  ~TempSqliteDb() { std::filesystem::remove(path_); }
  TempSqliteDb(const TempSqliteDb&) = delete;
  TempSqliteDb& operator=(const TempSqliteDb&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// "WITH RECURSIVE c(x) ... INSERT INTO <table> SELECT <select> FROM c" for x from 1 to `rows`.
inline std::string fill_rows(std::string_view table, int rows, std::string_view select) {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
         std::to_string(rows) + ") INSERT INTO " + std::string(table) + " SELECT " +
         std::string(select) + " FROM c";
}

}  // namespace tw::bench
