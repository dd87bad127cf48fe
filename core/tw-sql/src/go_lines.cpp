/*
 * Finds the lines of a T-SQL text that act as batch separators by walking its lines and its tokens
 * side by side. The two public overloads wrap their token list in a small adapter with the same
 * accessors, so one template does the work for both. A line is judged by the tokens that touch it,
 * so a GO inside a string or a block comment that spans lines is not taken. The tokens must belong
 * to the same text and stand in text order, because the token cursor moves forward only.
 */
#include "go_lines.hpp"

#include <cstring>

namespace tw::sql::detail {
namespace {

// End of the line starting at `pos`, past its break: LF, CR LF or a lone CR.
std::size_t line_end_from(std::string_view sql, std::size_t pos) {
  const std::size_t n = sql.size();
  const char* s = sql.data();
  // The LF is sought first so that the search for a CR covers only the bytes before it. In
  // "a\r\nb" the LF is at 2 and the CR at 1, and the result is 3.
  const void* lf = std::memchr(s + pos, '\n', n - pos);
  const std::size_t lf_at = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - s) : n;
  if (const void* cr = std::memchr(s + pos, '\r', lf_at - pos)) {
    const auto cr_at = static_cast<std::size_t>(static_cast<const char*>(cr) - s);
    return (cr_at + 1 < n && s[cr_at + 1] == '\n') ? cr_at + 2 : cr_at + 1;
  }
  return lf ? lf_at + 1 : n;
}

// The two token forms, read alike.
struct SpanTokens {
  std::span<const SqlToken> t;
  std::size_t size() const { return t.size(); }
  std::size_t start(std::size_t i) const { return t[i].byte_start; }
  std::size_t end(std::size_t i) const { return t[i].byte_end; }
  SqlTokenKind kind(std::size_t i) const { return t[i].kind; }
};

struct ListTokens {
  const TokenList& t;
  std::size_t size() const { return t.size(); }
  std::size_t start(std::size_t i) const { return t.start(i); }
  std::size_t end(std::size_t i) const { return t.end(i); }
  SqlTokenKind kind(std::size_t i) const { return t.kind(i); }
};

template <class Tokens>
bool is_go_word(const Tokens& tokens, std::size_t i, std::string_view sql) {
  const SqlTokenKind kind = tokens.kind(i);
  if (kind != SqlTokenKind::Keyword && kind != SqlTokenKind::Identifier) return false;
  const std::size_t start = tokens.start(i);
  // The length is checked before the two bytes are read, which keeps both reads inside the token.
  // The bracketed name [GO] is four bytes long and fails here.
  if (tokens.end(i) - start != 2) return false;
  const char a = sql[start];
  const char b = sql[start + 1];
  return (a == 'g' || a == 'G') && (b == 'o' || b == 'O');
}

template <class Tokens>
std::vector<GoLine> go_lines_of(std::string_view sql, const Tokens& tokens) {
  std::vector<GoLine> lines;
  const std::size_t n_tokens = tokens.size();
  std::size_t ti = 0;
  std::size_t ls = 0;
  while (ls < sql.size()) {
    const std::size_t le = line_end_from(sql, ls);
    while (ti < n_tokens && tokens.end(ti) <= ls) ++ti;

    // 0: GO expected, 1: GO seen, 2: GO and its number seen.
    int seen = 0;
    bool go_line = true;
    bool any = false;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t j = ti; j < n_tokens && tokens.start(j) < le; ++j) {
      const SqlTokenKind kind = tokens.kind(j);
      // Skipped before the edge test, since one white-space token may run over several line
      // breaks.
      if (kind == SqlTokenKind::Whitespace) continue;
      if (tokens.start(j) < ls || tokens.end(j) > le) {
        go_line = false;  // a comment, string or other token crossing the line's edges
        break;
      }
      if (!any) first = j;
      any = true;
      last = j;
      if (kind == SqlTokenKind::Comment) continue;
      if (seen == 0 && is_go_word(tokens, j, sql)) {
        seen = 1;
      } else if (seen == 1 && kind == SqlTokenKind::NumberLiteral) {
        seen = 2;
      } else {
        go_line = false;
        break;
      }
    }
    // A blank line or one with only comments leaves go_line true, so seen must be checked too.
    if (go_line && seen > 0) lines.push_back({ls, le, first, last});
    ls = le;
  }
  return lines;
}

}  // namespace

std::vector<GoLine> find_go_lines(std::string_view sql, std::span<const SqlToken> tokens) {
  return go_lines_of(sql, SpanTokens{tokens});
}

std::vector<GoLine> find_go_lines(std::string_view sql, const TokenList& tokens) {
  return go_lines_of(sql, ListTokens{tokens});
}

}  // namespace tw::sql::detail
