#pragma once

// The classifier's view of one statement: its significant tokens (no white space, no comments)
// and their ASCII upper-case words, plus the token tests that the rules ask again and again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "token_list.hpp"
#include "tw/sql/dialect.hpp"
#include "tw/sql/token.hpp"

namespace tw::sql::safe_mode {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The memory of a view, kept from one statement to the next so that judging a script does not
// allocate per statement.
struct ViewBuffers {
  detail::TokenList lexed;       // a text lexed on its own
  std::vector<SqlToken> tokens;  // significant tokens, offsets from the start of the text
  std::string upper;             // the whole text in ASCII upper case
  std::vector<std::size_t> match;
  std::vector<std::size_t> open;
};

class TokenView {
 public:
  // Lexes `text`.
  TokenView(std::string_view text, SqlDialect dialect);
  TokenView(std::string_view text, SqlDialect dialect, ViewBuffers& buffers);
  // Takes the significant tokens among tokens [first, last] of `list`, the token list of a text
  // in which `text` starts at offset `text_start`. Only for a slice that lexing `text` on its own
  // would cut alike.
  TokenView(std::string_view text, SqlDialect dialect, const detail::TokenList& list,
            std::uint64_t text_start, std::size_t first, std::size_t last, ViewBuffers& buffers);
  TokenView(const TokenView&) = delete;
  TokenView& operator=(const TokenView&) = delete;

  std::string_view text() const noexcept { return text_; }
  SqlDialect dialect() const noexcept { return dialect_; }
  std::size_t size() const noexcept { return b_.tokens.size(); }
  bool empty() const noexcept { return b_.tokens.empty(); }

  const SqlToken& token(std::size_t i) const noexcept { return b_.tokens[i]; }
  SqlTokenKind kind(std::size_t i) const noexcept { return b_.tokens[i].kind; }
  // The token's text; empty when it cannot be cut out on character boundaries.
  std::string_view slice(std::size_t i) const noexcept { return b_.tokens[i].slice(text_); }
  // The token's text in ASCII upper case (empty when the slice is).
  std::string_view word(std::size_t i) const noexcept {
    const SqlToken& t = b_.tokens[i];
    if (!on_boundary(t.byte_start) || !on_boundary(t.byte_end)) return {};
    return std::string_view(b_.upper).substr(static_cast<std::size_t>(t.byte_start),
                                             static_cast<std::size_t>(t.byte_end - t.byte_start));
  }
  // Empty when there is no token.
  std::string_view first_word() const noexcept { return empty() ? std::string_view{} : word(0); }

  bool is_punct(std::size_t i, char c) const noexcept;
  bool is_keyword(std::size_t i, std::string_view upper_word) const noexcept;
  bool is_word_token(std::size_t i) const noexcept;  // keyword or identifier

  // For a punctuation "(": the index of the ")" that closes it, or npos.
  std::size_t closing_paren(std::size_t open) const;

  // The text from the start of token `first` to the end of token `last` (first <= last);
  // nothing when that range does not start and end on character boundaries.
  std::optional<std::string_view> cut(std::size_t first, std::size_t last) const noexcept;

 private:
  void take(const detail::TokenList& list, std::uint64_t text_start, std::size_t first,
            std::size_t last);
  bool on_boundary(std::uint64_t i) const noexcept {
    return i == text_.size() || (static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80;
  }

  std::unique_ptr<ViewBuffers> own_;  // when no buffers were lent
  ViewBuffers& b_;
  std::string_view text_;
  SqlDialect dialect_;
  mutable bool matched_ = false;  // b_.match is built on first use; most statements never ask
};

// The token at i is the name part of a qualified name (t.where, s.t.into).
bool preceded_by_qualifier_dot(const TokenView& v, std::size_t i) noexcept;

// The statement whose verb is the token at `start` has a WHERE of its own scope.
bool has_where_in_same_scope(const TokenView& v, std::size_t start, SqlDialect dialect) noexcept;

// SELECT ... INTO (a keyword INTO anywhere) or INTO OUTFILE / DUMPFILE, among tokens [from, to).
bool has_select_into_or_outfile(const TokenView& v, std::size_t from = 0,
                                std::size_t to = npos) noexcept;

// A keyword token outside every parenthesis whose text equals `upper_word` ignoring case.
bool has_top_level_keyword(const TokenView& v, std::string_view upper_word) noexcept;

// A call of one of SQLite's pragma table-valued functions that change the database, among
// tokens [from, to).
bool has_mutating_sqlite_pragma_tvf(const TokenView& v, std::size_t from = 0,
                                    std::size_t to = npos) noexcept;

// The upper-case word begins a T-SQL statement.
bool is_mssql_statement_starter(std::string_view word, bool after_update,
                                bool next_is_paren) noexcept;

}  // namespace tw::sql::safe_mode
