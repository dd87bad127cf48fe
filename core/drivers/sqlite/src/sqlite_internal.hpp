#pragma once

// Helpers shared by the driver's source files: statement ownership, error texts and the
// one-statement preparation rule.

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tw/core/error.hpp"

namespace tw::sqlite {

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

// Prepares and steps each statement of `batch` once, stopping at the first failure.
// Returns false when a statement failed.
bool run_batch(sqlite3* db, std::string_view batch);

// Prepares and steps one fixed statement to its end, discarding rows. Returns the engine
// error text on failure.
std::optional<std::string> run_simple(sqlite3* db, const char* sql);

}  // namespace tw::sqlite
