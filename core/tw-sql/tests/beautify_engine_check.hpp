#pragma once

// The formatter judged by a real engine: a script run as written and run formatted, statement by
// statement on a fresh database each time, must get the same answers (the same columns and rows,
// or the same error).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/error.hpp"
#include "tw/core/result_set.hpp"
#include "tw/sql/beautify.hpp"

namespace tw::testing {

// One engine answer as comparable text: the column names and cells of every row, or the error.
// A SQLite prepare error quotes the statement and an offset into it; both differ between the
// two texts by design and are cut off.
inline std::string answer_text(const Result<ColumnarResultSet>& r, std::string_view sql) {
  if (!r) {
    std::string message = r.error().message;
    const std::string quoted = " in " + std::string(sql) + " at offset ";
    if (const std::size_t at = message.find(quoted); at != std::string::npos) message.resize(at);
    return "error " + std::string(error_code_name(r.error().code)) + ": " + message;
  }
  std::string out = "columns:";
  for (const ColumnMeta& c : r->columns) out += " [" + c.name + "]";
  for (std::uint64_t row = 0; row < r->row_count; ++row) {
    out += "\nrow:";
    for (std::uint64_t col = 0; col < r->columns.size(); ++col) {
      const auto cell = r->cell(row, col);
      out += cell && !cell->is_null() ? " [" + cell->display_text() + "]" : " null";
    }
  }
  return out;
}

// Runs a script's statements in order on a fresh database and gives each one's answer text.
using ScriptRunner = std::function<std::vector<std::string>(const std::vector<std::string>&)>;

// Runs each script as written and formatted in `dialect` and expects the same answers.
inline void expect_same_answers(const std::vector<std::vector<std::string>>& scripts,
                                sql::SqlDialect dialect, const ScriptRunner& run) {
  for (const auto& script : scripts) {
    std::vector<std::string> formatted;
    for (const std::string& s : script) formatted.push_back(sql::beautify_sql(s, dialect));
    const std::vector<std::string> as_written = run(script);
    const std::vector<std::string> as_formatted = run(formatted);
    ASSERT_EQ(as_written.size(), script.size());
    ASSERT_EQ(as_formatted.size(), script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
      EXPECT_EQ(as_written[i], as_formatted[i])
          << "statement «" << script[i] << "» formatted as «" << formatted[i] << "»";
    }
  }
}

}  // namespace tw::testing
