/*
 * Reduces a piece of column DDL to one fragment that fits inside a larger statement. The text
 * first loses its control characters, then is split into tokens by the dialect's lexer, and the
 * tokens are copied one by one until the first that could end the fragment. Parenthesis depth, a
 * pending space and a note of a preceding dot are carried from token to token and decide both the
 * spacing and where to cut. The helpers answer the dialect questions: which words begin a
 * statement, which comments nest and which quotes open an identifier. A result with an open
 * parenthesis is thrown away whole.
 */
#include "sanitize.hpp"

#include <algorithm>
#include <array>

#include "tw/core/unicode.hpp"
#include "tw/sql/lexer.hpp"

namespace tw::compare {
namespace {

using sql::SqlDialect;
using sql::SqlTokenKind;

// Words that begin a T-SQL statement; mssql needs no separator between statements, so a
// fragment is cut before one of them at depth 0. Sorted for binary search.
constexpr std::array<std::string_view, 62> kMssqlStatementWords = {
    "ADD",        "ALTER",  "BACKUP",    "BEGIN",    "BREAK",          "BULK",        "CHECKPOINT",
    "CLOSE",      "COMMIT", "CONTINUE",  "COPY",     "CREATE",         "DBCC",        "DEALLOCATE",
    "DECLARE",    "DELETE", "DENY",      "DISABLE",  "DROP",           "ENABLE",      "EXEC",
    "EXECUTE",    "FETCH",  "GO",        "GOTO",     "GRANT",          "IF",          "INSERT",
    "KILL",       "MERGE",  "MOVE",      "OPEN",     "OPENDATASOURCE", "OPENQUERY",   "OPENROWSET",
    "OPENXML",    "PRINT",  "RAISERROR", "READTEXT", "RECEIVE",        "RECONFIGURE", "RENAME",
    "RESTORE",    "RETURN", "REVERT",    "REVOKE",   "ROLLBACK",       "SAVE",        "SELECT",
    "SEND",       "SET",    "SETUSER",   "SHUTDOWN", "THROW",          "TRUNCATE",    "UPDATE",
    "UPDATETEXT", "USE",    "WAITFOR",   "WHILE",    "WITH",           "WRITETEXT",
};
// binary_search needs sorted input, so a word added out of order stops the build instead of being
// missed at run time.
static_assert(std::is_sorted(kMssqlStatementWords.begin(), kMssqlStatementWords.end()));

bool is_mssql_statement_word(std::string_view token) {
  // The bounds are the shortest words in the list (GO, IF) and the longest (OPENDATASOURCE, 14
  // letters). They spare most tokens the copy; a longer word in the list needs a higher bound.
  if (token.size() < 2 || token.size() > 14) return false;
  std::string upper(token);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return std::binary_search(kMssqlStatementWords.begin(), kMssqlStatementWords.end(),
                            std::string_view(upper));
}

bool nests_block_comments(SqlDialect d) {
  return d == SqlDialect::Postgres || d == SqlDialect::Duckdb || d == SqlDialect::Mssql ||
         d == SqlDialect::Clickhouse;
}

// True when the block comment's outermost "*/" is its last two bytes.
bool block_comment_closed(std::string_view s, SqlDialect dialect) {
  if (s.size() < 4) return false;
  const bool nests = nests_block_comments(dialect);
  std::size_t depth = 1;
  std::size_t i = 2;
  while (i + 1 < s.size()) {
    if (nests && s[i] == '/' && s[i + 1] == '*') {
      ++depth;
      i += 2;
    } else if (s[i] == '*' && s[i + 1] == '/') {
      i += 2;
      if (--depth == 0) return i == s.size();
    } else {
      ++i;
    }
  }
  return false;
}

bool starts_quoted_identifier(std::string_view s, SqlDialect dialect) {
  if (s.empty()) return false;
  // Only the opening is looked at here; the caller asks separately whether the quote is closed.
  if (s[0] == '"' || s[0] == '[' || s[0] == '`') return true;
  if ((dialect == SqlDialect::Postgres || dialect == SqlDialect::Duckdb) && s.size() >= 3 &&
      (s[0] == 'U' || s[0] == 'u') && s[1] == '&' && s[2] == '"') {
    return true;
  }
  // The typographic double quote of clickhouse runs to the end of the text when unclosed, as
  // the other quotes do.
  return dialect == SqlDialect::Clickhouse && s.starts_with("\xE2\x80\x9C");
}

// U+0000..U+001F and U+007F..U+009F (two bytes each from U+0080) become one space.
std::string replace_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for < 0x20,
    // turning every non-ASCII letter into spaces.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) {
      out += ' ';
    } else if (b == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += ' ';
      // The second byte goes with its lead: C2 85 gives one space, while C2 A0 is past the range
      // and is copied unchanged.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string sanitize_ddl_fragment(std::string_view text, SqlDialect dialect) {
  const std::string clean = replace_controls(text);
  // Token offsets refer to clean, so every slice must be taken from it and not from text.
  const auto tokens = sql::tokenize(clean, dialect);

  std::string out;
  out.reserve(clean.size());
  std::size_t depth = 0;
  bool pending_space = false;
  bool lone_dot = false;
  std::uint64_t previous_end = 0;

  auto statement_word = [&](std::string_view s) {
    // A word after a lone dot is part of a qualified name, as in "dbo.open", and a word inside
    // parentheses cannot start a statement; neither cuts the fragment.
    return dialect == SqlDialect::Mssql && depth == 0 && !lone_dot && !s.starts_with('"') &&
           !s.starts_with('[') && is_mssql_statement_word(s);
  };
  auto copy = [&](const sql::SqlToken& t, std::string_view s) {
    // The second condition covers bytes that no token spans: the gap still separates the two
    // tokens, so they are not glued into one word.
    if (pending_space || (t.byte_start > previous_end && !out.empty())) out += ' ';
    out += s;
    pending_space = false;
    lone_dot = s == ".";
  };

  for (const auto& t : tokens) {
    const std::string_view s = t.slice(clean);
    // Off character boundaries (invalid UTF-8) the slice is empty: such a token is copied as
    // nothing and, since every test below reads the slice, moves no depth.
    bool stop = false;
    switch (t.kind) {
      case SqlTokenKind::Whitespace:
        if (!out.empty()) pending_space = true;
        break;
      case SqlTokenKind::Comment:
        if (s.starts_with("/*") && !block_comment_closed(s, dialect)) {
          stop = true;
        } else {
          pending_space = !out.empty();
        }
        break;
      case SqlTokenKind::StringLiteral:
        if (sql::is_closed_string_literal(s, dialect)) {
          copy(t, s);
        } else {
          stop = true;
        }
        break;
      case SqlTokenKind::Punctuation:
        if (s == "(") {
          ++depth;
          copy(t, s);
        } else if (s == ")") {
          if (depth == 0) {
            stop = true;
          } else {
            --depth;
            copy(t, s);
          }
        } else if (s == ";" || (s == "," && depth == 0)) {
          // A comma inside parentheses belongs to the expression: "decimal(10,2), x" is cut to
          // "decimal(10,2)".
          stop = true;
        } else {
          copy(t, s);
        }
        break;
      case SqlTokenKind::Identifier:
        if (starts_quoted_identifier(s, dialect) && !sql::is_closed_quoted_identifier(s, dialect)) {
          stop = true;
        } else if (statement_word(s)) {
          stop = true;
        } else {
          copy(t, s);
        }
        break;
      case SqlTokenKind::Keyword:
        // Tested for keywords as well as identifiers, so the cut does not depend on which of the
        // two kinds the lexer gives a word.
        if (statement_word(s)) {
          stop = true;
        } else {
          copy(t, s);
        }
        break;
      case SqlTokenKind::Function:
      case SqlTokenKind::NumberLiteral:
      case SqlTokenKind::Operator:
      case SqlTokenKind::Parameter:
        copy(t, s);
        break;
    }
    // A break inside the switch leaves only the switch, hence the flag that ends the loop.
    if (stop) break;
    previous_end = t.byte_end;
  }

  // "decimal(10" and "decimal(10; x" both end at depth 1 and give nothing, since half a type would
  // swallow the text written after it.
  if (depth > 0) return {};
  // A copied token may itself end in white space of the dialect's lexer (U+00A0 for postgres).
  const std::string_view trimmed = unicode::trim(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

}  // namespace tw::compare
