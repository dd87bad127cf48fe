#pragma once

// SqlToken: one lexer token, a kind and a byte span into the text it came from, with its JSON form.

#include <cstdint>
#include <string_view>

namespace tw::json {
class JsonWriter;
}

namespace tw::sql {

enum class SqlTokenKind : std::uint8_t {
  Whitespace,
  Keyword,
  Function,
  Identifier,
  StringLiteral,
  NumberLiteral,
  Comment,
  Operator,
  Punctuation,
  Parameter,
};

// The lower-case word of a kind ("whitespace", "string_literal", ...), as written in JSON.
std::string_view to_word(SqlTokenKind kind) noexcept;

// White space and comments; every other kind is significant.
constexpr bool is_trivia(SqlTokenKind kind) noexcept {
  return kind == SqlTokenKind::Whitespace || kind == SqlTokenKind::Comment;
}

struct SqlToken {
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;     // exclusive
  std::uint64_t utf16_start = 0;  // UTF-16 code units before the token
  std::uint64_t utf16_len = 0;
  SqlTokenKind kind = SqlTokenKind::Whitespace;

  // The token's text in `text`; empty when the range is reversed, runs past the text or does
  // not start and end on character boundaries.
  std::string_view slice(std::string_view text) const noexcept;

  // {"kind","byte_start","byte_end","utf16_start","utf16_len"}
  void write_json(json::JsonWriter& w) const;

  friend bool operator==(const SqlToken&, const SqlToken&) = default;
};

// UTF-16 code units of a byte range, counted byte by byte so that any bytes give an answer:
// ASCII 1, continuation bytes 0, lead bytes 0xC0..0xEF 1, lead bytes 0xF0..0xFF 2.
std::uint64_t utf16_units(std::string_view bytes) noexcept;

}  // namespace tw::sql
