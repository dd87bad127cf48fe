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

// Word classes of the keyword and function tables (a word may be in both).
inline constexpr std::uint8_t kWordKeyword = 1;
inline constexpr std::uint8_t kWordFunction = 2;

// The classes of the ASCII word p[0, len), compared in ASCII upper case; `readable` bytes from p
// may be read.
std::uint8_t ascii_word_classes(const unsigned char* p, std::size_t len,
                                std::size_t readable) noexcept;

}  // namespace tw::sql::detail
