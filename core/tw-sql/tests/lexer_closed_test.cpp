// is_closed_string_literal and is_closed_quoted_identifier over single token texts.
#include <gtest/gtest.h>

#include "lexer_test_support.hpp"

namespace tw::sql {
using namespace tw::testing;
namespace {

// In the first two tests the text is one whole token and closed is the expected answer for it. In
// the last test the text is lexer input, and closed speaks of its first token only.
struct ClosedCase {
  std::string_view text;
  SqlDialect dialect;
  bool closed;
};

constexpr auto Pg = SqlDialect::Postgres;
constexpr auto My = SqlDialect::Mysql;
constexpr auto Lite = SqlDialect::Sqlite;
constexpr auto Duck = SqlDialect::Duckdb;
constexpr auto Ms = SqlDialect::Mssql;
constexpr auto Ch = SqlDialect::Clickhouse;

TEST(ClosedStringLiteral, FollowsEachDialectsQuotingRules) {
  // Closed means that the closing quote is the last thing in the text. «'''» stays open because
  // the second and third quotes form one escaped quote, while «'a'b'» in PostgreSQL fails because
  // text follows the closing quote. A backslash decides by dialect: «'a\'» is open in MySQL, where
  // it escapes the quote, and closed in PostgreSQL, where only the E form treats it so.
  const ClosedCase cases[] = {
      {"'abc'", Pg, true},         {"'abc", Pg, false},          {"'", Ms, false},
      {"''", Lite, true},          {"'''", Lite, false},         {"'it''s'", My, true},
      {"'a\\'", My, false},        {"'a\\'", Pg, true},          {"'a\\", Ch, false},
      {"'a\\'b'", Ch, true},       {"'a\\\\'", My, true},        {"'a'b'", Pg, false},
      {"E'a\\''", Pg, true},       {"e'a\\'", Duck, false},      {"E'", Pg, false},
      {"E'x'", My, false},         {"U&'x'", Pg, true},          {"u&'x\\'", Duck, true},
      {"U&'", Pg, false},          {"N'x'", Ms, true},           {"x'1F'", My, true},
      {"b'", Lite, false},         {"N'a\\'", My, false},        {"abc", Pg, false},
      {"", Pg, false},             {"$a$x$a$", Pg, true},        {"$a$$a$", Duck, true},
      {"$a$x", Pg, false},         {"$a$x$a$y", Pg, false},      {"$a$x$a$$a$", Ch, false},
      {"$$", Pg, false},           {"$", Ch, false},             {"$a$x$a$", My, false},
      {"\xE2\x80\x98x\xE2\x80\x99", Ch, true},
      {"\xE2\x80\x98x", Ch, false},
      {"\xE2\x80\x98x\xE2\x80\x99y", Ch, false},
      {"\xE2\x80\x98x\xE2\x80\x99", Pg, false},
      // A PostgreSQL constant continued on further lines closes with its last part.
      {"'a'\n'b'", Pg, true},     {"'a'\n'b", Pg, false},      {"'a' 'b'", Pg, false},
      {"E'a'\n'\\''", Pg, true}, {"E'a'\n'\\'", Pg, false},  {"'a'\n'b'", Lite, false},
      {"B'1''0'", Pg, false},      {"B'1''0'", Duck, true},      {"N'a'\r'b'", Pg, true},
  };
  for (const auto& c : cases) {
    // The dialect is printed as its enum number, and escaped() writes the text, since several
    // cases hold line breaks or non-ASCII bytes.
    EXPECT_EQ(is_closed_string_literal(c.text, c.dialect), c.closed)
        << "«" << escaped(c.text) << "» in " << static_cast<int>(c.dialect);
  }
}

TEST(ClosedQuotedIdentifier, FollowsEachDialectsQuotingRules) {
  // «[a]]» is not closed in either bracket dialect, for opposite reasons: in SQL Server «]]»
  // stands for one bracket and the name is still open, while in SQLite the first «]» ends the name
  // and the second is left over. In MySQL a backslash escapes a quote inside double quotes but not
  // a backtick inside backticks, so the two cases with a backslash differ.
  const ClosedCase cases[] = {
      {"\"a\"", Pg, true},        {"\"a", Pg, false},          {"\"", Lite, false},
      {"\"a\"\"\"", Ms, true},    {"\"a\"\"", Ms, false},      {"\"a\\\"\"", My, true},
      {"\"a\\\"\"", Pg, false},   {"\"a\\\"\"", Ch, true},     {"U&\"x\"", Pg, true},
      {"u&\"x\"", Duck, true},    {"U&\"x\"", My, false},      {"`a`", My, true},
      {"`a`", Pg, false},         {"`a\\``", Ch, true},        {"`a\\``", My, false},
      {"`a```", Lite, true},      {"[a]", Lite, true},         {"[a]]", Lite, false},
      {"[", Lite, false},         {"[a]]]", Ms, true},         {"[a]]", Ms, false},
      {"[a]", Pg, false},         {"abc", Pg, false},          {"", Ms, false},
      {"\xE2\x80\x9Cx\xE2\x80\x9D", Ch, true},
      {"\xE2\x80\x9Cx", Ch, false},
      {"\xE2\x80\x9Cx\xE2\x80\x9D", My, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_closed_quoted_identifier(c.text, c.dialect), c.closed)
        << "«" << escaped(c.text) << "» in " << static_cast<int>(c.dialect);
  }
}

// Every quoted token the lexer makes is closed exactly when its text was closed in the input.
TEST(ClosedChecks, AgreeWithTheLexer) {
  // The space at the end of a closed case lies outside the token, so the lexer must stop at the
  // closing quote by itself. An open case has no such space, as an unclosed token would swallow
  // it.
  const ClosedCase cases[] = {
      {"'a''b' ", Pg, true},  {"'a''b", Pg, false},   {"'a\\'b' ", My, true},
      {"\"x\\\"", My, false}, {"`x``y` ", Lite, true}, {"[a]]b] ", Ms, true},
      {"[a]]b", Ms, false},   {"$q$ x $q$ ", Pg, true}, {"$q$ x $q", Pg, false},
      {"E'\\'' ", Duck, true},
  };
  for (const auto& c : cases) {
    auto tokens = tokenize(c.text, c.dialect);
    ASSERT_FALSE(tokens.empty());
    // The checks expect exactly one token, so they get its own bytes and not the whole input with
    // the trailing space.
    auto text = tokens[0].slice(c.text);
    // The token's kind picks the check, so the table needs no column that says whether a case is a
    // string or an identifier. A token of some other kind would also go to the identifier check.
    bool closed = tokens[0].kind == SqlTokenKind::StringLiteral
                      ? is_closed_string_literal(text, c.dialect)
                      : is_closed_quoted_identifier(text, c.dialect);
    EXPECT_EQ(closed, c.closed) << "«" << escaped(c.text) << "»";
  }
}

}  // namespace
}  // namespace tw::sql
