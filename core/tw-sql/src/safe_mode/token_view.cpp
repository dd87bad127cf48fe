/*
 * Turns a statement's text into significant tokens and an upper-cased copy, then answers questions
 * about them for the safety rules. Every constructor ends in take(), which fills the buffers
 * either from a fresh lexing or from a slice of an existing token list. Token offsets fit the text
 * and its upper-cased copy alike, so a word is a plain substring. The free functions walk the
 * tokens by index, and several track parenthesis depth to stay within one scope. Building a second
 * view on the same lent buffers overwrites the first, which must not be used afterwards.
 */
#include "safe_mode/token_view.hpp"

#include <algorithm>
#include <array>

#include "lexer_internal.hpp"
#include "word_table.hpp"

namespace tw::sql::safe_mode {
namespace {

// Bytes outside a-z, UTF-8 sequences included, pass unchanged and the length never changes, which
// keeps token offsets valid in the upper-cased copy.
char ascii_upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool iequals(std::string_view a, std::string_view upper) noexcept {
  if (a.size() != upper.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != upper[i]) return false;
  }
  return true;
}

template <std::size_t N>
bool in_list(std::string_view w, const std::array<std::string_view, N>& list) noexcept {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// Trims any run of these characters from both ends without pairing them: ["X"] gives X, and a text
// of quotes alone gives an empty view.
std::string_view strip_name_quotes(std::string_view s) noexcept {
  constexpr std::string_view quotes = "\"`[]'";
  const auto b = s.find_first_not_of(quotes);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(quotes);
  return s.substr(b, e - b + 1);
}

}  // namespace

// own_ is declared before b_ in the class and so is initialized first; b_ may therefore bind to
// *own_ here.
TokenView::TokenView(std::string_view text, SqlDialect dialect)
    : own_(std::make_unique<ViewBuffers>()), b_(*own_), text_(text), dialect_(dialect) {
  detail::lex_into(b_.lexed, text, dialect);
  take(b_.lexed, 0, 0, b_.lexed.size());
}

TokenView::TokenView(std::string_view text, SqlDialect dialect, ViewBuffers& buffers)
    : b_(buffers), text_(text), dialect_(dialect) {
  detail::lex_into(b_.lexed, text, dialect);
  take(b_.lexed, 0, 0, b_.lexed.size());
}

TokenView::TokenView(std::string_view text, SqlDialect dialect, const detail::TokenList& list,
                     std::uint64_t text_start, std::size_t first, std::size_t last,
                     ViewBuffers& buffers)
    : b_(buffers), text_(text), dialect_(dialect) {
  // `last` is inclusive but take() wants an exclusive end.
  take(list, text_start, first, last + 1);
}

// The significant tokens among [first, end) of `list`, and the words: one pass over the text
// upper-cases every byte at once, which costs less than choosing the bytes of each word.
void TokenView::take(const detail::TokenList& list, std::uint64_t text_start, std::size_t first,
                     std::size_t end) {
  b_.tokens.clear();
  std::uint64_t start = first < end ? list.start(first) : 0;
  for (std::size_t i = first; i < end; ++i) {
    const std::uint64_t token_end = list.end(i);
    if (list.significant(i)) {
      // Rebases from the list's text to this one: with text_start 100, a token at 120 to 125
      // becomes 20 to 25.
      b_.tokens.push_back(SqlToken{start - text_start, token_end - text_start, 0, 0, list.kind(i)});
    }
    // Each token starts where the one before it ended, so this must also advance past the
    // insignificant ones.
    start = token_end;
  }
  b_.upper.resize(text_.size());
  char* out = b_.upper.data();
  for (std::size_t i = 0; i < text_.size(); ++i) out[i] = ascii_upper(text_[i]);
}

// The first call pairs all parentheses with a stack, and later calls only look up the result. For
// the tokens ( a ( b ) ) it sets match[2] = 4 and match[0] = 5. A stray ")" is skipped and an
// unclosed "(" keeps npos. The flag belongs to the view, so a new view on lent buffers rebuilds
// the table.
std::size_t TokenView::closing_paren(std::size_t open) const {
  if (!matched_) {
    matched_ = true;
    b_.match.assign(size(), npos);
    b_.open.clear();
    for (std::size_t i = 0; i < size(); ++i) {
      if (is_punct(i, '(')) {
        b_.open.push_back(i);
      } else if (is_punct(i, ')') && !b_.open.empty()) {
        b_.match[b_.open.back()] = i;
        b_.open.pop_back();
      }
    }
  }
  return open < b_.match.size() ? b_.match[open] : npos;
}

bool TokenView::is_punct(std::size_t i, char c) const noexcept {
  const SqlToken& t = b_.tokens[i];
  // The bounds test must come before the text is indexed.
  return t.kind == SqlTokenKind::Punctuation && t.byte_end == t.byte_start + 1 &&
         t.byte_end <= text_.size() && text_[t.byte_start] == c;
}

bool TokenView::is_keyword(std::size_t i, std::string_view upper_word) const noexcept {
  return b_.tokens[i].kind == SqlTokenKind::Keyword && word(i) == upper_word;
}

bool TokenView::is_word_token(std::size_t i) const noexcept {
  return b_.tokens[i].kind == SqlTokenKind::Keyword ||
         b_.tokens[i].kind == SqlTokenKind::Identifier;
}

std::optional<std::string_view> TokenView::cut(std::size_t first, std::size_t last) const noexcept {
  SqlToken range;
  range.byte_start = b_.tokens[first].byte_start;
  range.byte_end = b_.tokens[last].byte_end;
  if (range.byte_start >= range.byte_end) return std::nullopt;
  std::string_view s = range.slice(text_);
  if (s.empty()) return std::nullopt;
  return s;
}

bool preceded_by_qualifier_dot(const TokenView& v, std::size_t i) noexcept {
  if (i < 2 || i >= v.size() || !v.is_punct(i - 1, '.')) return false;
  switch (v.kind(i - 2)) {
    case SqlTokenKind::Keyword:
    case SqlTokenKind::Identifier:
    case SqlTokenKind::Parameter:
      return true;
    case SqlTokenKind::Operator:
    case SqlTokenKind::Punctuation: {
      const std::string_view s = v.slice(i - 2);
      return s == ")" || s == "]" || s == "}";
    }
    // A number is a name part only after another dot, as in t.1.x; in the tokens 1 . WHERE the
    // WHERE still counts as a keyword.
    case SqlTokenKind::NumberLiteral:
      return i >= 3 && v.is_punct(i - 3, '.');
    default:
      return false;
  }
}

bool has_where_in_same_scope(const TokenView& v, std::size_t start, SqlDialect dialect) noexcept {
  if (start >= v.size()) return false;
  const bool verb_is_update = iequals(v.slice(start), "UPDATE");
  std::size_t depth = 0;
  for (std::size_t i = start + 1; i < v.size(); ++i) {
    if (v.is_punct(i, '(')) {
      ++depth;
      continue;
    }
    if (v.is_punct(i, ')')) {
      // This closes a parenthesis opened before the verb. In WITH d AS (DELETE FROM t) SELECT 1
      // WHERE x, the WHERE is not the DELETE's.
      if (depth == 0) return false;
      --depth;
      continue;
    }
    if (depth != 0) continue;
    // A WHERE after AS is an alias. i - 1 is valid because i starts at start + 1.
    if (v.kind(i) == SqlTokenKind::Keyword && v.word(i) == "WHERE" &&
        !preceded_by_qualifier_dot(v, i) && !v.is_keyword(i - 1, "AS")) {
      return true;
    }
    // T-SQL needs no semicolon between statements: in DELETE FROM t SELECT a FROM u WHERE b = 1
    // the search stops at SELECT, so the later WHERE does not count for the DELETE.
    if (dialect == SqlDialect::Mssql && v.is_word_token(i) && !preceded_by_qualifier_dot(v, i)) {
      const bool next_paren = i + 1 < v.size() && v.is_punct(i + 1, '(');
      if (is_mssql_statement_starter(v.word(i), verb_is_update, next_paren)) return false;
    }
  }
  return false;
}

bool has_select_into_or_outfile(const TokenView& v, std::size_t from, std::size_t to) noexcept {
  // The default `to` is npos, so it is clamped to the token count.
  to = std::min(to, v.size());
  for (std::size_t i = from; i < to; ++i) {
    const std::string_view w = v.word(i);
    const bool hit =
        (v.kind(i) == SqlTokenKind::Keyword && w == "INTO") || w == "OUTFILE" || w == "DUMPFILE";
    if (hit && !preceded_by_qualifier_dot(v, i)) return true;
  }
  return false;
}

bool has_top_level_keyword(const TokenView& v, std::string_view upper_word) noexcept {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v.is_punct(i, '(')) {
      ++depth;
    } else if (v.is_punct(i, ')')) {
      // The depth is unsigned; a stray ")" at depth 0 must not wrap it, or later keywords would be
      // missed.
      if (depth > 0) --depth;
    } else if (depth == 0 && v.kind(i) == SqlTokenKind::Keyword && v.word(i) == upper_word) {
      return true;
    }
  }
  return false;
}

