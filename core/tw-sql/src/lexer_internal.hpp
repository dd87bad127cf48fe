#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "token_list.hpp"
#include "tw/sql/dialect.hpp"
#include "tw/sql/token.hpp"

namespace tw::sql::detail {

// The tokens of tokenize() in the compact form.
TokenList lex(std::string_view sql, SqlDialect dialect);

// lex() into a list whose memory is reused.
void lex_into(TokenList& list, std::string_view sql, SqlDialect dialect);

// lex() with the eight-byte offsets of texts above 4 GiB, whatever the text's size.
TokenList lex_with_wide_offsets(std::string_view sql, SqlDialect dialect);

// tokenize() without the remembered sqlite sigil and "(" scans and without the clickhouse
// heredoc index: quadratic on hostile input, but the reference those shortcuts must match.
std::vector<SqlToken> tokenize_without_shortcuts(std::string_view sql, SqlDialect dialect);

// ---- PostgreSQL string constants ----
//
// PostgreSQL continues a single-quoted constant after its closing quote when white space and
// "--" comments holding at least one line break (LF or CR) lead to another quote: 'a' LF 'b' is
// the one constant 'ab'. Every part keeps the rules of the first (after E'...' backslash escapes
// apply in each), and the lexer makes one string-literal token of the whole constant.

// How the parts of a constant are read.
enum class PgQuoting : std::uint8_t {
  Standard,  // '...', N'...', U&'...': a doubled quote stands for one
  Escapes,   // E'...': also a backslash takes the byte after it along
  Bits,      // B'...', X'...': the first quote ends the part
};

// The rules and the length of the opening (prefix and quote) of a string-literal token of the
// postgres lexer; false for a dollar-quoted string and for text of no such token.
bool pg_string_opening(std::string_view token, PgQuoting& quoting, std::size_t& opening) noexcept;

// Where the part whose body starts at `body` closes: the offset of its closing quote, or npos
// when the text ends inside it.
std::size_t pg_part_close(std::string_view text, std::size_t body, PgQuoting quoting) noexcept;

// After a part that closed just before `from`: the offset of the quote that opens the next part
// of the same constant, or npos when the constant ends there.
std::size_t pg_continuation_quote(std::string_view text, std::size_t from) noexcept;

struct PgConstantEnd {
  std::size_t end;  // past the last closing quote, or the text's end
  bool closed;
};

// The end of the constant whose first body starts at `body`.
PgConstantEnd pg_constant_end(std::string_view text, std::size_t body, PgQuoting quoting) noexcept;

// Word classes of the keyword and function tables (a word may be in both).
inline constexpr std::uint8_t kWordKeyword = 1;
inline constexpr std::uint8_t kWordFunction = 2;

// The classes of the ASCII word p[0, len), compared in ASCII upper case; `readable` bytes from p
// may be read.
std::uint8_t ascii_word_classes(const unsigned char* p, std::size_t len,
                                std::size_t readable) noexcept;

}  // namespace tw::sql::detail
