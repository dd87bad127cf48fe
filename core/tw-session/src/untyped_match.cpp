#include "tw/session/untyped_match.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "tw/core/json.hpp"
#include "tw/sql/quote.hpp"

namespace tw::session {

std::optional<CellValue> number_shown_as(std::string_view text) {
  const char* first = text.data();
  const char* last = first + text.size();
  std::int64_t integer = 0;
  if (auto [end, ec] = std::from_chars(first, last, integer); ec == std::errc() && end == last) {
    std::string shown;
    json::append_int64(shown, integer);
    if (shown == text) return CellValue::int64(integer);
    // -0 is no integer's text, but the real -0.0 shows so.
  }
  // Too large for an integer, with a fraction, a negative zero or an infinity: SQLite holds it as
  // a real. A real always shows positionally, so only that form can be one.
  double real = 0;
  const auto [end, ec] = std::from_chars(first, last, real, std::chars_format::fixed);
  if (ec != std::errc() || end != last || std::isnan(real)) return std::nullopt;
  if (json::display_float(real) != text) return std::nullopt;
  return CellValue::float64(real);
}

void append_untyped_match(std::string& out, std::string_view shown, sql::SqlDialect dialect,
                          bool negated) {
  const std::optional<CellValue> number = number_shown_as(shown);
  if (!number) {
    out += negated ? " <> " : " = ";
    sql::append_quoted_string_literal(out, shown, dialect);
    return;
  }
  out += negated ? " NOT IN (" : " IN (";
  // The number's own literal: an infinity has no digits to write (9e999 in SQLite).
  sql::append_quoted_literal(out, number->view(), dialect);
  out += ", ";
  sql::append_quoted_string_literal(out, shown, dialect);
  out += ')';
}

}  // namespace tw::session
