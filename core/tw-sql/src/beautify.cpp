#include "tw/sql/beautify.hpp"

#include <array>
#include <span>
#include <vector>

#include "go_lines.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sql/lexer.hpp"
#include "tw/sql/token.hpp"

namespace tw::sql {
namespace {

// Top-level clause keywords start a line of their own.
constexpr std::array<std::string_view, 21> kClauseKeywords = {
    "SELECT", "FROM", "WHERE",  "GROUP",     "ORDER", "HAVING", "LIMIT",
    "OFFSET", "UNION", "INTERSECT", "EXCEPT", "VALUES", "SET",  "RETURNING",
    "JOIN",   "LEFT", "RIGHT",  "FULL",      "INNER", "OUTER", "CROSS"};

constexpr std::array<std::string_view, 6> kJoinModifiers = {"LEFT",  "FULL",  "RIGHT",
                                                            "INNER", "OUTER", "CROSS"};

bool contains(std::span<const std::string_view> list, std::string_view word) {
  for (std::string_view w : list) {
    if (w == word) return true;
  }
  return false;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Formatter {
 public:
  Formatter(std::string_view sql, SqlDialect dialect, std::string& out)
      : sql_(sql), dialect_(dialect), out_(out) {}

  void token(const SqlToken& t) {
    const std::string_view text = sql_.substr(t.byte_start, t.byte_end - t.byte_start);
    switch (t.kind) {
      case SqlTokenKind::Whitespace:
        if (!at_line_start() && out_.back() != '(') space_wanted_ = true;
        return;
      case SqlTokenKind::Keyword:
        if (after_dot_) {
          plain(t, text);
        } else {
          keyword(text);
        }
        break;
      case SqlTokenKind::Comment:
        comment(text);
        break;
      case SqlTokenKind::Punctuation:
        punctuation(t, text);
        break;
      default:
        plain(t, text);
        break;
    }
    prev_kind_ = t.kind;
    prev_end_ = t.byte_end;
    has_prev_ = true;
  }

  // A T-SQL batch separator: its tokens on a line of their own, copied as written.
  void go_line(std::span<const SqlToken> tokens, const detail::GoLine& line) {
    if (!at_line_start()) out_ += '\n';
    bool first = true;
    for (std::size_t j = line.first_token; j <= line.last_token; ++j) {
      const SqlToken& t = tokens[j];
      if (t.kind == SqlTokenKind::Whitespace) continue;
      if (!first) out_ += ' ';
      out_.append(sql_.substr(t.byte_start, t.byte_end - t.byte_start));
      first = false;
    }
    content_end_ = out_.size();
    out_ += '\n';
    space_wanted_ = after_dot_ = after_keyword_ = cast_like_ = join_modifier_ = false;
    depth_ = 0;  // a new batch
    prev_kind_ = tokens[line.last_token].kind;
    prev_end_ = tokens[line.last_token].byte_end;
    has_prev_ = true;
  }

  // Length of the output without the line break written after the last token.
  std::size_t content_end() const { return content_end_; }

 private:
  bool at_line_start() const { return out_.empty() || out_.back() == '\n'; }
  bool ends_with(std::string_view s) const { return out_.ends_with(s); }
  bool adjacent(const SqlToken& t) const { return has_prev_ && prev_end_ == t.byte_start; }

  void write(std::string_view s) {
    out_.append(s);
    content_end_ = out_.size();
  }

  void keyword(std::string_view text) {
    // Keywords are short ASCII words; upper-case them without an allocation.
    std::array<char, 32> buf{};
    std::string long_word;
    std::string_view upper;
    if (text.size() <= buf.size()) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        buf[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      }
      upper = std::string_view(buf.data(), text.size());
    } else {
      long_word = unicode::ascii_upper(text);
      upper = long_word;
    }
    bool clause = contains(kClauseKeywords, upper);
    if (join_modifier_ && (upper == "JOIN" || upper == "OUTER")) clause = false;
    if (depth_ == 0 && clause) {
      if (!at_line_start()) out_ += '\n';
    } else if (space_wanted_ && !at_line_start()) {
      out_ += ' ';
    }
    write(upper);
    space_wanted_ = true;
    after_keyword_ = true;
    after_dot_ = false;
    cast_like_ = upper == "CAST" || upper == "COALESCE";
    join_modifier_ = contains(kJoinModifiers, upper);
  }

  void comment(std::string_view text) {
    if (space_wanted_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
    write(text);
    if (text.starts_with("--") || text.starts_with('#') || text.starts_with("//")) {
      out_ += '\n';
      space_wanted_ = false;
    } else {
      space_wanted_ = true;
    }
    after_dot_ = after_keyword_ = cast_like_ = false;
  }

  // Identifiers, literals, operators, parameters, function names and keywords after ".".
  void plain(const SqlToken& t, std::string_view text) {
    const SqlTokenKind kind = t.kind;
    const bool adj = adjacent(t);
    bool space = space_wanted_ && !after_dot_ && !out_.empty() && out_.back() != '\n' &&
                 out_.back() != '(';
    if (kind == SqlTokenKind::Operator && adj &&
        (prev_kind_ == SqlTokenKind::Operator || prev_kind_ == SqlTokenKind::Parameter)) {
      // Keep operators together as written, but never let them form a comment opener.
      if (!((ends_with("-") && text.starts_with('-')) ||
            (ends_with("/") && text.starts_with('*')))) {
        space = false;
      }
    }
    if (dialect_ == SqlDialect::Mysql && adj) {
      // 'user'@'host' and @'var' stay together.
      if (prev_kind_ == SqlTokenKind::Operator && ends_with("@") && !ends_with("@@") &&
          (kind == SqlTokenKind::Identifier || kind == SqlTokenKind::StringLiteral) &&
          (text.starts_with('"') || text.starts_with('\'') || text.starts_with('`'))) {
        space = false;
      }
      if ((prev_kind_ == SqlTokenKind::Identifier || prev_kind_ == SqlTokenKind::StringLiteral) &&
          ((kind == SqlTokenKind::Operator && text == "@") ||
           (kind == SqlTokenKind::Parameter && text.starts_with('@') &&
            !text.starts_with("@@")))) {
        space = false;
      }
    }
    // «. 5» written as «.5» would read as one number (also «. 1a», a word in some dialects).
    if (after_dot_ && !adj && is_digit(text[0]) && !at_line_start()) {
      space = true;
    }
    if (space) out_ += ' ';
    write(text);
    space_wanted_ = true;
    after_dot_ = after_keyword_ = cast_like_ = join_modifier_ = false;
  }

  void punctuation(const SqlToken& t, std::string_view text) {
    const bool adj = adjacent(t);
    if (text == "(") {
      if (!at_line_start()) {
        bool space;
        if (cast_like_) {
          space = !adj;
        } else {
          space = space_wanted_ && (after_keyword_ || !is_word_char(out_.back()));
          // A SQLite parameter would take a directly following «(...)» as part of its name.
          if (!space && space_wanted_ && !adj && dialect_ == SqlDialect::Sqlite &&
              prev_kind_ == SqlTokenKind::Parameter) {
            space = true;
          }
        }
        if (space) out_ += ' ';
      }
      write("(");
      ++depth_;
      space_wanted_ = false;
    } else if (text == ")") {
      write(")");
      if (depth_ > 0) --depth_;
      space_wanted_ = true;
    } else if (text == ",") {
      write(",");
      space_wanted_ = true;
    } else if (text == ".") {
      // «1 .x» written as «1.x» would read as the number «1.»; so would a MySQL «@v .x».
      if (has_prev_ && !adj && !at_line_start() &&
          (prev_kind_ == SqlTokenKind::NumberLiteral || prev_kind_ == SqlTokenKind::Parameter)) {
        out_ += ' ';
      }
      write(".");
      space_wanted_ = false;
    } else if (text == ";") {
      write(";");
      out_ += '\n';
      space_wanted_ = false;
    } else {
      plain(t, text);
      return;
    }
    after_dot_ = text == ".";
    after_keyword_ = cast_like_ = join_modifier_ = false;
  }

  std::string_view sql_;
  SqlDialect dialect_;
  std::string& out_;

  bool space_wanted_ = false;
  bool after_dot_ = false;
  bool after_keyword_ = false;
  bool cast_like_ = false;      // the last token was the keyword CAST or COALESCE
  bool join_modifier_ = false;  // LEFT/FULL/RIGHT/INNER/OUTER/CROSS, across comments
  bool has_prev_ = false;
  SqlTokenKind prev_kind_ = SqlTokenKind::Whitespace;
  std::uint64_t prev_end_ = 0;
  std::uint64_t depth_ = 0;
  std::size_t content_end_ = 0;
};

}  // namespace

std::string beautify_sql(std::string_view sql, SqlDialect dialect) {
  const std::vector<SqlToken> tokens = tokenize(sql, dialect);
  std::vector<detail::GoLine> go_lines;
  if (dialect == SqlDialect::Mssql) go_lines = detail::find_go_lines(sql, tokens);

  std::string out;
  out.reserve(sql.size() + 32);
  Formatter f(sql, dialect, out);
  std::size_t next_go = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (next_go < go_lines.size() && i == go_lines[next_go].first_token) {
      f.go_line(tokens, go_lines[next_go]);
      i = go_lines[next_go].last_token;
      ++next_go;
      continue;
    }
    f.token(tokens[i]);
  }
  // Only the line breaks written after the last token go: a token that ends in white space
  // (an unclosed literal, a comment with a carriage return) keeps its bytes.
  out.resize(f.content_end());
  if (unicode::is_blank(out)) out.clear();
  return out;
}

}  // namespace tw::sql
