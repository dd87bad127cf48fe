// Completion over a two-table schema: table position, columns, qualifiers and aliases, schema
// qualifiers, literals and comments, ordering, the cut at 25, and the item's JSON form.
#include "tw/sql/completion.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/json.hpp"

namespace tw::sql {

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in tw::sql beside
// CompletionItem. Inside the unnamed namespace below, the lookup would miss it and a failed
// comparison would not use this readable form.
void PrintTo(const CompletionItem& i, std::ostream* os) {
  *os << "{«" << i.label << "», ";
  // An absent detail prints as a bare null, without the «» marks, so it can be told apart from a
  // detail whose text is the word null.
  if (i.detail) {
    *os << "«" << *i.detail << "»";
  } else {
    *os << "null";
  }
  *os << ", " << to_word(i.kind) << ", " << i.score << "}";
}

namespace {

using K = CompletionKind;

// Sets only the name and the type; the other fields of ColumnInfo, if it has some, keep their
// defaults.
ColumnInfo column(std::string name, std::string type) {
  ColumnInfo c;
  c.name = std::move(name);
  c.data_type = std::move(type);
  return c;
}

TableInfo table(std::string schema, std::string name, std::vector<ColumnInfo> columns) {
  TableInfo t;
  t.schema = std::move(schema);
  t.name = std::move(name);
  t.columns = std::move(columns);
  return t;
}

// Built once, on the first call, and shared by the tests through a const reference; a test that
// needs more tables copies it first. The order matters: both tables have an «id» column, and the
// tests for equal score and label expect users before orders.
const std::vector<TableInfo>& fixture() {
  static const std::vector<TableInfo> tables = {
      table("public", "users", {column("id", "integer"), column("name", "text")}),
      table("public", "orders", {column("id", "bigint"), column("total", "numeric")}),
  };
  return tables;
}

// The cursor is a byte offset, so sql.size() puts it behind the last byte, as if the text had just
// been typed.
std::vector<CompletionItem> at_end(std::string_view sql, SqlDialect d = SqlDialect::Postgres) {
  return complete_sql(sql, sql.size(), fixture(), d);
}

// Puts the cursor right behind the first occurrence of the marker: «u.» in «SELECT u. FROM users
// u» starts at byte 7, so the cursor is 9. The marker must occur in the text, since find() would
// otherwise return npos and the sum would wrap around to a small, wrong offset.
std::vector<CompletionItem> at(std::string_view sql, std::string_view marker) {
  return complete_sql(sql, sql.find(marker) + marker.size(), fixture(), SqlDialect::Postgres);
}

// The score is a tier, and the best one that fits wins: 100 for equal text, 80 for a prefix, 50
// for a substring, 25 for characters found in order with gaps. Nothing typed gives 10, and no
// match gives nullopt. «ors» scores 25 in «orders» because o, r and s follow one another there;
// «sro» has the same letters in the wrong order.
TEST(FuzzyScore, ScoresInOrderOfTheTests) {
  struct Case {
    std::string_view candidate, typed;
    std::optional<std::int32_t> score;
  };
  const Case cases[] = {
      {"users", "", 10},
      {"users", "USERS", 100},
      {"Users", "us", 80},
      {"orders", "DER", 50},
      {"orders", "ors", 25},
      {"orders", "sro", std::nullopt},
      {"us", "users", std::nullopt},
      {"caf\xC3\xA9s", "\xC3\xA9s", 50},      // non-ASCII compared as written
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9", 50},  // no case folding beyond ASCII
      {"a\xC3\xA9x\xC3\xA9", "a\xC3\xA9\xC3\xA9", 25},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fuzzy_score(c.candidate, c.typed), c.score) << c.candidate << " / " << c.typed;
  }
}

// The 380 is the prefix score 80 for «us» plus 300 for a table where a table is expected. The loop
// then checks that no column slips in further down the list.
TEST(Completion, TablePositionProposesTablesOnly) {
  const auto items = at_end("SELECT * FROM us");
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front(), (CompletionItem{"users", "public.users", K::Table, 380}));
  for (const auto& i : items) EXPECT_NE(i.kind, K::Column) << i.label;
}