bool has_mutating_sqlite_pragma_tvf(const TokenView& v, std::size_t from, std::size_t to) noexcept {
  static constexpr std::array<std::string_view, 4> names{"PRAGMA_OPTIMIZE", "PRAGMA_SHRINK_MEMORY",
                                                         "PRAGMA_WAL_CHECKPOINT",
                                                         "PRAGMA_INCREMENTAL_VACUUM"};
  to = std::min(to, v.size());
  for (std::size_t i = from; i < to; ++i) {
    const SqlTokenKind k = v.kind(i);
    bool candidate = k == SqlTokenKind::Keyword || k == SqlTokenKind::Identifier;
    if (!candidate && k == SqlTokenKind::StringLiteral) {
      if (i > 0) {
        const std::string_view prev = v.word(i - 1);
        candidate = prev == "(" || prev == "," || prev == "." || prev == "FROM" || prev == "JOIN";
      }
      if (!candidate && i + 1 < v.size()) candidate = v.is_punct(i + 1, '(');
    }
    if (candidate && in_list(strip_name_quotes(v.word(i)), names)) return true;
  }
  return false;
}

namespace {

// Every word carries the value 1, so a non-zero find() means the word is listed.
constexpr detail::WordTable<256> kMssqlStarters(
    {"IF",         "SET",      "ADD",       "USE",       "WITH",       "DROP",       "EXEC",
     "SAVE",       "DENY",     "DBCC",      "BULK",      "KILL",       "GOTO",       "OPEN",
     "ALTER",      "MERGE",    "WHILE",     "BEGIN",     "PRINT",      "GRANT",      "THROW",
     "CLOSE",      "SELECT",   "INSERT",    "UPDATE",    "DELETE",     "CREATE",     "COMMIT",
     "RETURN",     "REVERT",   "REVOKE",    "BACKUP",    "ENABLE",     "EXECUTE",    "DECLARE",
     "SETUSER",    "RESTORE",  "WAITFOR",   "RECEIVE",   "DISABLE",    "TRUNCATE",   "ROLLBACK",
     "SHUTDOWN",   "READTEXT", "RAISERROR", "WRITETEXT", "CHECKPOINT", "UPDATETEXT", "DEALLOCATE",
     "RECONFIGURE"},
    1);
// Stops the build if a change to the list makes lookups probe too far.
static_assert(kMssqlStarters.longest_probe() <= 4);

}  // namespace

// Two listed words can also continue a statement: SET inside UPDATE t SET a = 1, and WITH before
// "(" as a table hint. `word` must already be in upper case.
bool is_mssql_statement_starter(std::string_view word, bool after_update,
                                bool next_is_paren) noexcept {
  if (word == "SET" && after_update) return false;
  if (word == "WITH" && next_is_paren) return false;
  return kMssqlStarters.find(word) != 0;
}

}  // namespace tw::sql::safe_mode
