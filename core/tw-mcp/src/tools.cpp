/*
 * Answers MCP tool calls against one SQLite database. handle_tool_call checks the shape of the
 * request and picks one of three handlers by name; two of them read the schema and the third runs
 * a single read-only query. Bad arguments are refused before the driver is touched, and failures
 * come back as error responses carrying the caller's id. Query time is bounded by a Watchdog
 * thread that lives only while the query runs, and reply size by a running estimate followed by a
 * check of the finished text.
 */
#include "tw/mcp/tools.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "tw/core/platform.hpp"
#include "tw/core/schema.hpp"
#include "tw/core/unicode.hpp"
#include "tw/exporter/export.hpp"
#include "tw/sql/safe_mode.hpp"
#include "tw/sql/splitter.hpp"
#include "tw/sqlite/driver.hpp"

namespace tw::mcp {

namespace {

// Shared by the estimate check and the final check in run_read_query. The byte count is spelled
// out in the text, so changing kQueryOutputLimit does not update it.
constexpr std::string_view kResponseTooLarge =
    "MCP query response exceeds 2097152 byte safety limit; narrow your SELECT or lower max_rows";

// Wraps the text as the only item of the result's "content" array. JSON produced by the tools
// therefore travels as a string inside the reply, not as nested JSON.
JsonRpcResponse tool_text(const json::Value& id, std::string text) {
  json::Value item = json::Value::object();
  item["text"] = json::Value(std::move(text));
  item["type"] = json::Value("text");
  json::Value result = json::Value::object();
  result["content"] = json::Value(json::Array{std::move(item)});
  return JsonRpcResponse::ok(id, std::move(result));
}

// Tables come before views, and a view gets the suffix " (view)". describe_table accepts that
// suffix, so a name from this list can be passed back unchanged.
JsonRpcResponse list_tables(sqlite::SqliteDriver& driver, const json::Value& id) {
  auto schema = driver.introspect_schema();
  if (!schema) return JsonRpcResponse::fail(id, kServerError, schema.error().to_string());
  json::Array names;
  for (const auto& t : schema->tables) names.push_back(json::Value(t.name));
  for (const auto& v : schema->views) names.push_back(json::Value(v.name + " (view)"));
  return tool_text(id, json::Value(std::move(names)).dump(json::Layout::Indented));
}

JsonRpcResponse describe_table(sqlite::SqliteDriver& driver, const json::Value& id,
                               const json::Value& arguments) {
  const json::Value* table = arguments.find("table");
  if (table == nullptr || !table->is_string()) {
    return JsonRpcResponse::fail(id, kInvalidParams,
                                 "missing or non-string required argument 'table'");
  }
  const std::string& name = table->as_string();
  if (unicode::is_blank(name)) {
    return JsonRpcResponse::fail(id, kInvalidParams, "argument 'table' must not be empty");
  }
  auto schema = driver.introspect_schema();
  if (!schema) return JsonRpcResponse::fail(id, kServerError, schema.error().to_string());

  // Returns a pointer into `schema`, so it is valid only while that local lives.
  auto find_table = [&](std::string_view n) -> const TableInfo* {
    for (const auto& t : schema->tables) {
      if (t.name == n) return &t;
    }
    return nullptr;
  };
  auto find_view = [&](std::string_view n) -> const ViewInfo* {
    for (const auto& v : schema->views) {
      if (v.name == n) return &v;
    }
    return nullptr;
  };
  // The exact name is tried before any suffix is cut, so an object really called "x (view)" is
  // still found under its own name.
  if (const auto* t = find_table(name)) return tool_text(id, to_json(*t, json::Layout::Indented));
  if (const auto* v = find_view(name)) return tool_text(id, to_json(*v, json::Layout::Indented));
  constexpr std::string_view kViewSuffix = " (view)";
  if (name.size() >= kViewSuffix.size() && name.ends_with(kViewSuffix)) {
    const std::string_view bare =
        std::string_view(name).substr(0, name.size() - kViewSuffix.size());
    // "orders (view)" is 13 characters and the suffix 7, which leaves "orders". Views are searched
    // first here because the suffix asks for one.
    if (const auto* v = find_view(bare)) return tool_text(id, to_json(*v, json::Layout::Indented));
    if (const auto* t = find_table(bare)) return tool_text(id, to_json(*t, json::Layout::Indented));
  }
  return JsonRpcResponse::fail(id, kNotFound, "table or view not found: " + name);
}

// Interrupts the connection when a query outlives its first wait, then again after every later
// wait, until the query reports back.
class Watchdog {
 public:
  explicit Watchdog(sqlite::SqliteInterruptHandle handle) : handle_(std::move(handle)) {}

