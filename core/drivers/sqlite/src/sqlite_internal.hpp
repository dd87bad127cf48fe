#pragma once

// Helpers shared by the driver's source files: statement ownership, error texts and the
// one-statement preparation rule.

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "tw/core/error.hpp"

namespace tw::sqlite {

namespace text_detail {
inline void append_piece(std::string& out, std::string_view s) {
  out += s;
}
inline void append_piece(std::string& out, const char* s) {
  out += s;
}
inline void append_piece(std::string& out, const std::string& s) {
  out += s;
}
template <class Int>
requires std::is_integral_v<Int>
void append_piece(std::string& out, Int v) {
  out += std::to_string(v);
}
}  // namespace text_detail

// Concatenates texts and integers (GCC 12 has no std::format).
template <class... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string out;
  (text_detail::append_piece(out, pieces), ...);
  return out;
}

namespace detail {
struct InterruptHolder {
  std::mutex mutex;
  sqlite3* db = nullptr;
};
}  // namespace detail

struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

inline constexpr std::string_view kMultipleStatements = "Multiple statements provided";

// The connection's own message when it belongs to `rc`, else SQLite's generic text for `rc`.
std::string engine_text(sqlite3* db, int rc);

// As engine_text, plus " in <sql> at offset N" for syntax-level errors with a known offset.
std::string prepare_error_text(sqlite3* db, int rc, std::string_view sql);

// "Wrong number of parameters passed to query. Got 0, needed N"
std::string parameter_count_text(int needed);

// Prepares the one statement of `sql`. Trailing white space, semicolons and comments are
// allowed; a second statement is refused with "Multiple statements provided". A text with no
// statement at all gives a null statement. Failures carry InvalidArgument.
Result<StmtPtr> prepare_single(sqlite3* db, std::string_view sql);

// The name a database file is listed under: the final component of `path` under either
// separator, ignoring trailing separators and "." components; "main" for a root, a drive, a UNC
// share or a path ending in "..".
std::string database_name_for_path(std::string_view path);

// Prepares and steps each statement of `batch` once, stopping at the first failure.
// Returns false when a statement failed.
bool run_batch(sqlite3* db, std::string_view batch);

// Prepares and steps one fixed statement to its end, discarding rows. Returns the engine
// error text on failure.
std::optional<std::string> run_simple(sqlite3* db, const char* sql);

}  // namespace tw::sqlite
