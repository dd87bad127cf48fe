#pragma once

// Redis sessions at the execute call: a command line split into arguments, every reply shown as
// text, key scans, and the database switch of "select N".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boundary.hpp"
#include "tw/core/result_set.hpp"
#include "tw/redis/resp.hpp"

namespace tw::ffi {

struct SessionState;

// Splits a command line at Unicode white space outside quotation; "..." and '...' quote, with
// \<quote> and \\ as escapes inside. Never fails; a blank text gives no arguments.
std::vector<std::string> parse_redis_args(std::string_view text);

// The display text of a reply: errors as "ERR: <text>", null bulks and arrays as "(nil)", arrays
// as their elements joined with ", ", bulk bytes read as UTF-8 (invalid bytes as U+FFFD).
std::string format_resp_value(const redis::RespValue& value);

// The database index of "select N" (N an unsigned 32-bit decimal, an optional "+" first);
// none for any other command line.
std::optional<std::uint32_t> select_database_index(const std::vector<std::string>& arguments);

// The Redis branch of the execute call, under the session's lock: a key scan (an empty text, or
// one starting "SELECT * FROM") or one command whose reply becomes a one-column result.
CallResult<ColumnarResultSet> run_redis_text(SessionState& session, std::string_view text,
                                             std::optional<std::uint64_t> row_limit);

}  // namespace tw::ffi