  // Turns a failed thread launch into an error code. thread_ then stays unjoinable, which finish()
  // allows for.
  std::error_code start() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return e.code();
    }
    pthread_setname_np(thread_.native_handle(), "tw-mcp-watchdog");
    return {};
  }

  // The lock is released before the join because run() must retake the mutex to leave its wait. A
  // second call is harmless, so the explicit call and the destructor can both run it.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  ~Watchdog() { finish(); }

 private:
  // A query still running is interrupted at about 5000 ms, then 5050, 5100 and so on, which covers
  // an interrupt that arrived too early to stop it. The mutex is held during interrupt(), so none
  // can begin once finish() has set done_.
  void run() {
    std::unique_lock lock(mutex_);
    auto wait = std::chrono::milliseconds(5000);
    while (!cv_.wait_for(lock, wait, [this] { return done_; })) {
      handle_.interrupt();
      wait = std::chrono::milliseconds(50);
    }
  }

  sqlite::SqliteInterruptHandle handle_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Guarded by mutex_; it is also the wait's predicate, so a finish() that comes before the wait
  // begins is not missed.
  bool done_ = false;
  std::thread thread_;
};

// Tests against SIZE_MAX - b because a + b itself could wrap to a small number and slip under the
// limit.
std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

JsonRpcResponse run_read_query(sqlite::SqliteDriver& driver, const json::Value& id,
                               const json::Value& arguments) {
  const json::Value* sql_arg = arguments.find("sql");
  if (sql_arg == nullptr || !sql_arg->is_string()) {
    return JsonRpcResponse::fail(id, kInvalidParams,
                                 "missing or non-string required argument 'sql'");
  }
  const std::string& sql_text = sql_arg->as_string();
  if (unicode::is_blank(sql_text)) {
    return JsonRpcResponse::fail(id, kInvalidParams, "argument 'sql' must not be empty");
  }
  std::uint64_t max_rows = kDefaultMaxRows;
  if (const json::Value* m = arguments.find("max_rows"); m != nullptr && !m->is_null()) {
    std::uint64_t v = 0;
    // The order matters: the number is read only after both type checks pass, and v is assigned
    // inside the condition. Zero is refused, while a value above kLargestMaxRows is lowered to it
    // without an error.
    if (!m->is_number() || !m->as_number().is_u64() || (v = m->as_number().u64()) == 0) {
      return JsonRpcResponse::fail(id, kInvalidParams,
                                   "argument 'max_rows' must be a positive integer");
    }
    max_rows = v > kLargestMaxRows ? kLargestMaxRows : v;
  }
  const auto statements = sql::split_statements(sql_text, sql::SqlDialect::Sqlite);
  if (statements.empty()) {
    return JsonRpcResponse::fail(id, kInvalidParams,
                                 "argument 'sql' contains no executable statement");
  }
  if (statements.size() > 1) {
    return JsonRpcResponse::fail(
        id, kSafeModeRefused,
        "Safe Mode blocked multi-statement MCP query: only a single read-only statement is "
        "allowed");
  }
  // Anything not rated ReadOnly is refused here, before execution; the call below also sets
  // force_read_only.
  const auto verdict =
      sql::evaluate_safe_mode(sql_text, SafeModeLevel::Guarded, sql::SqlDialect::Sqlite);
  if (verdict.safety_class != sql::StatementSafetyClass::ReadOnly) {
    return JsonRpcResponse::fail(id, kSafeModeRefused,
                                 "Safe Mode blocked mutating MCP query (" + verdict.reason +
                                     "): explicit user write approval required");
  }

  // Holds a placeholder error until the query assigns it, since it must outlive the watchdog's
  // block.
  Result<ColumnarResultSet> result = fail(ErrorCode::Internal, "query did not run");
  {
    // The block ends the watchdog before the result is used, so no late interrupt can hit later
    // work on the connection. If the thread cannot start, the query is not run at all.
    Watchdog watchdog(driver.interrupt_handle());
    if (auto ec = watchdog.start()) {
      return JsonRpcResponse::fail(
          id, kServerError,
          "failed to start query timeout watchdog: " + platform::system_message(ec));
    }
    result = driver.execute_query_bounded(
        statements[0].text,
        {.row_limit = max_rows, .byte_budget = kQueryByteBudget, .force_read_only = true});
    watchdog.finish();
  }
  if (!result) return JsonRpcResponse::fail(id, kServerError, result.error().to_string());

  // Rows are JSON objects, so two columns sharing a name, as in "SELECT 1 AS a, 2 AS a", would
  // overwrite each other without distinct keys. Key c belongs to column c.
  const auto keys = unique_mcp_column_keys(result->columns);
  std::size_t estimate = 2;
  json::Array rows;
  rows.reserve(static_cast<std::size_t>(result->row_count));
  for (std::uint64_t r = 0; r < result->row_count; ++r) {
    json::Value row = json::Value::object();
    for (std::size_t c = 0; c < keys.size(); ++c) {
      // A 2-byte key with a 3-byte text adds 2 + 6 + 3 = 11 to the estimate, and with a null 2 + 6
      // + 4 = 12. Non-null values are written as JSON strings, numbers included.
      auto cell = result->cell(r, c);
      estimate = saturating_add(estimate, keys[c].size());
      estimate = saturating_add(estimate, 6);
      if (!cell || cell->is_null()) {
        estimate = saturating_add(estimate, 4);
        row[keys[c]] = json::Value();
      } else {
        std::string text = cell->display_text();
        estimate = saturating_add(estimate, text.size());
        row[keys[c]] = json::Value(std::move(text));
      }
      // Checked per cell, so an oversized result stops before the remaining rows are built.
      if (estimate > kQueryOutputLimit) {
        return JsonRpcResponse::fail(id, kServerError, std::string(kResponseTooLarge));
      }
    }
    rows.push_back(std::move(row));
  }
  std::string text = json::Value(std::move(rows)).dump(json::Layout::Indented);
  // The estimate leaves out indentation and escaping, so the finished text can be larger and is
  // measured again.
  if (text.size() > kQueryOutputLimit) {
    return JsonRpcResponse::fail(id, kServerError, std::string(kResponseTooLarge));
  }
  return tool_text(id, std::move(text));
}

}  // namespace

