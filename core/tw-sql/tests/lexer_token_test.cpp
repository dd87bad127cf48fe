// The keyword table, the function-name rule, SqlToken::slice and the UTF-16 counts.
#include <gtest/gtest.h>

#include "lexer_test_support.hpp"

namespace tw::sql {
using namespace tw::testing;
namespace {

TEST(Keywords, LookupIsExactAndUpperCase) {
  for (std::string_view w : {"SELECT", "CURRENT_DATE", "CURRENT_TIMESTAMP", "ADD", "WITH", "TEMP",
                             "TEMPORARY", "IN", "INDEX", "INNER", "COALESCE", "PROGRAM"}) {
    EXPECT_TRUE(is_keyword(w)) << w;
  }
  for (std::string_view w : {"select", "Select", "CURRENT", "", "A", "WITHOUT", "ZZZ", "TEMPO",
                             "COUNT", "SELECT "}) {
    EXPECT_FALSE(is_keyword(w)) << w;
  }
}

TEST(Keywords, FunctionNamesBecomeFunctionsOnlyBeforeAParenthesis) {
  const LexCase cases[] = {
      {"uuidv7()", {{Fn, "uuidv7"}, {Pun, "("}, {Pun, ")"}}},
      {"Json_Agg\n\t(x", {{Fn, "Json_Agg"}, {Ws, "\n\t"}, {Pun, "("}, {Id, "x"}}},
      {"count x", {{Id, "count"}, {Ws, " "}, {Id, "x"}}},
      {"max", {{Id, "max"}}},
      {"max ", {{Id, "max"}, {Ws, " "}}},
      {"coalesce (a)", {{Kw, "coalesce"}, {Ws, " "}, {Pun, "("}, {Id, "a"}, {Pun, ")"}}},
      {"counts(x)", {{Id, "counts"}, {Pun, "("}, {Id, "x"}, {Pun, ")"}}},
      {"c\xC3\xB6unt(x)", {{Id, "c\xC3\xB6unt"}, {Pun, "("}, {Id, "x"}, {Pun, ")"}}},
  };
  for (const auto& c : cases) expect_tokens(c, SqlDialect::Postgres);
  // Only mssql counts every control byte as white space in the look-ahead.
  expect_tokens({"sum\x01(x)", {{Id, "sum"}, {Op, "\x01"}, {Pun, "("}, {Id, "x"}, {Pun, ")"}}},
                SqlDialect::Postgres);
  expect_tokens({"sum\x01(x)", {{Fn, "sum"}, {Ws, "\x01"}, {Pun, "("}, {Id, "x"}, {Pun, ")"}}},
                SqlDialect::Mssql);
}

TEST(SqlTokenSlice, ReturnsEmptyTextForRangesOutsideTheText) {
  const std::string text = "a\xC3\xA9z";  // a, é (2 bytes), z
  auto token = [](std::uint64_t b, std::uint64_t e) { return SqlToken{b, e, 0, 0, Id}; };
  EXPECT_EQ(token(0, 4).slice(text), text);
  EXPECT_EQ(token(1, 3).slice(text), "\xC3\xA9");
  EXPECT_EQ(token(3, 4).slice(text), "z");
  EXPECT_EQ(token(0, 5).slice(text), "");  // past the end
  EXPECT_EQ(token(2, 2).slice(text), "");  // empty, and not on a boundary
  EXPECT_EQ(token(1, 1).slice(text), "");
  EXPECT_EQ(token(3, 1).slice(text), "");  // reversed
  EXPECT_EQ(token(0, 2).slice(text), "");  // ends inside é
  EXPECT_EQ(token(2, 4).slice(text), "");  // starts inside é
  EXPECT_EQ(token(5, 9).slice(text), "");
}

TEST(SqlTokenUtf16, CountsUnitsPerCharacter) {
  struct Case {
    std::string_view text;
    std::uint64_t units;
  };
  const Case cases[] = {{"", 0},
                        {"abc", 3},
                        {"\xC3\xA9", 1},
                        {"\xE2\x82\xAC", 1},
                        {"\xF0\x9F\x98\x80", 2},
                        {"\x80\x80", 0},  // stray continuation bytes add nothing
                        {"\xFF", 2}};
  for (const auto& c : cases) EXPECT_EQ(utf16_units(c.text), c.units) << escaped(c.text);

  const std::string text = "'\xC3\xA9' \xF0\x9F\x98\x80";
  auto tokens = tokenize(text, SqlDialect::Postgres);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0], (SqlToken{0, 4, 0, 3, Str}));
  EXPECT_EQ(tokens[1], (SqlToken{4, 5, 3, 1, Ws}));
  EXPECT_EQ(tokens[2], (SqlToken{5, 9, 4, 2, Id}));
}

TEST(SqlTokenKindWords, AreTheJsonWords) {
  const std::string_view words[] = {"whitespace",     "keyword", "function", "identifier",
                                    "string_literal", "number_literal", "comment", "operator",
                                    "punctuation",    "parameter"};
  for (std::size_t i = 0; i < std::size(words); ++i) {
    EXPECT_EQ(to_word(static_cast<SqlTokenKind>(i)), words[i]);
  }
}

}  // namespace
}  // namespace tw::sql
