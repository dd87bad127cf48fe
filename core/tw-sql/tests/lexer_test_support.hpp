/*
 * Turns lexer output and hand-written expectations into the same printable text, so a whole token
 * table is checked by one string comparison. expect_tokens runs lex on the input of a case and
 * passes both the result and the expected list through describe, which gives one line per token,
 * so a mismatch shows up as a readable difference.
 */
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tw/sql/lexer.hpp"

namespace tw::testing {

// Helpers of the component's tests, written in its own names.
using namespace tw::sql;

// One expected token: its kind and its text.
struct Tok {
  SqlTokenKind kind;
  std::string_view text;
};

struct LexCase {
  std::string_view input;
  std::vector<Tok> tokens;
};

// Works on bytes, not characters: é comes out as \xC3\xA9. The loop variable is unsigned so that c
// >> 4 stays within the 16 hex digits.
inline std::string escaped(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c >= 0x7F) {
      static const char* hex = "0123456789ABCDEF";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

inline std::string describe(const std::vector<Tok>& toks) {
  std::string out;
  for (const auto& t : toks) {
    out += std::string(to_word(t.kind)) + " «" + escaped(t.text) + "»\n";
  }
  return out;
}

// The texts are views into input, which must outlive the returned tokens.
inline std::vector<Tok> lex(std::string_view input, SqlDialect dialect) {
  std::vector<Tok> out;
  for (const auto& t : tokenize(input, dialect)) out.push_back({t.kind, t.slice(input)});
  return out;
}

inline void PrintTo(const LexCase& c, std::ostream* os) { *os << "«" << escaped(c.input) << "»"; }

inline void expect_tokens(const LexCase& c, SqlDialect dialect) {
  EXPECT_EQ(describe(lex(c.input, dialect)), describe(c.tokens)) << "input «" << escaped(c.input)
                                                                 << "»";
}

// Short names for the tables.
inline constexpr auto Ws = SqlTokenKind::Whitespace;
inline constexpr auto Kw = SqlTokenKind::Keyword;
inline constexpr auto Fn = SqlTokenKind::Function;
inline constexpr auto Id = SqlTokenKind::Identifier;
inline constexpr auto Str = SqlTokenKind::StringLiteral;
inline constexpr auto Num = SqlTokenKind::NumberLiteral;
inline constexpr auto Cmt = SqlTokenKind::Comment;
inline constexpr auto Op = SqlTokenKind::Operator;
inline constexpr auto Pun = SqlTokenKind::Punctuation;
inline constexpr auto Par = SqlTokenKind::Parameter;

}  // namespace tw::testing
