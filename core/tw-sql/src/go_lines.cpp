#include "go_lines.hpp"

namespace tw::sql::detail {
namespace {

// End of the line starting at `pos`, past its break: LF, CR LF or a lone CR.
std::size_t line_end_from(std::string_view sql, std::size_t pos) {
  const std::size_t n = sql.size();
  while (pos < n) {
    const char c = sql[pos];
    if (c == '\n') return pos + 1;
    if (c == '\r') return (pos + 1 < n && sql[pos + 1] == '\n') ? pos + 2 : pos + 1;
    ++pos;
  }
  return n;
}

bool is_go_word(const SqlToken& t, std::string_view sql) {
  if (t.kind != SqlTokenKind::Keyword && t.kind != SqlTokenKind::Identifier) return false;
  if (t.byte_end - t.byte_start != 2) return false;
  const char a = sql[t.byte_start];
  const char b = sql[t.byte_start + 1];
  return (a == 'g' || a == 'G') && (b == 'o' || b == 'O');
}

}  // namespace

std::vector<GoLine> find_go_lines(std::string_view sql, std::span<const SqlToken> tokens) {
  std::vector<GoLine> lines;
  const std::size_t n_tokens = tokens.size();
  std::size_t ti = 0;
  std::size_t ls = 0;
  while (ls < sql.size()) {
    const std::size_t le = line_end_from(sql, ls);
    while (ti < n_tokens && tokens[ti].byte_end <= ls) ++ti;

    // 0: GO expected, 1: GO seen, 2: GO and its number seen.
    int seen = 0;
    bool go_line = true;
    bool any = false;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t j = ti; j < n_tokens && tokens[j].byte_start < le; ++j) {
      const SqlToken& t = tokens[j];
      if (t.kind == SqlTokenKind::Whitespace) continue;
      if (t.byte_start < ls || t.byte_end > le) {
        go_line = false;  // a comment, string or other token crossing the line's edges
        break;
      }
      if (!any) first = j;
      any = true;
      last = j;
      if (t.kind == SqlTokenKind::Comment) continue;
      if (seen == 0 && is_go_word(t, sql)) {
        seen = 1;
      } else if (seen == 1 && t.kind == SqlTokenKind::NumberLiteral) {
        seen = 2;
      } else {
        go_line = false;
        break;
      }
    }
    if (go_line && seen > 0) lines.push_back({ls, le, first, last});
    ls = le;
  }
  return lines;
}

}  // namespace tw::sql::detail
