// The C library's calls without a session on any bytes: the SQL text services, the comparison,
// both imports and the export of a stored result. The input is a cursor (its first two bytes)
// and up to three text arguments separated by NUL bytes. Every reply must be there, be valid
// UTF-8 without NUL bytes, and, except the formatted SQL and the exported text, read as JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/json.hpp"
#include "tw/core/unicode.hpp"
#include "tw_ffi.h"

namespace {

// Checks one reply and hands it back.
void check(char* reply, bool json) {
  if (reply == nullptr) std::abort();
  const std::string_view text(reply);
  if (tw::unicode::find_utf8_fault(text)) std::abort();
  if (json && !tw::json::parse(text)) std::abort();
  tw_string_free(reply);
}

// A stored result with every kind of cell, a NUL byte in a text and a repeated column name.
std::uint64_t stored_result() {
  static const std::uint64_t handle = [] {
    const std::uint64_t session = tw_sqlite_open(":memory:");
    char* reply = tw_session_execute_query_json(
        session,
        "SELECT 1 AS a, 'x' || char(0) || '=y' AS a, NULL AS n, x'00ff' AS b, -1.5 AS f, "
        "'<\"|,\n' AS t",
        0);
    std::uint64_t h = 0;
    const char* at = std::strstr(reply, "\"result_handle\":");
    if (at != nullptr) h = std::strtoull(at + 16, nullptr, 10);
    tw_string_free(reply);
    return h;
  }();
  return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::uint64_t cursor = 0;
  if (input.size() >= 2) {
    cursor = static_cast<std::uint64_t>(data[0]) | static_cast<std::uint64_t>(data[1]) << 8;
    input.remove_prefix(2);
  }
  std::vector<std::string> args;
  while (args.size() < 2) {
    const std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    args.emplace_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  args.emplace_back(input.substr(0, input.find('\0')));
  args.resize(3);
  const char* a = args[0].c_str();
  const char* b = args[1].c_str();
  const char* c = args[2].c_str();

  check(tw_sql_highlight_tokens_json(a, c), true);
  check(tw_sql_split_statements_json(a, c), true);
  check(tw_sql_statement_at_cursor_json(a, cursor, c), true);
  check(tw_sql_complete_json(a, cursor, b, c), true);
  check(tw_sql_beautify(a, c), false);
  check(tw_sql_evaluate_safe_mode_json(a, b, c), true);
  check(tw_sql_evaluate_redis_safe_mode_json(a, b), true);
  check(tw_compare_schemas_json(a, b, c), true);
  check(tw_import_connection_url_json(a, b), true);
  check(tw_import_tableplus_plist_json(a), true);
  check(tw_export_result(stored_result(), a, b, c), false);
  return 0;
}
