#include "tw/sql/beautify.hpp"

#include <algorithm>
#include <array>
#include <optional>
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
    "SELECT", "FROM",  "WHERE",     "GROUP",  "ORDER",  "HAVING", "LIMIT",
    "OFFSET", "UNION", "INTERSECT", "EXCEPT", "VALUES", "SET",    "RETURNING",
    "JOIN",   "LEFT",  "RIGHT",     "FULL",   "INNER",  "OUTER",  "CROSS"};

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

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool has_line_break(std::string_view text) {
  for (const char c : text) {
    if (c == '\n' || c == '\r') return true;
  }
  return false;
}

bool starts_quoted_identifier(std::string_view text) {
  return text.starts_with('"') || text.starts_with('`') || text.starts_with('[') ||
         text.starts_with("U&\"") || text.starts_with("u&\"") ||
         text.starts_with("\xE2\x80\x9C");  // U+201C
}

// How many of a token's leading bytes the final trim must leave alone. A string, quoted
// identifier or comment still open at the end of the text owns its trailing white space; closed
// ones end in their delimiter, which no trim reaches.
std::size_t kept_by_trim(std::string_view sql, const SqlToken& t, SqlDialect dialect) {
  const std::string_view text = sql.substr(t.byte_start, t.byte_end - t.byte_start);
  switch (t.kind) {
    case SqlTokenKind::StringLiteral:
      return text.size();
    case SqlTokenKind::Identifier:
      return starts_quoted_identifier(text) ? text.size() : 0;
    case SqlTokenKind::Comment:
      if (t.byte_end == sql.size()) return text.size();
      // A MySQL "--" is a comment only while a white-space byte follows it.
      if (dialect == SqlDialect::Mysql && text.starts_with("--")) {
        return std::min<std::size_t>(text.size(), 3);
      }
      return 0;
    default:
      return 0;
  }
}

