#include "tw/session/untyped_match.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "tw/core/json.hpp"
#include "tw/sql/quote.hpp"

namespace tw::session {

bool shows_as_number(std::string_view text) {
  const char* first = text.data();
  const char* last = first + text.size();
  std::int64_t integer = 0;
  if (auto [end, ec] = std::from_chars(first, last, integer); ec == std::errc() && end == last) {
    std::string shown;
    json::append_int64(shown, integer);
    return shown == text;
  }
  // Too large for an integer, or with a fraction: SQLite holds it as a real.
  double real = 0;
  const auto [end, ec] = std::from_chars(first, last, real, std::chars_format::fixed);
  if (ec != std::errc() || end != last || !std::isfinite(real)) return false;
  return json::display_float(real) == text;
}

void append_untyped_match(std::string& out, std::string_view shown, sql::SqlDialect dialect,
                          bool negated) {
  if (!shows_as_number(shown)) {
    out += negated ? " <> " : " = ";
    sql::append_quoted_string_literal(out, shown, dialect);
    return;
  }
  // The display form is also a numeric literal: digits, a "-" and a "." at most.
  out += negated ? " NOT IN (" : " IN (";
  out += shown;
  out += ", ";
  sql::append_quoted_string_literal(out, shown, dialect);
  out += ')';
}

}  // namespace tw::session
