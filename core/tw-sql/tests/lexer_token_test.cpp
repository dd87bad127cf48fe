// The keyword table, the function-name rule, SqlToken::slice and the UTF-16 counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "lexer_test_support.hpp"

namespace tw::sql {
using namespace tw::testing;
namespace {

// The rejected words are near misses: wrong letter case, a trailing blank, the start of a listed
// word (TEMPO), a listed word with more letters (WITHOUT), and COUNT, which is a function name
// only.
TEST(Keywords, LookupIsExactAndUpperCase) {
  for (std::string_view w : {"SELECT", "CURRENT_DATE", "CURRENT_TIMESTAMP", "ADD", "WITH", "TEMP",
                             "TEMPORARY", "IN", "INDEX", "INNER", "COALESCE", "PROGRAM"}) {
    EXPECT_TRUE(is_keyword(w)) << w;
  }
  for (std::string_view w :
       {"select", "Select", "CURRENT", "", "A", "WITHOUT", "ZZZ", "TEMPO", "COUNT", "SELECT "}) {
    EXPECT_FALSE(is_keyword(w)) << w;
  }
}

// Every word of both tables is found, exactly by is_keyword and is_builtin_function and in any
// letter case by the lexer, whether the word ends the text or more text follows it; a word one
// letter longer or shorter is found only when it is itself in a table.
TEST(Keywords, EveryTableWordIsFoundInAnyCase) {
  const std::string_view keywords =
      "ADD ALL ALTER ANALYZE AND AS ASC ATTACH BEGIN BETWEEN BY CALL CASE CAST CHECK CLUSTER "
      "COALESCE COLUMN COMMIT CONFLICT CONSTRAINT COPY CREATE CROSS CURRENT_DATE "
      "CURRENT_TIMESTAMP DATABASE DEFAULT DELETE DESC DESCRIBE DETACH DISCARD DISTINCT DO DROP "
      "ELSE END EXCEPT EXISTS EXPLAIN FALSE FETCH FILTER FOR FOREIGN FROM FULL FUNCTION GRANT "
      "GROUP HAVING IF ILIKE IN INDEX INNER INSERT INTERSECT INTO IS JOIN KEY LEFT LIKE LIMIT "
      "MERGE NOT NULL OFFSET ON OR ORDER OUTER OVER PARTITION PRAGMA PRIMARY PROGRAM RECURSIVE "
      "REFERENCES REINDEX RENAME REPLACE RETURNING REVOKE RIGHT ROLLBACK SCHEMA SELECT SET SHOW "
      "TABLE TEMP TEMPORARY THEN TRANSACTION TRUE TRUNCATE UNION UNIQUE UPDATE USING VACUUM "
      "VALUES VIEW WHEN WHERE WINDOW WITH";
  const std::string_view functions =
      "AVG COALESCE CONCAT COUNT DATE_TRUNC DENSE_RANK EXTRACT JSON_AGG JSONB_BUILD_OBJECT LOWER "
      "MAX MIN NOW NULLIF RANK ROW_NUMBER SUBSTRING SUM TRIM UPPER UUIDV7";
  // Splits at single blanks. For the last word find returns npos, which min turns into the list's
  // size; p then passes the end and the loop stops.
  auto words = [](std::string_view list) {
    std::vector<std::string> out;
    for (std::size_t p = 0; p < list.size();) {
      const std::size_t sp = std::min(list.find(' ', p), list.size());
      out.emplace_back(list.substr(p, sp - p));
      p = sp + 1;
    }
    return out;
  };
  // Lowers every second letter from the first on, so SELECT becomes sElEcT.
  auto mixed_case = [](std::string w) {
    for (std::size_t i = 0; i < w.size(); i += 2) w[i] = static_cast<char>(std::tolower(w[i]));
    return w;
  };
  // Looks at the first token only, so the text must not be empty.
  auto kind_of = [](const std::string& text) {
    return tokenize(text, SqlDialect::Postgres)[0].kind;
  };
  // The blanks before the parenthesis make the function look-ahead skip white space.
  const std::string tail = "  (x, y, z) -- and more text after the word";

  const auto kw = words(keywords);
  const auto fn = words(functions);
  // The counts catch a word lost from the lists above, which the loops below could not notice.
  EXPECT_EQ(kw.size(), 110u);
  EXPECT_EQ(fn.size(), 21u);
  for (const std::string& w : kw) {
    EXPECT_TRUE(is_keyword(w)) << w;
    EXPECT_EQ(kind_of(mixed_case(w)), Kw) << w;
    EXPECT_EQ(kind_of(mixed_case(w) + tail), Kw) << w;
  }
  for (const std::string& w : fn) {
    EXPECT_TRUE(is_builtin_function(w)) << w;
    // COALESCE stands in both lists, and there the keyword wins even before a parenthesis.
    const SqlTokenKind expected = is_keyword(w) ? Kw : Fn;
    EXPECT_EQ(kind_of(mixed_case(w) + "("), expected) << w;
    EXPECT_EQ(kind_of(mixed_case(w) + tail), expected) << w;
  }
  for (const auto* list : {&kw, &fn}) {
    for (const std::string& w : *list) {
      for (const std::string& near : {w + "S", w.substr(0, w.size() - 1), "X" + w}) {
        // A near word can be a real one: ASC without its last letter is AS, which must still be
        // found. Only the keyword list is searched, because a function name must not come out as
        // Kw.
        const bool listed = std::find(kw.begin(), kw.end(), near) != kw.end();
        EXPECT_EQ(is_keyword(near), listed) << near;
        EXPECT_EQ(kind_of(near + tail) == Kw, listed) << near;
      }
    }
  }
}

// The look-ahead may cross white space, including line breaks, but needs a parenthesis after it;
// at the end of the text the name stays an identifier. The whole word must match, and ö belongs to
// the word, so neither counts nor cöunt is a function.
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
  // With \x01 read as white space, the look-ahead reaches the parenthesis and sum turns into a
  // function.
  expect_tokens({"sum\x01(x)", {{Fn, "sum"}, {Ws, "\x01"}, {Pun, "("}, {Id, "x"}, {Pun, ")"}}},
                SqlDialect::Mssql);
}

TEST(SqlTokenSlice, ReturnsEmptyTextForRangesOutsideTheText) {
  const std::string text = "a\xC3\xA9z";  // a, é (2 bytes), z
  // Only the byte range varies; the UTF-16 start and length stay zero, as slice gives the right
  // text without them.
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

// Characters of one to three bytes count one unit and those of four bytes count two, a surrogate
// pair. Malformed bytes get a count too: a lone \xFF gives 2.
TEST(SqlTokenUtf16, CountsUnitsPerCharacter) {
  struct Case {
    std::string_view text;
    std::uint64_t units;
  };
  const Case cases[] = {
      {"", 0},         {"abc", 3}, {"\xC3\xA9", 1}, {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x98\x80", 2},
      {"\x80\x80", 0},  // stray continuation bytes add nothing
      {"\xFF", 2}};
  for (const auto& c : cases) EXPECT_EQ(utf16_units(c.text), c.units) << escaped(c.text);

  const std::string text = "'\xC3\xA9' \xF0\x9F\x98\x80";
  auto tokens = tokenize(text, SqlDialect::Postgres);
  // Must be an ASSERT, since the lines below index the tokens. The quoted é spans 4 bytes but 3
  // units, so the blank starts at byte 4 and unit 3, and the emoji at byte 5 and unit 4 with a
  // length of 2 units.
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0], (SqlToken{0, 4, 0, 3, Str}));
  EXPECT_EQ(tokens[1], (SqlToken{4, 5, 3, 1, Ws}));
  EXPECT_EQ(tokens[2], (SqlToken{5, 9, 4, 2, Id}));
}

// Ties the numeric order of the enumerators to their words, so moving a kind or inserting one in
// the middle fails here.
TEST(SqlTokenKindWords, AreTheJsonWords) {
  const std::string_view words[] = {"whitespace",     "keyword",        "function", "identifier",
                                    "string_literal", "number_literal", "comment",  "operator",
                                    "punctuation",    "parameter"};
  for (std::size_t i = 0; i < std::size(words); ++i) {
    EXPECT_EQ(to_word(static_cast<SqlTokenKind>(i)), words[i]);
  }
}

}  // namespace
}  // namespace tw::sql
