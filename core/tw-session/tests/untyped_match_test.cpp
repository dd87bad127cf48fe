// The match of a value on a column declared without a type: the text it writes, and on a real
// SQLite database the rows it finds.

#include "tw/session/untyped_match.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tw/sqlite/driver.hpp"

namespace tw::session {
namespace {

using sql::SqlDialect;

TEST(NumberShownAs, OnlyTheFormsANumberIsShownIn) {
  // Expected: the kind and display text of the number, or "" for none.
  const std::pair<const char*, const char*> cases[] = {
      {"8", "int64 8"},
      {"0", "int64 0"},
      {"-3", "int64 -3"},
      {"-9223372036854775808", "int64 -9223372036854775808"},
      {"1.5", "float64 1.5"},
      {"-0.25", "float64 -0.25"},
      {"100000000000000000000", "float64 100000000000000000000"},  // too large for an integer
      {"0.00000015", "float64 0.00000015"},                        // 1.5e-7 as it shows
      {"-0", "float64 -0"},                                        // the real -0.0
      {"inf", "float64 inf"},
      {"-inf", "float64 -inf"},
      {"08", ""},
      {"8.0", ""},  // the real 8 shows as 8
      {"+8", ""},
      {"1e3", ""},
      {"1e+20", ""},  // a real never shows with an exponent
      {"1.5e-07", ""},
      {"-0.0", ""},
      {"+inf", ""},
      {"Inf", ""},
      {"infinity", ""},
      {"NaN", ""},  // SQLite stores a NaN as NULL
      {"nan", ""},
      {".5", ""},
      {"5.", ""},
      {" 8", ""},
      {"8 ", ""},
      {"", ""},
      {"-", ""},
      {"9223372036854775808", ""},  // the real it reads as shows as 9223372036854776000
      {"0x10", ""},
      {"abc", ""},
  };
  for (const auto& [text, expected] : cases) {
    const auto number = number_shown_as(text);
    const std::string got =
        number ? std::string(to_word(number->kind())) + " " + number->display_text() : "";
    EXPECT_EQ(got, expected) << text;
  }
}

TEST(AppendUntypedMatch, BothKindsForANumberAndTheTextAloneOtherwise) {
  struct Case {
    const char* shown;
    bool negated;
    SqlDialect dialect;
    const char* expected;
  };
  const Case cases[] = {
      {"8", false, SqlDialect::Sqlite, " IN (8, '8')"},
      {"-1.5", false, SqlDialect::Sqlite, " IN (-1.5, '-1.5')"},
      {"-0", false, SqlDialect::Sqlite, " IN (-0, '-0')"},
      {"inf", false, SqlDialect::Sqlite, " IN (9e999, 'inf')"},
      {"-inf", true, SqlDialect::Sqlite, " NOT IN (-9e999, '-inf')"},
      {"8", true, SqlDialect::Sqlite, " NOT IN (8, '8')"},
      {"08", false, SqlDialect::Sqlite, " = '08'"},
      {"it's", false, SqlDialect::Sqlite, " = 'it''s'"},
      {"a\\b", true, SqlDialect::Sqlite, " <> 'a\\b'"},
      {"a\\b", false, SqlDialect::Mysql, " = 'a\\\\b'"},
  };
  for (const Case& c : cases) {
    std::string out = "\"id\"";
    append_untyped_match(out, c.shown, c.dialect, c.negated);
    EXPECT_EQ(out, std::string("\"id\"") + c.expected) << c.shown;
  }
}

// Every stored kind a column without a type can hold: a value finds exactly the rows that show
// it, whatever kind they hold it as, and its negation exactly the others. One zero only: the
// engine's equality makes every zero find the other zeros too.
TEST(AppendUntypedMatch, FindsTheRowsThatShowTheValueOnSqlite) {
  auto driver = sqlite::SqliteDriver::open_in_memory();
  ASSERT_TRUE(driver.has_value());
  ASSERT_TRUE(driver->execute_transaction(std::vector<std::string>{
      "CREATE TABLE u(id, n INTEGER)",
      "INSERT INTO u VALUES (8, 1), ('8', 2), (8.0, 3), ('08', 4), ('8.0', 5), (1.5, 6), "
      "('1.5', 7), (-2, 8), ('-2', 9), (1e20, 10), ('100000000000000000000', 11), "
      "('abc', 12), ('it''s', 13), (0.1, 14), (-0.0, 15), ('-0', 16), (9e999, 17), ('inf', 18), "
      "(-9e999, 19), ('-inf', 20), (1.5e-7, 21), ('0.00000015', 22), ('1e+20', 23)"}));
  auto all = driver->execute_query("SELECT id, n FROM u", std::nullopt);
  ASSERT_TRUE(all.has_value());
  std::map<std::string, std::set<std::string>> rows_showing;
  std::set<std::string> every_row;
  for (std::uint64_t r = 0; r < all->row_count; ++r) {
    const std::string n = all->cell(r, 1)->display_text();
    rows_showing[all->cell(r, 0)->display_text()].insert(n);
    every_row.insert(n);
  }
  ASSERT_EQ(rows_showing.at("8"), (std::set<std::string>{"1", "2", "3"}));
  ASSERT_EQ(rows_showing.at("-0"), (std::set<std::string>{"15", "16"}));
  ASSERT_EQ(rows_showing.at("inf"), (std::set<std::string>{"17", "18"}));

  auto found = [&](const std::string& shown, bool negated) {
    std::string sql = "SELECT n FROM u WHERE \"id\"";
    append_untyped_match(sql, shown, SqlDialect::Sqlite, negated);
    auto rs = driver->execute_query(sql, std::nullopt);
    EXPECT_TRUE(rs.has_value()) << sql;
    std::set<std::string> ns;
    for (std::uint64_t r = 0; rs && r < rs->row_count; ++r)
      ns.insert(rs->cell(r, 0)->display_text());
    return ns;
  };
  for (const auto& [shown, rows] : rows_showing) {
    EXPECT_EQ(found(shown, false), rows) << shown;
    std::set<std::string> others;
    for (const std::string& n : every_row) {
      if (!rows.contains(n)) others.insert(n);
    }
    EXPECT_EQ(found(shown, true), others) << shown;
  }
}

}  // namespace
}  // namespace tw::session
