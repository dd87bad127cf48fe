/*
 * Checks that a user's WHERE text is one complete, read-only predicate, and gives a fixed message
 * for the first rule it breaks. The text is first tokenized for its dialect, to find unclosed
 * quotes and comments, stray parentheses and semicolons. Only then is it wrapped in a SELECT,
 * which the statement splitter and the safe mode classifier judge as a whole. The token checks
 * come first because an unclosed quote or a loose ")" would change what the wrapper encloses.
 */
#include "tw/session/raw_where.hpp"

#include "tw/core/enums.hpp"
#include "tw/sql/lexer.hpp"
#include "tw/sql/safe_mode.hpp"
#include "tw/sql/splitter.hpp"

namespace tw::session {
namespace {

using sql::SqlDialect;
using sql::SqlTokenKind;

constexpr std::string_view kUnclosedIdentifier =
    "raw WHERE filter contains an unclosed quoted identifier";
constexpr std::string_view kUnclosedString = "raw WHERE filter contains an unclosed string literal";
constexpr std::string_view kUnclosedComment = "raw WHERE filter contains an unclosed block comment";
constexpr std::string_view kExecutableComment =
    "raw WHERE filter must not contain executable version comments";
constexpr std::string_view kClosingParen = "raw WHERE filter has unbalanced closing parenthesis";
constexpr std::string_view kSemicolon = "raw WHERE filter must be a single predicate without ';'";
constexpr std::string_view kOpenParen = "raw WHERE filter has unbalanced parentheses";
constexpr std::string_view kNotSingle = "raw WHERE filter must produce a single SQL statement";
constexpr std::string_view kNotReadOnly = "raw WHERE filter must be strictly read-only";

bool nests_block_comments(SqlDialect d) {
  return d != SqlDialect::Mysql && d != SqlDialect::Sqlite;
}

// Tells quoted identifiers from bare ones, which have no closing mark to look for. The U&"..."
// form counts only for Postgres and DuckDB.
bool opens_quoted_identifier(std::string_view t, SqlDialect d) {
  if (t.empty()) return false;
  if (t[0] == '"' || t[0] == '[' || t[0] == '`') return true;
  const bool unicode_form = d == SqlDialect::Postgres || d == SqlDialect::Duckdb;
  return unicode_form && t.size() >= 3 && (t[0] == 'U' || t[0] == 'u') && t[1] == '&' &&
         t[2] == '"';
}

// A block comment token "/* ... */" whose closing ends exactly at the token's end. Where
// comments nest, the closing is the "*/" that brings the depth back to 0.
bool block_comment_closed(std::string_view t, SqlDialect d) {
  if (t.size() < 4) return false;
  if (!nests_block_comments(d)) {
    const auto close = t.find("*/", 2);
    return close != std::string_view::npos && close + 2 == t.size();
  }
  std::size_t depth = 1;
  std::size_t i = 2;
  while (i + 1 < t.size()) {
    if (t[i] == '/' && t[i + 1] == '*') {
      ++depth;
      i += 2;
    } else if (t[i] == '*' && t[i + 1] == '/') {
      i += 2;
      if (--depth == 0) return i == t.size();
    } else {
      ++i;
    }
  }
  return false;
}

// MySQL runs the body of /*! ... */ and /*M! ... */ as SQL.
bool is_mysql_executable_comment(std::string_view t) {
  return (t.size() > 2 && t.starts_with("/*!")) ||
         (t.size() > 3 && (t.starts_with("/*M!") || t.starts_with("/*m!")));
}

}  // namespace

std::expected<void, std::string> validate_raw_where_predicate(std::string_view text,
                                                              SqlDialect dialect) {
  auto refuse = [](std::string_view message) {
    return std::unexpected<std::string>(std::string(message));
  };
  // Signed, so that a ")" before its "(" shows as -1.
  std::int64_t depth = 0;
  for (const auto& token : sql::tokenize(text, dialect)) {
    const std::string_view t = token.slice(text);
    switch (token.kind) {
      case SqlTokenKind::Identifier:
        if (opens_quoted_identifier(t, dialect) && !sql::is_closed_quoted_identifier(t, dialect)) {
          return refuse(kUnclosedIdentifier);
        }
        break;
      case SqlTokenKind::StringLiteral:
        if (!sql::is_closed_string_literal(t, dialect)) return refuse(kUnclosedString);
        break;
      case SqlTokenKind::Comment:
        if (t.size() >= 2 && t.starts_with("/*") && !block_comment_closed(t, dialect)) {
          return refuse(kUnclosedComment);
        }
        if (dialect == SqlDialect::Mysql && is_mysql_executable_comment(t)) {
          return refuse(kExecutableComment);
        }
        break;
      case SqlTokenKind::Punctuation:
        if (t == "(") {
          ++depth;
        } else if (t == ")") {
          // Refused at once: ") OR (" would end at depth 0, yet its first parenthesis would close
          // the one of the wrapper.
          if (--depth < 0) return refuse(kClosingParen);
        } else if (t == ";") {
          // Only a semicolon token counts; one inside a string, as in 'a;b', belongs to the
          // literal.
          return refuse(kSemicolon);
        }
        break;
      default:
        break;
    }
  }
  if (depth != 0) return refuse(kOpenParen);

  // The newline before the closing parenthesis ends a trailing "-- note", which would otherwise
  // swallow it.
  std::string wrapped = "SELECT 1 WHERE (\n";
  wrapped += text;
  wrapped += "\n)";
  if (sql::split_statements(wrapped, dialect).size() != 1) return refuse(kNotSingle);
  // Classifies the whole SELECT, so a predicate that the classifier does not rate ReadOnly is
  // refused even when it is well formed.
  if (sql::evaluate_safe_mode(wrapped, SafeModeLevel::Guarded, dialect).safety_class !=
      sql::StatementSafetyClass::ReadOnly) {
    return refuse(kNotReadOnly);
  }
  return {};
}

}  // namespace tw::session
