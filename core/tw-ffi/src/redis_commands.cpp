/*
 * Turns the text of a Redis session into one driver call and its reply into a result set. Text
 * that yields no arguments, or that starts like a table select, scans keys; other text is split by
 * a quote-aware scanner and sent as one command. The reply is flattened to text in a single
 * column. An accepted database switch is also written to the session state, so the caller must
 * hold the session's lock.
 */
#include "redis_commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "registry.hpp"
#include "tw/core/unicode.hpp"
#include "tw/net/runtime.hpp"

namespace tw::ffi {

namespace {

constexpr std::uint64_t kDefaultScanLimit = 500;
constexpr std::uint64_t kMaxScanLimit = 5000;
constexpr std::string_view kScanPrefix = "SELECT * FROM";

// What follows the prefix is not read, so "select * from users" scans the same "*" pattern as an
// empty text. The single spaces must match exactly.
bool starts_with_scan_prefix(std::string_view trimmed) {
  if (trimmed.size() < kScanPrefix.size()) return false;
  return unicode::ascii_upper(trimmed.substr(0, kScanPrefix.size())) == kScanPrefix;
}

// Appends to the caller's string so that nested arrays can recurse into it. They get no brackets:
// [1, [2, 3]] reads "1, 2, 3", and an empty array adds nothing.
void append_resp_text(std::string& out, const redis::RespValue& value) {
  using V = redis::RespValue;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, V::SimpleString>) {
          out += v.text;
        } else if constexpr (std::is_same_v<T, V::Error>) {
          out += "ERR: ";
          out += v.text;
        } else if constexpr (std::is_same_v<T, V::Integer>) {
          out += std::to_string(v.value);
        } else if constexpr (std::is_same_v<T, V::Bulk>) {
          // An absent bulk reads "(nil)", while one that is present but empty adds no text.
          out += v.bytes ? unicode::lossy_utf8(*v.bytes) : std::string("(nil)");
        } else if constexpr (std::is_same_v<T, V::Array>) {
          for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (i > 0) out += ", ";
            append_resp_text(out, v.items[i]);
          }
        } else if constexpr (std::is_same_v<T, V::Nil>) {
          out += "(nil)";
        } else if constexpr (std::is_same_v<T, V::Boolean>) {
          out += v.value ? "true" : "false";
        } else {
          // Makes a newly added reply type fail to compile here until it gets a branch of its own.
          static_assert(std::is_same_v<T, V::Number>);
          out += v.text;
        }
      },
      value.v);
}

// A top-level array gives one row per element, so [1, [2, 3]] becomes the rows "1" and "2, 3", and
// an empty array gives no rows. An error reply is an ordinary row, not a failed call.
ColumnarResultSet command_result(const redis::RespValue& reply) {
  ColumnarResultSet result({ColumnMeta{.name = "response",
                                       .type_name = "text",
                                       .col_type = ColumnType::Text,
                                       .is_primary_key = false,
                                       .foreign_key_table = std::nullopt}});
  auto push = [&](const redis::RespValue& value) {
    result.push_text(format_resp_value(value));
    result.end_row();
  };
  if (const auto* array = reply.get_if<redis::RespValue::Array>()) {
    for (const auto& item : array->items) push(item);
  } else {
    push(reply);
  }
  return result;
}

}  // namespace

std::vector<std::string> parse_redis_args(std::string_view text) {
  std::vector<std::string> arguments;
  std::string current;
  // Set by an opening quote too, so that SET k "" yields three arguments, the last one empty.
  // Testing whether current is empty would lose it.
  bool started = false;
  char quote = 0;  // the open quotation mark, 0 outside quotation
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    const auto c = unicode::decode(text, i, len);
    const std::string_view ch = text.substr(i, len);
    if (quote == 0) {
      if (c && unicode::is_white_space(*c)) {
        if (started) {
          arguments.push_back(std::move(current));
          current.clear();
          started = false;
        }
      } else if (ch == "\"" || ch == "'") {
        // Quotation does not end an argument: a"b c"d is the single argument ab cd.
        quote = ch[0];
        started = true;
      } else {
        current.append(ch);
        started = true;
      }
      i += len;
      continue;
    }
    // Only the open quote and the backslash can be escaped; in "a\nb" both the backslash and the n
    // are kept. A backslash at the very end is literal too.
    if (ch == "\\" && i + 1 < text.size() && (text[i + 1] == quote || text[i + 1] == '\\')) {
      current.push_back(text[i + 1]);
      i += 2;
    } else if (ch.size() == 1 && ch[0] == quote) {
      quote = 0;
      i += 1;
    } else {
      current.append(ch);
      i += len;
    }
  }
  // An unclosed quotation ends with the text, and what it gathered still counts as an argument.
  if (started) arguments.push_back(std::move(current));
  return arguments;
}

std::string format_resp_value(const redis::RespValue& value) {
  std::string out;
  append_resp_text(out, value);
  return out;
}

std::optional<std::uint32_t> select_database_index(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2 || !unicode::iequals_ascii(arguments[0], "select")) {
    return std::nullopt;
  }
  std::string_view digits = arguments[1];
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(d - '0');
    // Checked after each digit, so the 64-bit value cannot overflow: at most 4294967295 enters a
    // step. 4294967296 gives none, as does a lone "+".
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

CallResult<ColumnarResultSet> run_redis_text(SessionState& session, std::string_view text,
                                             std::optional<std::uint64_t> row_limit) {
  if (auto pool = runtime(); !pool) {
    return call_error(code::kQueryFailed, std::move(pool.error().message));
  }
  auto& driver = std::get<redis::RedisDriver>(session.driver.connection);
  const std::string_view trimmed = unicode::trim(text);
  std::vector<std::string> arguments;
  if (!trimmed.empty() && !starts_with_scan_prefix(trimmed)) arguments = parse_redis_args(trimmed);

  if (arguments.empty()) {
    // No limit gives 500, 100 stays 100 and 20000 is cut to 5000.
    const std::uint64_t limit = row_limit ? std::min(*row_limit, kMaxScanLimit) : kDefaultScanLimit;
    auto scanned = net::block_on(driver, driver.scan_keys("*", limit));
    if (!scanned) return call_error(code::kQueryFailed, std::move(scanned.error().message));
    return std::move(*scanned);
  }

  // Read before the next line moves the arguments away.
  const auto database_index = select_database_index(arguments);
  auto reply = net::block_on(driver, driver.command(std::move(arguments)));
  if (!reply) return call_error(code::kQueryFailed, std::move(reply.error().message));
  ColumnarResultSet result = command_result(*reply);
  // The call can succeed and still carry a server error, in which case the database has not
  // changed. After an accepted "select 3" both names become "db3", which normalize_schema then
  // returns for a blank schema.
  if (database_index && !reply->is<redis::RespValue::Error>()) {
    session.database = "db" + std::to_string(*database_index);
    session.current_schema = session.database;
  }
  return result;
}

}  // namespace tw::ffi