// Outside a table position a column gets 100 on top of its match: «na» is a prefix of «name», so
// 80 + 100 = 180. The comparison takes the whole list, so a stray table or phrase would fail it
// too.
TEST(Completion, GeneralPositionProposesMatchingColumns) {
  const std::vector<CompletionItem> expected = {
      {"name", "users \u00B7 text", K::Column, 180},
  };
  EXPECT_EQ(at_end("SELECT na"), expected);
}

TEST(Completion, EmptyTextProposesEverythingRankedAndCut) {
  // With nothing typed, each candidate starts at 10 and only its kind separates it from the rest:
  // 110 for columns, 90 for tables, 50 for phrases. The 22 items stay below the limit of 25, so
  // nothing is cut yet.
  const auto items = complete_sql("", 0, fixture(), SqlDialect::Postgres);
  ASSERT_EQ(items.size(), 22u);  // 4 columns, 2 tables, 16 phrases
  // Equal score and label: in the order made, users before orders.
  EXPECT_EQ(items[0], (CompletionItem{"id", "users \u00B7 integer", K::Column, 110}));
  EXPECT_EQ(items[1], (CompletionItem{"id", "orders \u00B7 bigint", K::Column, 110}));
  EXPECT_EQ(items[2], (CompletionItem{"name", "users \u00B7 text", K::Column, 110}));
  EXPECT_EQ(items[3], (CompletionItem{"total", "orders \u00B7 numeric", K::Column, 110}));
  EXPECT_EQ(items[4], (CompletionItem{"orders", "public.orders", K::Table, 90}));
  EXPECT_EQ(items[5], (CompletionItem{"users", "public.users", K::Table, 90}));
  EXPECT_EQ(items[6], (CompletionItem{"DELETE FROM", "SQL keyword", K::Keyword, 50}));
  EXPECT_EQ(items[21], (CompletionItem{"WHERE", "SQL keyword", K::Keyword, 50}));

  // With more tables the list is cut to 25, best first.
  std::vector<TableInfo> many = fixture();
  // Adds ten tables without columns, «a» to «j». The 4 columns and 12 tables now fill 16 places
  // ahead of the phrases, which leaves 9 of the 25 for phrases.
  for (char c = 'a'; c < 'k'; ++c) many.push_back(table("s", std::string(1, c), {}));
  const auto cut = complete_sql("", 0, many, SqlDialect::Postgres);
  ASSERT_EQ(cut.size(), 25u);
  EXPECT_EQ(cut.back().kind, K::Keyword);
  EXPECT_EQ(cut.back().label, "LEFT JOIN");  // the 9th phrase by label
}

TEST(Completion, EqualScoresOrderByLabel) {
  // «l» is only inside «total», so that column gets 50 + 100 = 150 and still beats the two phrases
  // that start with it, at 80 + 40 = 120 each. Those two tie, and the label puts LEFT JOIN before
  // LIMIT.
  const auto items = at_end("SELECT l");
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0], (CompletionItem{"total", "orders \u00B7 numeric", K::Column, 150}));
  EXPECT_EQ(items[1], (CompletionItem{"LEFT JOIN", "SQL keyword", K::Keyword, 120}));
  EXPECT_EQ(items[2], (CompletionItem{"LIMIT", "SQL keyword", K::Keyword, 120}));
}

TEST(Completion, QualifierByAliasProposesItsColumnsOnly) {
  const std::vector<CompletionItem> users_columns = {
      {"id", "integer (users)", K::Column, 210},
      {"name", "text (users)", K::Column, 210},
  };
  // The alias is declared behind the cursor here, so aliases must be collected from the text on
  // both sides of it.
  EXPECT_EQ(at("SELECT u. FROM users u", "u."), users_columns);
  EXPECT_EQ(at_end("SELECT * FROM users o WHERE o."), users_columns);
  // The alias has to be found past a schema name and the word AS. The 280 is the prefix score 80
  // plus 200 for a column of the qualifier's table; with nothing typed after the dot it is 10 +
  // 200 = 210.
  EXPECT_EQ(at_end("SELECT * FROM public.users AS o WHERE o.na"),
            (std::vector<CompletionItem>{{"name", "text (users)", K::Column, 280}}));
}

