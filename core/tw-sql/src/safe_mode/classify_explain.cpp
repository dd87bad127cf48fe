// EXPLAIN only shows a plan, but its analysing form runs the statement it explains; that one is
// cut out and classified one level deeper. In SQLite an explained PRAGMA still takes effect and
// is rated as the PRAGMA. Whatever cannot be read is blocked.

#include <array>
#include <string>

#include "safe_mode/classifier.hpp"
#include "tw/core/unicode.hpp"

namespace tw::sql::safe_mode {
namespace {

using C = StatementSafetyClass;

char ascii_upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool starts_statement(std::string_view w) noexcept {
  static constexpr std::array<std::string_view, 11> words{"(",      "WITH",   "DROP",   "TABLE",
                                                          "MERGE",  "SELECT", "VALUES", "DELETE",
                                                          "UPDATE", "CREATE", "REPLACE"};
  for (std::string_view x : words) {
    if (x == w) return true;
  }
  return false;
}

// The option name of a token inside a parenthesised option list: a double-quoted name loses its
// quotes (a doubled quote inside stands for one).
std::string option_name(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string inner;
    const std::string_view body = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
      inner.push_back(body[i]);
      if (body[i] == '"' && i + 1 < body.size() && body[i + 1] == '"') ++i;
    }
    return upper(inner);
  }
  return upper(text);
}

bool is_false_value(std::string_view text) {
  const auto b = text.find_first_not_of("'\"");
  if (b == std::string_view::npos) return false;
  const auto e = text.find_last_not_of("'\"");
  const std::string v = upper(text.substr(b, e - b + 1));
  return v == "0" || v == "OFF" || v == "FALSE";
}

// Reads the option list between `open` and its `close`; returns the new analyse flag.
bool read_option_list(const TokenView& v, std::size_t open, std::size_t close, bool analyse) {
  for (std::size_t j = open + 1; j < close; ++j) {
    if (v.is_punct(j, '(') || v.is_punct(j, ')')) continue;
    const std::string_view text = v.slice(j);
    const bool escape_form =
        (text.size() > 2 && (text[0] == 'U' || text[0] == 'u') && text[1] == '&' &&
         text[2] == '"') ||
        ((text == "U" || text == "u") && j + 1 < v.size() && v.slice(j + 1) == "&");
    if (escape_form) {
      // Whatever the escaped name spells, it may be ANALYZE.
      analyse = true;
      continue;
    }
    const std::string name = option_name(text);
    if (name != "ANALYZE" && name != "ANALYSE") continue;
    const std::string_view next = j + 1 < v.size() ? v.slice(j + 1) : std::string_view{};
    if (next == "," || next == ")" || next.empty()) {
      analyse = true;
    } else if (!is_false_value(next)) {
      analyse = true;
    }
  }
  return analyse;
}

}  // namespace

InnerWork classify_explain(const TokenView& v, SqlDialect dialect, std::uint64_t depth,
                           bool analyse) {
  InnerWork work;
  auto answer = [&work](SafeModeAssessment a) {
    work.verdict = std::move(a);
    return std::move(work);
  };
  if (depth >= kMaxDepth) {
    return answer(verdict(C::Destructive,
                          "EXPLAIN ANALYZE nesting depth limit exceeded (blocked fail-closed)"));
  }
  const std::size_t n = v.size();
  const bool mysql = dialect == SqlDialect::Mysql;
  bool variable = false;
  bool list_read = false;
  std::size_t i = 1;
  while (i < n) {
    if (v.slice(i).empty()) break;
    const std::string_view w = v.word(i);
    if (w == "(") {
      const std::size_t close = v.closing_paren(i);
      if (!list_read && i + 1 < n && !starts_statement(v.word(i + 1)) && close != npos &&
          close + 1 < n) {
        analyse = read_option_list(v, i, close, analyse);
        list_read = true;
        i = close + 1;
        continue;
      }
      break;
    }
    if (w == "WAL" || w == "COSTS" || w == "TIMING" || w == "VERBOSE" || w == "BUFFERS" ||
        w == "SUMMARY" || w == "SETTINGS") {
      ++i;
    } else if (w == "ANALYZE" || w == "ANALYSE") {
      analyse = true;
      ++i;
    } else if (w == "FORMAT") {
      if (i + 1 < n && v.word(i + 1) == "=") {
        i += 3;
      } else {
        i += 2;
      }
    } else if (mysql && w == "INTO") {
      if (i + 1 < n && v.kind(i + 1) == SqlTokenKind::Parameter &&
          v.slice(i + 1).starts_with('@')) {
        variable = true;
        i += 2;
      } else if (i + 2 < n && v.slice(i + 1) == "@") {
        variable = true;
        i += 3;
      } else {
        break;
      }
    } else if (mysql && w == "FOR" && i + 2 < n &&
               (v.word(i + 1) == "DATABASE" || v.word(i + 1) == "SCHEMA")) {
      i += 3;
    } else {
      break;
    }
  }
  if (i > n) i = n;

  if (!analyse) {
    // SQLite applies most pragmas while it prepares the statement, explained or not: an EXPLAIN
    // or EXPLAIN QUERY PLAN of a PRAGMA does what the PRAGMA does.
    if (dialect == SqlDialect::Sqlite) {
      std::size_t k = i;
      if (k + 1 < n && v.word(k) == "QUERY" && v.word(k + 1) == "PLAN") k += 2;
      if (k < n && v.word(k) == "PRAGMA") return answer(classify_pragma(v, k, dialect));
    }
    if (dialect == SqlDialect::Clickhouse && has_select_into_or_outfile(v)) {
      return answer(verdict(C::Ddl, "EXPLAIN ... INTO OUTFILE writes server files"));
    }
    if (variable) {
      return answer(verdict(C::MutatingWithWhere, "EXPLAIN INTO @var assigns a session variable"));
    }
    return answer(verdict(C::ReadOnly, std::string(kPlainExplainReason)));
  }

  // The inner statement runs from the token that ended the options to the last token, without
  // parentheses that enclose all of it.
  constexpr std::string_view kEmpty =
      "EXPLAIN ANALYZE has unrecognized or empty inner statement (blocked fail-closed)";
  if (i >= n) return answer(verdict(C::Destructive, std::string(kEmpty)));
  std::size_t first = i;
  std::size_t last = n - 1;
  while (first < last && v.is_punct(first, '(') && v.is_punct(last, ')') &&
         v.closing_paren(first) == last) {
    ++first;
    --last;
  }
  if (first > last) return answer(verdict(C::Destructive, std::string(kEmpty)));
  const auto inner = v.cut(first, last);
  if (!inner) {
    return answer(
        verdict(C::Destructive,
                "EXPLAIN ANALYZE inner statement could not be sliced (blocked fail-closed)"));
  }
  if (unicode::trim(*inner).empty()) {
    return answer(
        verdict(C::Destructive, "EXPLAIN ANALYZE inner statement is empty (blocked fail-closed)"));
  }
  work.kind = InnerWork::Kind::Explain;
  work.inner = *inner;
  work.variable = variable;
  return work;
}

}  // namespace tw::sql::safe_mode
