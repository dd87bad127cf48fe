// Query execution, result storage with eviction, viewports and cursor release.

#include <limits>
#include <vector>

#include "boundary.hpp"
#include "redis_commands.hpp"
#include "registry.hpp"
#include "tw/net/runtime.hpp"
#include "tw/sql/splitter.hpp"
#include "tw_ffi.h"

namespace tw::ffi {

namespace {

inline constexpr std::string_view kClosedWhileRunning = "session closed while query was running";

// Runs the statements of a script one after another, each by itself; the first failure ends the
// script. `run(statement) -> Result<ColumnarResultSet>`.
template <class Run>
CallResult<ColumnarResultSet> run_script(const std::string& sql, sql::SqlDialect dialect,
                                         Run&& run) {
  // A script without statements skips the loop, and the default-constructed result goes to the
  // totals with a count of 0.
  const auto statements = sql::split_statements(sql, dialect);
  ColumnarResultSet last;
  ScriptTotals totals;
  for (const auto& statement : statements) {
    auto r = run(statement.text);
    // Nothing here undoes earlier statements: when the second of three fails, the first has
    // already run, its result is dropped and the third is never sent.
    if (!r) return call_error(code::kQueryFailed, std::move(r.error().message));
    // Must come before the move on the next line, which empties the result the totals are read
    // from.
    totals.add(*r);
    last = std::move(*r);
  }
  totals.apply(last, statements.size());
  return last;
}

CallResult<ColumnarResultSet> execute_on(SessionState& session, const std::string& sql,
                                         std::optional<std::uint64_t> row_limit) {
  auto& connection = session.driver.connection;
  if (auto* sqlite = std::get_if<sqlite::SqliteDriver>(&connection)) {
    const sqlite::QueryBounds bounds{.row_limit = row_limit,
                                     .byte_budget = std::nullopt,
                                     .force_read_only = sqlite->read_only()};
    return run_script(sql, session.dialect, [&](const std::string& statement) {
      return sqlite->execute_query_bounded(statement, bounds);
    });
  }
  if (auto* postgres = std::get_if<postgres::PostgresDriver>(&connection)) {
    // Checked first so that a runtime that could not be built comes back as an internal error
    // before any work is handed to the connection. The pool itself is not needed here.
    if (auto pool = runtime(); !pool) {
      return call_error(code::kInternal, std::move(pool.error().message));
    }
    return run_script(sql, session.dialect, [&](const std::string& statement) {
      return net::block_on(*postgres, postgres->execute_query(statement, row_limit));
    });
  }
  // Has to stay the last branch: the callee takes the Redis driver out of the variant with
  // std::get, which throws for either of the other two.
  return run_redis_text(session, sql, row_limit);
}

// Stores the result of a session's query under a new handle, evicting the lowest handle when
// 512 are stored already.
CallResult<std::pair<std::uint64_t, std::shared_ptr<const ColumnarResultSet>>> store_result(
    std::uint64_t session_handle, ColumnarResultSet result) {
  auto shared = std::make_shared<const ColumnarResultSet>(std::move(result));
  // Taken before the checks below, so a result that is then refused leaves a gap in the handle
  // sequence.
  const std::uint64_t handle = take_handle();
  // Released after both locks: freeing a large result takes a while.
  StoredResult evicted;
  {
    auto session_registry = sessions().lock_shared();
    if (!session_registry) return call_error(code::kInternal, std::string(kSessionPoisoned));
    // Checked and inserted under the session registry's lock, so that a close, which removes
    // the session before it sweeps the results, never leaves one of its results behind.
    if (!(*session_registry)->contains(session_handle)) {
      return call_error(code::kInternal, std::string(kClosedWhileRunning));
    }
    auto result_registry = results().lock();
    if (!result_registry) return call_error(code::kInternal, std::string(kResultsPoisoned));
    ResultMap& stored = **result_registry;
    // The map is ordered by handle, so begin() is the lowest. With 512 stored, one goes and the
    // new one brings the count back to 512.
    if (stored.size() >= kMaxStoredResults) {
      evicted = std::move(stored.begin()->second);
      stored.erase(stored.begin());
    }
    stored.emplace(handle, StoredResult{shared, session_handle});
  }
  // The caller gets its own reference, so it can still describe the result if another thread
  // evicts or frees it right after the locks are gone.
  return std::pair{handle, std::move(shared)};
}

// Describes the result without its rows: the host passes result_handle to the viewport call to
// read those.
void write_envelope(json::JsonWriter& w, std::uint64_t handle, const ColumnarResultSet& r) {
  w.begin_object();
  w.member_u64("result_handle", handle);
  write_columns_json(w, "columns", r.columns);
  w.member_u64("row_count", r.row_count);
  w.member_opt_u64("affected_rows", r.affected_rows);
  w.member_u64("execution_time_ms", r.execution_time_ms);
  w.member("truncated", r.truncated);
  w.end_object();
}

char* execute_query(std::uint64_t session_handle, const char* sql_arg, std::uint64_t limit) {
  const std::string sql = read_text(sql_arg);
  // A limit of 0 means the host set none. SQL then runs without a row limit, while a Redis key
  // scan falls back to its own default of 500.
  const std::optional<std::uint64_t> row_limit =
      limit == 0 ? std::nullopt : std::optional<std::uint64_t>(limit);
  // Declared outside the block so that it survives the session lock. The block must end before
  // store_result, which takes the registry locks: none of those may be taken while a session lock
  // is held. The session can therefore be closed in between, which store_result checks for.
  CallResult<ColumnarResultSet> outcome;
  {
    auto locked = lock_session(session_handle);
    if (!locked) return json_err(locked.error());
    outcome = execute_on(**locked, sql, row_limit);
  }
  if (!outcome) return json_err(outcome.error());
  auto stored = store_result(session_handle, std::move(*outcome));
  if (!stored) return json_err(stored.error());
  return json_ok([&](json::JsonWriter& w) { write_envelope(w, stored->first, *stored->second); });
}

// Keys in byte order: "row_start", "rows", "total_rows"; each cell {"null","text"}. Written
// straight into the reply, a row at a time: a viewport may span millions of rows.
char* viewport_reply(const ColumnarResultSet& r, std::uint64_t row_start, std::uint64_t row_count) {
  // Compares by subtraction because the sum could wrap. With row_start 10 and the largest
  // row_count, the sum would wrap to 9 and the loop would write no rows; here the end becomes the
  // maximum and is then cut to the rows there are. With start 90, count 20 and 100 rows, the end
  // is 100 and ten rows are written.
  const std::uint64_t wanted_end = row_count > std::numeric_limits<std::uint64_t>::max() - row_start
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : row_start + row_count;
  const std::uint64_t end = std::min(wanted_end, r.row_count);
  const std::size_t columns = r.columns.size();
  std::string text;
  JsonReply reply;
  json::JsonWriter& w = reply.writer();
  w.begin_object();
  w.member_u64("row_start", row_start);
  w.key("rows");
  w.begin_array();
  // A start at or past the end is no error: the reply has an empty "rows" array and still gives
  // the true total.
  for (std::uint64_t row = row_start; row < end; ++row) {
    w.begin_array();
    for (std::size_t column = 0; column < columns; ++column) {
      const CellView cell = r.cell_view(row, column);
      // One string serves all cells; clearing it keeps the previous cell's text out of this one.
      text.clear();
      cell.append_display_text(text);
      w.begin_object();
      // The flag is what tells a null from a cell whose text happens to read the same.
      w.member("null", cell.is_null());
      w.member("text", std::string_view(text));
      w.end_object();
    }
    w.end_array();
    reply.flush();
  }
  w.end_array();
  w.member_u64("total_rows", r.row_count);
  w.end_object();
  return reply.release();
}

char* fetch_viewport(std::uint64_t result_handle, std::uint64_t row_start,
                     std::uint64_t row_count) {
  // Needs no session lock, so rows can be read while the session runs another query. The reference
  // held here keeps the result alive until the reply is written.
  auto found = find_result(result_handle);
  if (!found) return json_err(found.error());
  return viewport_reply(**found, row_start, row_count);
}

// An unknown handle, or one already freed or evicted, is ignored, and so is a poisoned registry. A
// viewport or export still reading the result holds its own reference, so the memory goes when the
// last of them finishes.
void free_result(std::uint64_t result_handle) {
  StoredResult freed;  // released after the lock
  if (auto registry = results().lock()) {
    auto it = (*registry)->find(result_handle);
    if (it != (*registry)->end()) {
      freed = std::move(it->second);
      (*registry)->erase(it);
    }
  }
}

}  // namespace

}  // namespace tw::ffi

using namespace tw::ffi;

extern "C" {

char* tw_session_execute_query_json(uint64_t session, const char* sql, uint64_t row_limit) {
  return trap_text([&] { return execute_query(session, sql, row_limit); });
}

char* tw_cursor_fetch_viewport_json(uint64_t result, uint64_t row_start, uint64_t row_count) {
  return trap_text([&] { return fetch_viewport(result, row_start, row_count); });
}

void tw_cursor_free(uint64_t result) {
  trap_void([&] { free_result(result); });
}

}  // extern "C"
