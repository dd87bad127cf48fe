// The staging calls' readers of host input: primary-key lists and value objects read without
// fault, and what they read writes back to JSON that reads the same; value texts typed by every
// kind of column type keep their text wherever they stay text, and give finite floats and
// integers that print back to a number of the same value.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "staging.hpp"
#include "tw/core/json.hpp"
#include "tw/core/unicode.hpp"
#include "typed_cell.hpp"

namespace {

using tw::CellKind;
using tw::CellValue;

void require(bool condition) {
  if (!condition) std::abort();
}

void check_pk_columns(std::string_view text) {
  auto read = tw::ffi::read_pk_columns(text);
  if (!read) return;
  std::string out;
  tw::json::JsonWriter w(out);
  w.begin_array();
  for (const auto& c : *read) {
    w.begin_object();
    w.member("col", c.col);
    w.member_opt_string("val", c.val);
    w.member("is_null", c.is_null);
    w.end_object();
  }
  w.end_array();
  auto again = tw::ffi::read_pk_columns(out);
  require(again.has_value() && *again == *read);
}

void check_value_texts(std::string_view text) {
  auto read = tw::ffi::read_value_texts(text);
  if (!read) return;
  std::string out;
  tw::json::JsonWriter w(out);
  w.begin_object();
  for (const auto& [column, value] : *read) w.member_opt_string(column, value);
  w.end_object();
  auto again = tw::ffi::read_value_texts(out);
  require(again.has_value() && *again == *read);
}

constexpr std::string_view kTypes[] = {
    "INTEGER", "BIGINT UNSIGNED", "INT(11)", "NUMERIC(10,2)", "DOUBLE PRECISION",
    "REAL",    "BOOLEAN",         "TEXT",    "_INT4",         "INTEGER[]",
    "JSON",    " INT8 "};

// Whether `text` reads as an integer in the ordinary syntax ([+-]digits).
bool integer_syntax(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void check_typed(std::string_view text, std::optional<std::string_view> type) {
  const CellValue cell = tw::ffi::parse_typed_cell(text, false, type);
  switch (cell.kind()) {
    case CellKind::Text:
    case CellKind::Decimal:
      require(cell.as_text() == text);
      break;
    case CellKind::Int64: {
      require(integer_syntax(text));
      const std::string printed = cell.display_text();
      if (!type) require(printed == text);  // only the canonical form without a type
      break;
    }
    case CellKind::Float64:
      require(std::isfinite(cell.as_float64()));
      break;
    case CellKind::Bool:
      require(text.size() <= 5);
      break;
    default:
      std::abort();  // null only with the flag; timestamp, json, binary never
  }
  require(tw::ffi::parse_typed_cell(text, true, type).is_null());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Text arguments reach the library as valid UTF-8.
  const std::string text =
      tw::unicode::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  check_pk_columns(text);
  check_value_texts(text);
  check_typed(text, std::nullopt);
  for (std::string_view type : kTypes) check_typed(text, type);
  return 0;
}
