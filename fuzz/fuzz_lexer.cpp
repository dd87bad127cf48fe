// The first byte picks the dialect, the rest is the SQL text. Checks that the tokens cover the
// text without gap, overlap or empty token, that the UTF-16 offsets add up, that the remembered
// scans change nothing, and that the closed-literal checks accept every token text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../core/tw-sql/src/lexer_internal.hpp"
#include "tw/sql/lexer.hpp"

namespace {

std::uint64_t reference_utf16(std::string_view bytes) {
  std::uint64_t units = 0;
  for (unsigned char c : bytes) units += c < 0x80 ? 1 : c >= 0xF0 ? 2 : c >= 0xC0 ? 1 : 0;
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto dialect = static_cast<tw::sql::SqlDialect>(data[0] % 6);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto tokens = tw::sql::tokenize(text, dialect);
  std::uint64_t pos = 0;
  std::uint64_t utf16 = 0;
  for (const auto& t : tokens) {
    if (t.byte_start != pos || t.byte_end <= t.byte_start || t.byte_end > text.size()) abort();
    if (t.utf16_start != utf16) abort();
    if (t.utf16_len != reference_utf16(text.substr(t.byte_start, t.byte_end - t.byte_start))) {
      abort();
    }
    pos = t.byte_end;
    utf16 += t.utf16_len;
    auto piece = t.slice(text);
    (void)tw::sql::is_closed_string_literal(piece, dialect);
    (void)tw::sql::is_closed_quoted_identifier(piece, dialect);
  }
  if (pos != text.size() || tw::sql::utf16_units(text) != reference_utf16(text)) abort();
  if (tokens != tw::sql::detail::tokenize_without_shortcuts(text, dialect)) abort();
  return 0;
}