TEST(Completion, QualifierFallsBackToTableNamePrefix) {
  // The alias names no listed table: tables whose name starts with the qualifier.
  const std::vector<CompletionItem> orders_columns = {
      {"id", "bigint (orders)", K::Column, 210},
      {"total", "numeric (orders)", K::Column, 210},
  };
  EXPECT_EQ(at_end("SELECT * FROM nosuch o WHERE o."), orders_columns);
  // A later alias of the same name wins.
  EXPECT_EQ(at_end("SELECT * FROM users u JOIN orders u WHERE u."), orders_columns);
  // No alias and no table name fits «x», so the list is empty; it does not fall back to the
  // general proposals.
  EXPECT_TRUE(at_end("SELECT x.").empty());
}

TEST(Completion, AliasAndTableNameMatchesAreJoined) {
  // «orders» is both an alias (of users) and a table name: both tables' columns.
  const auto items = at_end("SELECT * FROM users orders WHERE orders.");
  std::vector<std::string> details;
  // Each item here must have a detail, as the optional is read without a check. The details alone
  // show the order: all four columns score 210, so labels decide, and the two «id» entries keep
  // the order of the tables.
  for (const auto& i : items) details.push_back(*i.detail);
  EXPECT_EQ(details, (std::vector<std::string>{"integer (users)", "bigint (orders)", "text (users)",
                                               "numeric (orders)"}));
}

TEST(Completion, SchemaQualifierProposesItsTables) {
  const std::vector<CompletionItem> expected = {
      {"orders", "public.orders", K::Table, 310},
      {"users", "public.users", K::Table, 310},
  };
  EXPECT_EQ(at_end("SELECT public."), expected);
  // The quoted qualifier has to match the schema name without its quotes.
  EXPECT_EQ(at_end("SELECT \"public\".us"),
            (std::vector<CompletionItem>{{"users", "public.users", K::Table, 380}}));
}

TEST(Completion, NothingInsideLiteralsOrComments) {
  EXPECT_TRUE(at_end("SELECT 'ab").empty());
  EXPECT_TRUE(at_end("SELECT 1 -- note").empty());
  EXPECT_TRUE(at_end("SELECT /* x */").empty());
}

TEST(Completion, CursorIsClampedAndMovedToACharacterStart) {
  const std::string sql = "SELECT * FROM us";
  // The text has 16 bytes, so a cursor of 1000 must act like 16.
  EXPECT_EQ(complete_sql(sql, 1000, fixture(), SqlDialect::Postgres), at_end(sql));
  // «é» is two bytes; a cursor between them counts as before it.
  const std::string accented = "SELECT na\xC3\xA9";
  // The text has 11 bytes and the cursor is 10, between the two bytes of «é». Moved back to 9 it
  // sees only «na», which is why the result must equal that of the shorter text.
  EXPECT_EQ(complete_sql(accented, accented.size() - 1, fixture(), SqlDialect::Postgres),
            at_end("SELECT na"));
}

TEST(Completion, DanglingQualifiedTableHasNoAlias) {
  // «FROM orders.» ends the statement: the alias scan finds no table token after the dot.
  const std::vector<CompletionItem> orders_columns = {
      {"id", "bigint (orders)", K::Column, 210},
      {"total", "numeric (orders)", K::Column, 210},
  };
  EXPECT_EQ(at_end("SELECT o. FROM orders."), orders_columns);    // qualifier «orders»
  EXPECT_EQ(at("SELECT o. FROM orders.", "o."), orders_columns);  // «o»: by name prefix
}

TEST(CompletionItemJson, WritesFieldsInOrder) {
  std::string out;
  // The writer appends to out, which is compared only after the array is closed. Two items in one
  // array also show the comma between objects, and the second one that a missing detail is written
  // as null instead of being left out.
  json::JsonWriter w(out);
  w.begin_array();
  CompletionItem{"name", "users \u00B7 text", K::Column, 180}.write_json(w);
  CompletionItem{"f", std::nullopt, K::Function, -3}.write_json(w);
  w.end_array();
  EXPECT_EQ(
      out,
      "[{\"label\":\"name\",\"detail\":\"users \u00B7 text\",\"kind\":\"column\",\"score\":180},"
      "{\"label\":\"f\",\"detail\":null,\"kind\":\"function\",\"score\":-3}]");
}

}  // namespace
}  // namespace tw::sql