// Trims Unicode white space at both ends, the end no further back than `floor`.
void trim_output(std::string& out, std::size_t floor) {
  const std::size_t end = std::max(unicode::trim_end(out).size(), floor);
  out.resize(end);
  const std::size_t lead = out.size() - unicode::trim_start(out).size();
  out.erase(0, lead);
}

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
          keyword(t, text);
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
    keep_at_end(t);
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
      write(sql_.substr(t.byte_start, t.byte_end - t.byte_start));
      keep_at_end(t);
      first = false;
    }
    out_ += '\n';
    space_wanted_ = after_dot_ = after_keyword_ = cast_like_ = join_modifier_ = false;
    depth_ = 0;  // a new batch
    prev_kind_ = tokens[line.last_token].kind;
    prev_end_ = tokens[line.last_token].byte_end;
    has_prev_ = true;
  }

  // Tokens copied as they stand, white space and all.
  void verbatim(std::span<const SqlToken> tokens) {
    for (const SqlToken& t : tokens) {
      write(sql_.substr(t.byte_start, t.byte_end - t.byte_start));
      keep_at_end(t);
      if (t.kind == SqlTokenKind::Whitespace) continue;
      prev_kind_ = t.kind;
      prev_end_ = t.byte_end;
      has_prev_ = true;
    }
  }

  // The output length below which the final trim must not cut.
  std::size_t trim_floor() const { return trim_floor_; }

 private:
  bool at_line_start() const { return out_.empty() || out_.back() == '\n'; }
  bool ends_with(std::string_view s) const { return out_.ends_with(s); }
  bool adjacent(const SqlToken& t) const { return has_prev_ && prev_end_ == t.byte_start; }
  // The last token written is a positional parameter: «?» and its digits.
  bool ends_with_question_parameter() const {
    return last_write_start_ < out_.size() && out_[last_write_start_] == '?';
  }

  void write(std::string_view s) {
    last_write_start_ = out_.size();
    out_.append(s);
  }

  // Called after a token's text was written.
  void keep_at_end(const SqlToken& t) {
    if (const std::size_t keep = kept_by_trim(sql_, t, dialect_)) {
      trim_floor_ = last_write_start_ + keep;
    }
  }

  void keyword(const SqlToken& t, std::string_view text) {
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
    if (glued_to_number(t, text)) {
      // written as it touched the number: no break, no space
    } else if (depth_ == 0 && clause) {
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
    bool space =
        space_wanted_ && !after_dot_ && !out_.empty() && out_.back() != '\n' && out_.back() != '(';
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
           (kind == SqlTokenKind::Parameter && text.starts_with('@') && !text.starts_with("@@")))) {
        space = false;
      }
    }
    // «. 5» written as «.5» would read as one number, «. .5» as two dots and a 5.
    if (after_dot_ && !adj && (is_digit(text[0]) || text[0] == '.') && !at_line_start()) {
      space = true;
    }
    // A ClickHouse «0xD. P5» or «0xD. AP1» written without the space reads as one hexadecimal
    // float.
    if (after_dot_ && dot_after_number_ && !adj && dialect_ == SqlDialect::Clickhouse &&
        (is_hex_digit(text[0]) || text[0] == 'p' || text[0] == 'P')) {
      space = true;
    }
    // After a literal or a parameter the gap may have to stay as it was.
    if (space &&
        (prev_kind_ == SqlTokenKind::StringLiteral || prev_kind_ == SqlTokenKind::NumberLiteral ||
         prev_kind_ == SqlTokenKind::Parameter)) {
      if (glued_to_number(t, text)) {
        space = false;
      } else if (continues_string(t)) {
        out_ += '\n';
        space = false;
      }
    }
    if (space) out_ += ' ';
    write(text);
    space_wanted_ = true;
    after_dot_ = after_keyword_ = cast_like_ = join_modifier_ = false;
  }

  // PostgreSQL and SQLite read a word that touches a number or a parameter as part of it, and
  // refuse it; with a space between, the word would name the column.
  bool glued_to_number(const SqlToken& t, std::string_view text) const {
    if ((prev_kind_ != SqlTokenKind::NumberLiteral && prev_kind_ != SqlTokenKind::Parameter) ||
        !adjacent(t)) {
      return false;
    }
    const auto c = static_cast<unsigned char>(text[0]);
    const auto lower = static_cast<unsigned char>(c | 0x20);
    return (lower >= 'a' && lower <= 'z') || c == '_' || c >= 0x80;
  }

  // PostgreSQL reads string literals separated by white space with a line break as one
  // constant, and two on one line as a syntax error: the break stays.
  bool continues_string(const SqlToken& t) const {
    // Only white space lies between a token and the last one that was not white space.
    return t.kind == SqlTokenKind::StringLiteral && prev_kind_ == SqlTokenKind::StringLiteral &&
           has_line_break(sql_.substr(prev_end_, t.byte_start - prev_end_));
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
          // A named SQLite parameter takes a directly following «(...)» without white space as
          // part of its name; the space keeps a list that had white space («$a(1 )») apart.
          // A «?» parameter takes no such suffix.
          if (!space && dialect_ == SqlDialect::Sqlite && prev_kind_ == SqlTokenKind::Parameter &&
              !ends_with_question_parameter()) {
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
      // «1 .x» written as «1.x» would read as the number «1.»; a MySQL «@v .x» or «@ .x» as
      // one variable.
      const bool mysql_at = dialect_ == SqlDialect::Mysql &&
                            (prev_kind_ == SqlTokenKind::Parameter ||
                             (prev_kind_ == SqlTokenKind::Operator && ends_with("@")));
      if (has_prev_ && !adj && !at_line_start() &&
          (prev_kind_ == SqlTokenKind::NumberLiteral || mysql_at)) {
        out_ += ' ';
      }
      dot_after_number_ = has_prev_ && adj && prev_kind_ == SqlTokenKind::NumberLiteral;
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
  bool dot_after_number_ = false;  // the «.» was written right after a number
  bool after_keyword_ = false;
  bool cast_like_ = false;      // the last token was the keyword CAST or COALESCE
  bool join_modifier_ = false;  // LEFT/FULL/RIGHT/INNER/OUTER/CROSS, across comments
  bool has_prev_ = false;
  SqlTokenKind prev_kind_ = SqlTokenKind::Whitespace;
  std::uint64_t prev_end_ = 0;
  std::uint64_t depth_ = 0;
  std::size_t last_write_start_ = 0;
  std::size_t trim_floor_ = 0;
};

// The argument list of a SQLite virtual table's module: token indexes of its "(" and of the
// matching ")" (the token count when the list is not closed).
struct ModuleArgs {
  std::size_t open = 0;
  std::size_t close = 0;
};

// SQLite hands a module the text of its arguments as written (keywords, spacing and all), so the
// list after «CREATE VIRTUAL TABLE ... USING module» is copied, not formatted. Looks for one
// from the token at `create`.
std::optional<ModuleArgs> module_args_after(std::string_view sql, std::span<const SqlToken> tokens,
                                            std::size_t create) {
  const std::size_t n = tokens.size();
  const auto is = [&](std::size_t i, SqlTokenKind kind, std::string_view word) {
    return i < n && tokens[i].kind == kind &&
           tokens[i].byte_end - tokens[i].byte_start == word.size() &&
           unicode::iequals_ascii(sql.substr(tokens[i].byte_start, word.size()), word);
  };
  const auto next = [&](std::size_t i) {  // the next token that is not white space or a comment
    do {
      ++i;
    } while (i < n && (tokens[i].kind == SqlTokenKind::Whitespace ||
                       tokens[i].kind == SqlTokenKind::Comment));
    return i;
  };
  if (!is(create, SqlTokenKind::Keyword, "CREATE")) return std::nullopt;
  std::size_t j = next(create);
  if (!is(j, SqlTokenKind::Identifier, "VIRTUAL")) return std::nullopt;
  j = next(j);
  if (!is(j, SqlTokenKind::Keyword, "TABLE")) return std::nullopt;
  do {  // the table's name
    j = next(j);
  } while (j < n && !is(j, SqlTokenKind::Keyword, "USING") &&
           !is(j, SqlTokenKind::Punctuation, ";"));
  if (!is(j, SqlTokenKind::Keyword, "USING")) return std::nullopt;
  j = next(j);  // the module's name
  if (j >= n || tokens[j].kind == SqlTokenKind::Punctuation) return std::nullopt;
  j = next(j);
  if (!is(j, SqlTokenKind::Punctuation, "(")) return std::nullopt;
  std::size_t depth = 0;
  std::size_t k = j + 1;
  for (; k < n; ++k) {
    if (is(k, SqlTokenKind::Punctuation, "(")) ++depth;
    if (is(k, SqlTokenKind::Punctuation, ")")) {
      if (depth == 0) break;
      --depth;
    }
  }
  return ModuleArgs{j, k};
}

// ClickHouse tries every «{» as a query parameter and reads the text after it with rules of its
// own (word runs through «$», comments inside what the lexer took for a heredoc); where a «{»
// did not make a parameter, a change of white space further on can make one.
bool has_plain_brace(std::string_view sql, const std::vector<SqlToken>& tokens) {
  for (const SqlToken& t : tokens) {
    if (t.kind == SqlTokenKind::Operator && t.byte_end - t.byte_start == 1 &&
        sql[t.byte_start] == '{') {
      return true;
    }
  }
  return false;
}

bool same_tokens(std::string_view a, const std::vector<SqlToken>& ta, std::string_view b,
                 SqlDialect dialect) {
  const std::vector<SqlToken> tb = tokenize(b, dialect);
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    while (i < ta.size() && ta[i].kind == SqlTokenKind::Whitespace) ++i;
    while (j < tb.size() && tb[j].kind == SqlTokenKind::Whitespace) ++j;
    if (i == ta.size() || j == tb.size()) return i == ta.size() && j == tb.size();
    const std::string_view x = a.substr(ta[i].byte_start, ta[i].byte_end - ta[i].byte_start);
    const std::string_view y = b.substr(tb[j].byte_start, tb[j].byte_end - tb[j].byte_start);
    if (ta[i].kind != tb[j].kind || !unicode::iequals_ascii(x, y)) return false;
    ++i;
    ++j;
  }
}

