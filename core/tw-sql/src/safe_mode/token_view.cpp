#include "safe_mode/token_view.hpp"

#include <algorithm>
#include <array>

#include "tw/sql/lexer.hpp"

namespace tw::sql::safe_mode {
namespace {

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

std::string_view strip_name_quotes(std::string_view s) noexcept {
  constexpr std::string_view quotes = "\"`[]'";
  const auto b = s.find_first_not_of(quotes);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(quotes);
  return s.substr(b, e - b + 1);
}

}  // namespace

TokenView::TokenView(std::string_view text, SqlDialect dialect)
    : text_(text), dialect_(dialect), tokens_(tokenize(text, dialect)) {
  std::erase_if(tokens_, [](const SqlToken& t) {
    return t.kind == SqlTokenKind::Whitespace || t.kind == SqlTokenKind::Comment;
  });
  // One buffer for every word keeps the view to a few allocations per statement.
  upper_.reserve(text.size());
  word_start_.reserve(tokens_.size() + 1);
  for (const SqlToken& t : tokens_) {
    word_start_.push_back(upper_.size());
    for (char c : t.slice(text_)) upper_.push_back(ascii_upper(c));
  }
  word_start_.push_back(upper_.size());
}

std::size_t TokenView::closing_paren(std::size_t open) const {
  if (match_.empty() && !tokens_.empty()) {
    match_.assign(tokens_.size(), npos);
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (is_punct(i, '(')) {
        stack.push_back(i);
      } else if (is_punct(i, ')') && !stack.empty()) {
        match_[stack.back()] = i;
        stack.pop_back();
      }
    }
  }
  return open < match_.size() ? match_[open] : npos;
}

bool TokenView::is_punct(std::size_t i, char c) const noexcept {
  const SqlToken& t = tokens_[i];
  return t.kind == SqlTokenKind::Punctuation && t.byte_end == t.byte_start + 1 &&
         t.byte_end <= text_.size() && text_[t.byte_start] == c;
}

bool TokenView::is_keyword(std::size_t i, std::string_view upper_word) const noexcept {
  return tokens_[i].kind == SqlTokenKind::Keyword && word(i) == upper_word;
}

bool TokenView::is_word_token(std::size_t i) const noexcept {
  return tokens_[i].kind == SqlTokenKind::Keyword || tokens_[i].kind == SqlTokenKind::Identifier;
}

std::optional<std::string_view> TokenView::cut(std::size_t first, std::size_t last) const noexcept {
  SqlToken range;
  range.byte_start = tokens_[first].byte_start;
  range.byte_end = tokens_[last].byte_end;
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
      if (depth == 0) return false;
      --depth;
      continue;
    }
    if (depth != 0) continue;
    if (v.kind(i) == SqlTokenKind::Keyword && v.word(i) == "WHERE" &&
        !preceded_by_qualifier_dot(v, i) && !v.is_keyword(i - 1, "AS")) {
      return true;
    }
    if (dialect == SqlDialect::Mssql && v.is_word_token(i) && !preceded_by_qualifier_dot(v, i)) {
      const bool next_paren = i + 1 < v.size() && v.is_punct(i + 1, '(');
      if (is_mssql_statement_starter(v.word(i), verb_is_update, next_paren)) return false;
    }
  }
  return false;
}

bool has_select_into_or_outfile(const TokenView& v, std::size_t from, std::size_t to) noexcept {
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

bool is_mssql_statement_starter(std::string_view word, bool after_update,
                                bool next_is_paren) noexcept {
  static constexpr std::array<std::string_view, 50> starters{
      "IF",         "SET",      "ADD",       "USE",       "WITH",       "DROP",       "EXEC",
      "SAVE",       "DENY",     "DBCC",      "BULK",      "KILL",       "GOTO",       "OPEN",
      "ALTER",      "MERGE",    "WHILE",     "BEGIN",     "PRINT",      "GRANT",      "THROW",
      "CLOSE",      "SELECT",   "INSERT",    "UPDATE",    "DELETE",     "CREATE",     "COMMIT",
      "RETURN",     "REVERT",   "REVOKE",    "BACKUP",    "ENABLE",     "EXECUTE",    "DECLARE",
      "SETUSER",    "RESTORE",  "WAITFOR",   "RECEIVE",   "DISABLE",    "TRUNCATE",   "ROLLBACK",
      "SHUTDOWN",   "READTEXT", "RAISERROR", "WRITETEXT", "CHECKPOINT", "UPDATETEXT", "DEALLOCATE",
      "RECONFIGURE"};
  if (word == "SET" && after_update) return false;
  if (word == "WITH" && next_is_paren) return false;
  return in_list(word, starters);
}

}  // namespace tw::sql::safe_mode
