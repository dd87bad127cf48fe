// Properties of every split, over random scripts built from the pieces that drive the splitter,
// in all six dialects: spans lie inside the text, in order and without overlap; each span's text
// is the trimmed slice between its first and last significant tokens; and everything between
// spans is white space, comments, semicolons and (mssql) GO lines.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "go_lines.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sql/lexer.hpp"
#include "tw/sql/splitter.hpp"

namespace tw::sql {
namespace {

constexpr SqlDialect kMs = SqlDialect::Mssql;
constexpr SqlDialect kDialects[] = {SqlDialect::Postgres, SqlDialect::Mysql,
                                    SqlDialect::Sqlite,   SqlDialect::Duckdb,
                                    SqlDialect::Mssql,    SqlDialect::Clickhouse};

// clang-format off
const std::vector<std::string> kPieces = {
    "BEGIN", "begin", "END", "CASE", "WHEN", "THEN", "ELSE", "IF", "LOOP", "CREATE", "ALTER",
    "TRIGGER", "PROCEDURE", "PROC", "FUNCTION", "EVENT", "DO", "AS", "ATOMIC", "DECLARE",
    "CONTINUE", "EXIT", "HANDLER", "FOR", "SET", "SELECT", "INSERT", "FROM", "WHERE", "TRAN",
    "CONVERSATION", "DEFINER", "SECURITY", "CURRENT_USER", "ALGORITHM", "TABLE", "x", "t",
    "GO", "go 2", "\"end\"", "`begin`", "[case]", "'a;b'", "'open", "$$ ; $$", "$$", "1", "2.5",
    "@v", "?", ";", ";", ";", "(", ")", ",", ".", "=", "-", "@", ":", "::", "%", "+",
    " ", " ", " ", "\n", "\r\n", "\r", "\t", "-- c;\n", "/* ; */", "/* open", "# h\n",
    "\xC2\xA0", "\xE2\x80\xA8", "\xE3\x80\x80", "\xC3\xA9", "\xEF\xBB\xBF", "\xFF"};
// clang-format on

std::string random_script(std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> count(0, 60);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> space(0, 2);
  std::string text;
  for (std::size_t i = count(rng); i > 0; --i) {
    text += kPieces[pick(rng)];
    if (space(rng) != 0) text += ' ';
  }
  return text;
}

bool significant(const SqlToken& t) {
  return t.kind != SqlTokenKind::Whitespace && t.kind != SqlTokenKind::Comment;
}

void check(const std::string& sql, SqlDialect d) {
  const std::vector<StatementSpan> spans = split_statements(sql, d);
  const std::vector<SqlToken> tokens = tokenize(sql, d);
  std::vector<bool> on_go_line(tokens.size(), false);
  if (d == SqlDialect::Mssql) {
    for (const auto& go : detail::find_go_lines(sql, tokens)) {
      for (std::size_t i = go.first_token; i <= go.last_token; ++i) on_go_line[i] = true;
    }
  }
  const std::string where = "dialect " + std::to_string(static_cast<int>(d)) + " «" + sql + "»";

  std::uint64_t prev_end = 0;
  for (const StatementSpan& s : spans) {
    ASSERT_LT(s.byte_start, s.byte_end) << where;
    ASSERT_LE(s.byte_end, sql.size()) << where;
    ASSERT_LE(prev_end, s.byte_start) << "overlap or disorder in " << where;
    prev_end = s.byte_end;
    ASSERT_FALSE(s.text.empty()) << where;

    // The span starts at a significant token and ends with one.
    std::size_t first = tokens.size();
    std::size_t last = tokens.size();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].byte_start == s.byte_start) first = i;
      if (tokens[i].byte_end == s.byte_end) last = i;
    }
    ASSERT_LT(first, tokens.size()) << "start inside a token: " << where;
    ASSERT_LT(last, tokens.size()) << "end inside a token: " << where;
    ASSERT_TRUE(significant(tokens[first])) << where;
    ASSERT_TRUE(significant(tokens[last])) << where;

    const std::string_view whole(sql.data() + s.byte_start, s.byte_end - s.byte_start);
    if (tokens[last].kind == SqlTokenKind::Punctuation && tokens[last].slice(sql) == ";") {
      // Either a terminating ";" (not part of the text) or the last token of an unclosed block.
      std::size_t before = last;
      while (before > first && !significant(tokens[before - 1])) --before;
      const std::size_t text_end = before > first ? tokens[before - 1].byte_end : s.byte_start;
      const std::string_view without(sql.data() + s.byte_start, text_end - s.byte_start);
      const bool ok = s.text == unicode::trim(without) || s.text == unicode::trim(whole);
      EXPECT_TRUE(ok) << "text «" << s.text << "» in " << where;
    } else {
      EXPECT_EQ(s.text, unicode::trim(whole)) << where;
    }
  }

  // Outside the spans only semicolons and GO lines are significant (and tokens that are white
  // space to Unicode but not to the lexer, which make no statement text).
  std::size_t k = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const SqlToken& t = tokens[i];
    while (k < spans.size() && spans[k].byte_end <= t.byte_start) ++k;
    const bool inside = k < spans.size() && spans[k].byte_start <= t.byte_start;
    if (inside || !significant(t) || on_go_line[i] || unicode::is_blank(t.slice(sql))) continue;
    EXPECT_EQ(t.slice(sql), ";") << "token at " << t.byte_start << " left out in " << where;
  }
}

TEST(SplitterProperty, SpansCoverTheStatementsInOrder) {
  std::mt19937 rng(77);
  for (int round = 0; round < 4000; ++round) {
    const std::string sql = random_script(rng);
    for (SqlDialect d : kDialects) {
      check(sql, d);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// mssql batches are split on the tokens of the whole text; the result must be that of lexing
// each batch as a text of its own, as the batches are defined, also where a batch begins with
// what only the start of a text treats alike (a byte-order mark, a "." before digits).
TEST(SplitterProperty, BatchesSplitOnTheWholeTextsTokensAsOnTheirOwn) {
  // clang-format off
  const std::vector<std::string> pieces = {
      "\nGO\n", "\r\ngo 2\r\n", "\rGO\r", "\nGO -- c\n", "\nGO /* c */\n", "\n  Go\t\n",
      "\xEF\xBB\xBF", ".5", "$1", "1e", "count", " (", "(", ")", "[a", "]", "'s", "'", "/*", "*/",
      "--", "\n", " ", "SELECT", "BEGIN", "END", "CREATE PROCEDURE p AS", ";", "x", "#t", "@v",
      "\xC2\xA0", "\xE2\x80\xA8", "N'", "0x", "\x01", "\x00"};
  // clang-format on
  std::mt19937 rng(2024);
  std::uniform_int_distribution<std::size_t> count(0, 40);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 6000; ++round) {
    std::string sql;
    for (std::size_t i = count(rng); i > 0; --i) sql += pieces[pick(rng)];

    std::vector<StatementSpan> expected;
    std::size_t batch_start = 0;
    auto batch = [&](std::size_t end) {
      if (end <= batch_start) return;
      for (StatementSpan s :
           split_statements_single_batch(sql.substr(batch_start, end - batch_start), kMs)) {
        s.byte_start += batch_start;
        s.byte_end += batch_start;
        expected.push_back(std::move(s));
      }
    };
    for (const auto& go : detail::find_go_lines(sql, tokenize(sql, kMs))) {
      batch(go.line_start);
      batch_start = go.line_end;
    }
    batch(sql.size());
    ASSERT_EQ(split_statements(sql, kMs), expected) << "«" << sql << "»";
  }
}

}  // namespace
}  // namespace tw::sql