// The text as written, keywords upper-cased, trimmed like the formatted text.
std::string keywords_only(std::string_view sql, const std::vector<SqlToken>& tokens,
                          SqlDialect dialect) {
  std::size_t first = 0;
  std::size_t last = tokens.size();
  while (first < last && tokens[first].kind == SqlTokenKind::Whitespace) ++first;
  while (last > first && tokens[last - 1].kind == SqlTokenKind::Whitespace) --last;
  std::string out;
  std::size_t floor = 0;
  bool after_dot = false;
  for (std::size_t i = first; i < last; ++i) {
    const SqlToken& t = tokens[i];
    const std::string_view text = sql.substr(t.byte_start, t.byte_end - t.byte_start);
    const std::size_t start = out.size();
    if (t.kind == SqlTokenKind::Keyword && !after_dot) {
      out += unicode::ascii_upper(text);
    } else {
      out += text;
    }
    if (t.kind != SqlTokenKind::Whitespace) {
      after_dot = t.kind == SqlTokenKind::Punctuation && text == ".";
      if (const std::size_t keep = kept_by_trim(sql, t, dialect)) floor = start + keep;
    }
  }
  trim_output(out, floor);
  return out;
}

}  // namespace

std::string beautify_sql(std::string_view sql, SqlDialect dialect) {
  const std::vector<SqlToken> tokens = tokenize(sql, dialect);
  std::vector<detail::GoLine> go_lines;
  if (dialect == SqlDialect::Mssql) go_lines = detail::find_go_lines(sql, tokens);

  std::string out;
  out.reserve(sql.size() + 32);
  Formatter f(sql, dialect, out);
  std::size_t next_go = 0;
  // A module argument list further on; none while `open` is past every token.
  ModuleArgs args{tokens.size(), tokens.size()};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (next_go < go_lines.size() && i == go_lines[next_go].first_token) {
      f.go_line(tokens, go_lines[next_go]);
      i = go_lines[next_go].last_token;
      ++next_go;
      continue;
    }
    f.token(tokens[i]);
    if (i == args.open) {
      f.verbatim(std::span(tokens).subspan(i + 1, args.close - i - 1));
      i = args.close - 1;  // the ")" is laid out as usual
      args.open = tokens.size();
    } else if (dialect == SqlDialect::Sqlite && tokens[i].kind == SqlTokenKind::Keyword &&
               (sql[tokens[i].byte_start] | 0x20) == 'c') {  // a cheap test before CREATE
      if (const auto found = module_args_after(sql, tokens, i)) args = *found;
    }
  }
  trim_output(out, f.trim_floor());
  if (dialect == SqlDialect::Clickhouse && has_plain_brace(sql, tokens) &&
      !same_tokens(sql, tokens, out, dialect)) {
    out = keywords_only(sql, tokens, dialect);
  }
  return out;
}

}  // namespace tw::sql
