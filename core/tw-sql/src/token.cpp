/*
 * Gives tokens their printable side: the name of a kind, the text between two byte offsets, and a
 * length in UTF-16 units.
 */
#include "tw/sql/token.hpp"

#include <array>

#include "utf16_count.hpp"

namespace tw::sql {

std::string_view to_word(SqlTokenKind kind) noexcept {
  // Indexed by the enumerator's value, so the order must match SqlTokenKind; values past the end
  // give an empty view.
  static constexpr std::array<std::string_view, 10> words{
      "whitespace",     "keyword", "function", "identifier",  "string_literal",
      "number_literal", "comment", "operator", "punctuation", "parameter"};
  auto i = static_cast<std::size_t>(kind);
  return i < words.size() ? words[i] : std::string_view{};
}

namespace {

// Needs i <= text.size(); the end counts as a boundary, and a 10xxxxxx byte lies inside a UTF-8
// character.
bool on_boundary(std::string_view text, std::uint64_t i) noexcept {
  return i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

}  // namespace

std::string_view SqlToken::slice(std::string_view text) const noexcept {
  if (byte_start > byte_end || byte_end > text.size()) return {};
  // Must follow the range check, since on_boundary indexes text unchecked.
  if (!on_boundary(text, byte_start) || !on_boundary(text, byte_end)) return {};
  return text.substr(byte_start, byte_end - byte_start);
}

std::uint64_t utf16_units(std::string_view bytes) noexcept {
  return detail::count_utf16(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace tw::sql