std::vector<std::string> unique_mcp_column_keys(std::span<const ColumnMeta> columns) {
  return exporter::unique_json_column_keys(columns);
}

JsonRpcResponse handle_tool_call(sqlite::SqliteDriver& driver, const json::Value& id,
                                 const json::Value& params) {
  if (!params.is_object()) {
    return JsonRpcResponse::fail(id, kInvalidParams, "params must be an object");
  }
  const json::Value* name = params.find("name");
  if (name == nullptr || !name->is_string()) {
    return JsonRpcResponse::fail(id, kInvalidParams,
                                 "missing or non-string required parameter 'name'");
  }
  // Static, so the pointer taken below stays valid. With absent or null arguments, list_tables
  // works and the other tools report their own missing argument.
  static const json::Value kNoArguments = json::Value::object();
  const json::Value* arguments = params.find("arguments");
  if (arguments == nullptr || arguments->is_null()) {
    arguments = &kNoArguments;
  } else if (!arguments->is_object()) {
    return JsonRpcResponse::fail(id, kInvalidParams, "parameter 'arguments' must be a JSON object");
  }
  const std::string& tool = name->as_string();
  if (tool == "list_tables") return list_tables(driver, id);
  if (tool == "describe_table") return describe_table(driver, id, *arguments);
  if (tool == "run_read_query") return run_read_query(driver, id, *arguments);
  return JsonRpcResponse::fail(id, kInvalidParams, "unknown tool: " + tool);
}

}  // namespace tw::mcp
