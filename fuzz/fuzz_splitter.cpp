// The first byte picks the dialect, the rest is the SQL text. Splits it and checks that every
// span lies inside the text, in order and without overlap, that its text is the trimmed slice
// it claims, and that the statement at a cursor is one of the spans.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tw/core/unicode.hpp"
#include "tw/sql/splitter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto dialect = static_cast<tw::sql::SqlDialect>(data[0] % 6);
  const std::string_view sql(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto spans = tw::sql::split_statements(sql, dialect);
  std::uint64_t prev_end = 0;
  for (const auto& s : spans) {
    if (s.byte_start >= s.byte_end || s.byte_end > sql.size() || s.byte_start < prev_end) abort();
    if (s.text.empty()) abort();
    // The text is the span's beginning, after the white space that trimming took.
    const std::string_view whole = sql.substr(s.byte_start, s.byte_end - s.byte_start);
    if (!tw::unicode::trim_start(whole).starts_with(s.text)) abort();
    prev_end = s.byte_end;
  }

  const std::uint64_t cursor = sql.empty() ? 0 : data[size - 1] % (sql.size() + 2);
  const auto at = tw::sql::statement_at_cursor(sql, cursor, dialect);
  if (at.has_value() != !spans.empty()) abort();
  if (at) {
    bool found = false;
    for (const auto& s : spans) found = found || s == *at;
    if (!found) abort();
  }
  return 0;
}
