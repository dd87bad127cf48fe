// Properties every token list must have, checked over random texts in all six dialects, and the
// check that the lexer's remembered scans never change a result.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lexer_internal.hpp"
#include "lexer_test_support.hpp"

namespace tw::sql {
using namespace tw::testing;
namespace {

// Three of the four tests below take their dialects from this array, so a dialect left out of it
// would go unchecked there without a failure.
constexpr SqlDialect kDialects[] = {SqlDialect::Postgres, SqlDialect::Mysql,
                                    SqlDialect::Sqlite,   SqlDialect::Duckdb,
                                    SqlDialect::Mssql,    SqlDialect::Clickhouse};

// Pieces that start or end the lexer's constructs, plus non-ASCII and broken UTF-8.
const std::vector<std::string> kPieces = {"'",
                                          "\"",
                                          "`",
                                          "[",
                                          "]",
                                          "$",
                                          "$a$",
                                          "$$",
                                          "{",
                                          "}",
                                          ":",
                                          "::",
                                          "@",
                                          "@@",
                                          "#",
                                          "?",
                                          "-",
                                          "--",
                                          "/",
                                          "*",
                                          "/*",
                                          "*/",
                                          "//",
                                          "\\",
                                          "(",
                                          ")",
                                          ",",
                                          ";",
                                          ".",
                                          "..",
                                          " ",
                                          "\t",
                                          "\r",
                                          "\n",
                                          "\x01",
                                          "\x7F",
                                          "0",
                                          "1",
                                          "9",
                                          "0x",
                                          "0b",
                                          "0o",
                                          "_",
                                          "e",
                                          "E",
                                          "+",
                                          "x",
                                          "N",
                                          "U&",
                                          "p",
                                          "select",
                                          "count",
                                          "else",
                                          "a",
                                          "Z",
                                          "<",
                                          ">",
                                          "=",
                                          "!",
                                          "~",
                                          "|",
                                          "&",
                                          "^",
                                          "%",
                                          "\xC3\xA9",
                                          "\xE2\x80\x98",
                                          "\xE2\x80\x99",
                                          "\xE2\x80\x9C",
                                          "\xE2\x80\x9D",
                                          "\xE2\x88\x92",
                                          "\xEF\xBB\xBF",
                                          "\xC2\xA0",
                                          "\xE2\x82\xAC",
                                          "\xF0\x9F\x98\x80",
                                          "\xCE\xA9",
                                          "\xC2\xB2",
                                          "\x80",
                                          "\xC3",
                                          "\xE2\x80",
                                          "\xF0\x9F",
                                          "\xFF",
                                          "\xED\xA0\x80"};

// Joins up to max_pieces random pieces with nothing between them, so constructs also arise across
// the joints: «/» followed by «*» opens a comment. The count can be 0, which gives the empty text.
// The generator is taken by reference, so each call continues its sequence; a copy would yield the
// same text every round.
std::string random_text(std::mt19937& rng, std::size_t max_pieces) {
  std::uniform_int_distribution<std::size_t> count(0, max_pieces);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string text;
  for (std::size_t i = count(rng); i > 0; --i) text += kPieces[pick(rng)];
  return text;
}

// UTF-16 units counted byte by byte, as the token contract defines them.
std::uint64_t reference_utf16(std::string_view bytes) {
  std::uint64_t units = 0;
  for (unsigned char c : bytes) {
    // The lead byte alone decides and continuation bytes, 0x80 to 0xBF, add nothing: the three
    // bytes E2 82 AC count 0 + 0 + 1 = 1, and the four bytes F0 9F 98 80 count 2, a surrogate
    // pair. The test for 0xF0 must come before the one for 0xC0, which would match those bytes
    // too. Broken input gets a value as well: a lone 0x80 counts 0 and 0xFF counts 2.
    if (c < 0x80)
      units += 1;
    else if (c >= 0xF0)
      units += 2;
    else if (c >= 0xC0)
      units += 1;
  }
  return units;
}

// Checks that the tokens cover the text from the first byte to the last, in order, and that their
// UTF-16 positions are the running sum of their lengths. A failed ASSERT returns from this
// function only, so a caller that wants to stop must ask for the failure itself.
void expect_invariants(std::string_view text, SqlDialect dialect) {
  auto tokens = tokenize(text, dialect);
  std::uint64_t pos = 0;
  std::uint64_t utf16 = 0;
  for (const auto& t : tokens) {
    // Comparing with the end of the token before catches both faults at once: a larger start is a
    // gap, a smaller one an overlap.
    ASSERT_EQ(t.byte_start, pos) << "gap or overlap in «" << escaped(text) << "»";
    // An empty token would pass the check above, since it leaves the position where it was.
    ASSERT_LT(t.byte_start, t.byte_end) << "empty token in «" << escaped(text) << "»";
    ASSERT_EQ(t.utf16_start, utf16) << "«" << escaped(text) << "»";
    ASSERT_EQ(t.utf16_len, reference_utf16(text.substr(t.byte_start, t.byte_end - t.byte_start)));
    pos = t.byte_end;
    utf16 += t.utf16_len;
  }
  // Catches a lexer that stops early, which the loop cannot see. For the empty text there are no
  // tokens, and both sums must be 0.
  ASSERT_EQ(pos, text.size()) << "«" << escaped(text) << "»";
  // The reference count looks at each byte by itself, so the counts of neighbouring tokens add up
  // to that of the whole text even where a token boundary falls inside a broken character.
  ASSERT_EQ(utf16, reference_utf16(text));
}

TEST(LexerProperty, RandomTextsKeepTheInvariants) {
  // A fixed seed gives the same texts on each run with the same standard library, so a failure can
  // be repeated.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string text = random_text(rng, 40);
    for (SqlDialect d : kDialects) {
      expect_invariants(text, d);
      // Without this the loops would go on after the first broken text and bury it under later
      // messages.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(LexerProperty, HostileTextsKeepTheInvariants) {
  auto repeat = [](std::string_view unit, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += unit;
    return s;
  };
  // Long runs of openers, many of which never find their end, so a scan for a closing mark can
  // reach the end of the text again and again. The number of quotes is odd on purpose: the first
  // opens a string, the other 300 pair up as 150 escaped quotes, and none is left to close it.
  const std::string texts[] = {repeat(":", 501),        repeat("$a(", 300), repeat("$a$ ", 300),
                               repeat("{", 300),        repeat("$a", 300),  repeat("{a:(", 200),
                               repeat("$a1$ $b$ ", 99), repeat("/*", 300),  repeat("'", 301)};
  for (const auto& text : texts) {
    for (SqlDialect d : kDialects) expect_invariants(text, d);
  }
}

// The remembered sigil and "(" scans of sqlite and the heredoc index of clickhouse are only
// shortcuts: on texts built from the characters they care about, the result must equal that of
// a lexer that always scans afresh.
TEST(LexerProperty, ShortcutsNeverChangeTheTokens) {
  // A small set of pieces makes the same sigils, parentheses and heredoc tags meet often within
  // one text, which is when a remembered scan is used again and could be out of date.
  const std::vector<std::string> pieces = {":", "::",  "$",  "@",   "#", "a", "(", ")", " ",
                                           "?", "$a$", "$$", "$b$", "{", "}", "1", "'", "\xC3\xA9"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> count(0, 60);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (std::size_t i = count(rng); i > 0; --i) text += pieces[pick(rng)];
    for (SqlDialect d : {SqlDialect::Sqlite, SqlDialect::Clickhouse}) {
      // The comparison covers the whole list, so a different number of tokens fails as well as a
      // different token.
      ASSERT_EQ(tokenize(text, d), detail::tokenize_without_shortcuts(text, d))
          << "«" << escaped(text) << "» in " << static_cast<int>(d);
    }
  }
}

// The compact list that the splitter and safe mode read must hold the very tokens of tokenize(),
// with the four-byte offsets and with the eight-byte ones of texts above 4 GiB.
TEST(LexerProperty, CompactListHoldsTheSameTokens) {
  std::mt19937 rng(99);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = random_text(rng, 40);
    for (SqlDialect d : kDialects) {
      const std::vector<SqlToken> tokens = tokenize(text, d);
      // Real input of the size that needs eight-byte offsets is too large for a test, so the
      // second list is forced into that form on the same short text. Both lists live until the
      // loop ends, and the reference avoids a copy of each.
      for (const detail::TokenList& list :
           {detail::lex(text, d), detail::lex_with_wide_offsets(text, d)}) {
        // Must come first: the loop below uses the indexes of tokens to read the list, and a
        // shorter list would be read past its end.
        ASSERT_EQ(list.size(), tokens.size()) << "«" << escaped(text) << "»";
        for (std::size_t i = 0; i < tokens.size(); ++i) {
          // Kind, start and end are compared one by one because the compact list is a different
          // type from the vector; UTF-16 positions are not compared here.
          ASSERT_EQ(list.kind(i), tokens[i].kind) << "«" << escaped(text) << "» token " << i;
          ASSERT_EQ(list.start(i), tokens[i].byte_start) << "«" << escaped(text) << "»";
          ASSERT_EQ(list.end(i), tokens[i].byte_end) << "«" << escaped(text) << "»";
        }
      }
    }
  }
}

}  // namespace
}  // namespace tw::sql
