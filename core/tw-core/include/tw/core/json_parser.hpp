#pragma once

// The reader behind tw::json::parse and the typed record readers. Its error descriptions and
// positions follow one convention throughout: syntax errors carry the line and column where
// they were found; errors raised while reading a typed record ("missing field", "invalid type")
// are made without a position and receive the reader's position when they leave the record.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tw/core/json.hpp"

namespace tw::json::detail {

struct Error {
  std::string msg;
  std::size_t line = 0;
  std::size_t column = 0;
};

template <class T>
using R = std::expected<T, Error>;

inline std::unexpected<Error> err(Error e) { return std::unexpected<Error>(std::move(e)); }

struct ParsedNumber {
  Number number;
};

class Parser {
 public:
  Parser(std::string_view text, ParseOptions options) : s_(text), options_(options) {}

  // Skips JSON white space; returns the next byte without consuming it, or nothing at the end.
  std::optional<char> parse_whitespace();
  std::optional<char> peek() const {
    if (i_ < s_.size()) return s_[i_];
    return std::nullopt;
  }
  char peek_or_null() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void eat() { ++i_; }
  std::optional<char> next_char() {
    if (i_ < s_.size()) return s_[i_++];
    return std::nullopt;
  }

  Error error(std::string msg) const { return at(i_, std::move(msg)); }
  Error peek_error(std::string msg) const { return at(i_ + 1 < s_.size() ? i_ + 1 : s_.size(), std::move(msg)); }
  Error fix_position(Error e) const {
    if (e.line == 0) return error(std::move(e.msg));
    return e;
  }
  static Error custom(std::string msg) { return Error{std::move(msg), 0, 0}; }

  R<void> parse_ident(std::string_view rest);
  // `start` is the index of the number's first byte ("-" included); the sign has been eaten.
  R<Number> parse_number(bool positive, std::size_t start);
  // The opening quote has been eaten; reads through the closing quote.
  R<std::string> parse_str();
  R<Value> parse_value();
  // Skips one value checking only its syntax and depth: a skipped string may hold a lone
  // surrogate escape and a skipped number may lie beyond a double's range, since neither is ever
  // read, but its containers count towards the depth limit as read ones do.
  R<void> ignore_value();
  R<void> end();

  // Sequence and map access, with the comma and closing rules of the reader.
  R<bool> has_next_element(bool& first);
  R<bool> has_next_key(bool& first);
  R<void> parse_object_colon();
  R<void> end_seq();
  R<void> end_map();

  // Depth check made before a container's opening byte is eaten; false means the limit was hit
  // (report peek_error("recursion limit exceeded")).
  bool enter() { return --remaining_depth_ != 0; }
  void leave() { ++remaining_depth_; }

  // "invalid type: <what is here>, expected <expected>", consuming a scalar found here.
  Error peek_invalid_type(std::string_view expected);

  std::size_t index() const { return i_; }

 private:
  Error at(std::size_t index, std::string msg) const;
  R<std::uint16_t> decode_hex_escape();
  R<void> parse_escape(std::string& out);
  // Advances to the next quote, backslash or control character inside a string, or to the end.
  void skip_plain_bytes();
  R<void> skip_str();
  R<void> skip_number();

  std::string_view s_;
  std::size_t i_ = 0;
  int remaining_depth_ = kMaxDepth + 1;
  ParseOptions options_;
};

// "`1.5`"-style text of a float in reader messages (exponent without "+").
std::string message_float(double v);
// The text of a string as it appears in reader messages: quoted, with Rust-style escapes.
std::string debug_quoted(std::string_view s);

}  // namespace tw::json::detail
