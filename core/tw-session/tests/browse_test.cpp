/*
 * Pins down the exact SQL text that try_build_table_browse_query gives for table browsing in six
 * dialects. Most tests fill a request through request_for, run it through build and compare the
 * whole string, so a change in spacing, quoting or clause order shows up as a failure. They cover
 * quoting, filter operators, typed and untyped values, sorting, paging, schemas and raw WHERE
 * text. The last test checks browse_writes_literals against the SQL built from the same request.
 */
#include "tw/session/browse.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tw::session {
namespace {

using sql::SqlDialect;

// Leaves limit and offset at their defaults, which is why tests that set neither expect LIMIT 500
// OFFSET 0.
TableBrowseRequest request_for(SqlDialect dialect, std::vector<FilterRule> filters = {}) {
  TableBrowseRequest r;
  r.table = "users";
  r.dialect = dialect;
  r.filters = std::move(filters);
  return r;
}

// The check is non-fatal, so after a refusal the test goes on with an empty string and its own
// comparison fails as well, next to the logged error.
std::string build(const TableBrowseRequest& r) {
  auto sql = try_build_table_browse_query(r);
  EXPECT_TRUE(sql.has_value()) << sql.error();
  return sql.value_or("");
}

// One request, with quotes, backslash, wildcards and brackets in its names and values, is built
// for six dialects. The pattern is escaped twice: LIKE escaping turns % into \%, and where string
// literals treat the backslash specially, as in MySQL, it is doubled to \\%. SQL Server also
// escapes "[", a wildcard there; SQLite drops the schema; ClickHouse gets no ESCAPE clause.
TEST(Browse, ExactSqlPerDialectWithHostileNamesAndValues) {
  const std::pair<SqlDialect, std::string> cases[] = {
      {SqlDialect::Postgres,
       R"(SELECT * FROM "s"."t""x`y]z" WHERE "name"::text ILIKE E'%a''b\\\\c\\%d\\_e[f%')"
       R"( ESCAPE E'\\' OR "code" = E'o''k\\' LIMIT 10 OFFSET 0)"},
      {SqlDialect::Mysql,
       R"(SELECT * FROM `s`.`t"x``y]z` WHERE `name` LIKE '%a''b\\\\c\\%d\\_e[f%' ESCAPE '\\')"
       R"( OR `code` = 'o''k\\' LIMIT 10 OFFSET 0)"},
      {SqlDialect::Sqlite,
       R"(SELECT * FROM "t""x`y]z" WHERE "name" LIKE '%a''b\\c\%d\_e[f%' ESCAPE '\')"
       R"( OR "code" = 'o''k\' LIMIT 10 OFFSET 0)"},
      {SqlDialect::Duckdb,
       R"(SELECT * FROM "s"."t""x`y]z" WHERE "name" LIKE '%a''b\\c\%d\_e[f%' ESCAPE '\')"
       R"( OR "code" = 'o''k\' LIMIT 10 OFFSET 0)"},
      {SqlDialect::Mssql,
       R"(SELECT * FROM [s].[t"x`y]]z] WHERE [name] LIKE '%a''b\\c\%d\_e\[f%' ESCAPE '\')"
       R"( OR [code] = 'o''k\' ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH NEXT 10 ROWS ONLY)"},
      {SqlDialect::Clickhouse,
       R"(SELECT * FROM "s"."t\"x`y]z" WHERE "name" LIKE '%a''b\\\\c\\%d\\_e[f%')"
       R"( OR "code" = 'o''k\\' LIMIT 10 OFFSET 0)"},
  };
  for (const auto& [dialect, expected] : cases) {
    // The flag of a rule joins it to the rule before it, so `true` on the first has no effect and
    // `true` on the second gives the OR.
    auto r = request_for(dialect, {{"name", FilterOp::Contains, "a'b\\c%d_e[f", true},
                                   {"code", FilterOp::Eq, "o'k\\", true}});
    r.schema = "s";
    r.table = "t\"x`y]z";
    r.limit = 10;
    EXPECT_EQ(build(r), expected);
  }
}

// The underscore is a LIKE wildcard and comes out as \_ in the SQL. No sort is asked for, so ORDER
// BY (SELECT NULL) stands in, because SQL Server accepts OFFSET and FETCH only after an ORDER BY.
TEST(Browse, MssqlExample) {
  auto r = request_for(SqlDialect::Mssql, {{"name", FilterOp::Contains, "a_b", false}});
  r.schema = "dbo";
  EXPECT_EQ(build(r),
            "SELECT * FROM [dbo].[users] WHERE [name] LIKE '%a\\_b%' ESCAPE '\\' "
            "ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH NEXT 500 ROWS ONLY");
}

// The host may run the text after a reload of the server's configuration turned
// standard_conforming_strings off: an operand holding a backslash, and the ESCAPE character,
// are escape strings, which read the same either way; other operands keep the plain form.
TEST(Browse, PostgresOperandsWithABackslashAreEscapeStrings) {
  // The value 1% holds no backslash itself, but LIKE escaping adds one, so its pattern becomes an
  // escape string while the pattern for x stays plain. In the fourth case the backslash and the
  // quote are each doubled, which keeps the rest of the value inside the literal. IS NULL writes
  // no operand, so its backslash never reaches the SQL.
  const std::pair<FilterRule, std::string> cases[] = {
      {{"n", FilterOp::Eq, "ann", false}, R"("n" = 'ann')"},
      {{"n", FilterOp::Eq, "it's", false}, R"("n" = 'it''s')"},
      {{"n", FilterOp::Eq, "\\", false}, R"("n" = E'\\')"},
      {{"n", FilterOp::Lte, "\\' OR 1=1 --", false}, R"("n" <= E'\\'' OR 1=1 --')"},
      {{"n", FilterOp::Contains, "x", false}, R"("n"::text ILIKE '%x%' ESCAPE E'\\')"},
      {{"n", FilterOp::Contains, "1%", false}, R"("n"::text ILIKE E'%1\\%%' ESCAPE E'\\')"},
      {{"n", FilterOp::IsNull, "\\", false}, R"("n" IS NULL)"},
  };
  for (const auto& [rule, condition] : cases) {
    // Streaming the rule's value names the failing case, since all of them share this one
    // comparison.
    EXPECT_EQ(build(request_for(SqlDialect::Postgres, {rule})),
              R"(SELECT * FROM "users" WHERE )" + condition + " LIMIT 500 OFFSET 0")
        << rule.value;
  }
}

// The flags false and true give AND and OR between neighbours, and the first rule's `true` is not
// written. Without parentheses SQL binds AND tighter, so the conditions group as a AND b, OR c AND
// d AND e, OR f AND g AND h, OR i. The two null checks ignore their value.
TEST(Browse, EveryOperatorAndJoinsWithoutParentheses) {
  const auto r = request_for(SqlDialect::Sqlite, {
                                                     {"a", FilterOp::Eq, "1", true},
                                                     {"b", FilterOp::NotEq, "2", false},
                                                     {"c", FilterOp::Gt, "3", true},
                                                     {"d", FilterOp::Gte, "4", false},
                                                     {"e", FilterOp::Lt, "5", false},
                                                     {"f", FilterOp::Lte, "6", true},
                                                     {"g", FilterOp::Contains, "100%_off", false},
                                                     {"h", FilterOp::IsNull, "ignored", false},
                                                     {"i", FilterOp::IsNotNull, "ignored", true},
                                                 });
  EXPECT_EQ(build(r),
            R"(SELECT * FROM "users" WHERE "a" = '1' AND "b" <> '2' OR "c" > '3' AND "d" >= '4')"
            R"( AND "e" < '5' OR "f" <= '6' AND "g" LIKE '%100\%\_off%' ESCAPE '\')"
            R"( AND "h" IS NULL OR "i" IS NOT NULL LIMIT 500 OFFSET 0)");
}

// On the columns without a type ("a", "b"), eq and not_eq find the rows that show the value, as
// a staged key does; the other operators and the typed column "c" keep their text literal.
TEST(Browse, EqualityOnUntypedColumnsMatchesTheValueAsShown) {
  // "7" and "1.5" are exactly how those numbers are shown, so the list holds both the number and
  // the text. "07" is not how 7 is shown, so only the text can match and a plain comparison is
  // enough.
  auto r = request_for(SqlDialect::Sqlite, {
                                               {"a", FilterOp::Eq, "7", false},
                                               {"b", FilterOp::NotEq, "1.5", false},
                                               {"a", FilterOp::Eq, "07", true},
                                               {"a", FilterOp::Gt, "7", false},
                                               {"a", FilterOp::Contains, "7", false},
                                               {"c", FilterOp::Eq, "7", false},
                                           });
  // Names the columns that get the two-form match; "c" is left out and keeps = '7'.
  r.untyped_columns = {"a", "b"};
  EXPECT_EQ(build(r), R"(SELECT * FROM "users" WHERE "a" IN (7, '7') AND "b" NOT IN (1.5, '1.5'))"
                      R"( OR "a" = '07' AND "a" > '7' AND "a" LIKE '%7%' ESCAPE '\' AND "c" = '7')"
                      R"( LIMIT 500 OFFSET 0)");
}

// A rule whose value the caller typed writes that value's literal for a comparison, whatever
// its text; contains and is_null keep their forms.
TEST(Browse, TypedValuesAreWrittenAsLiteralsOfTheirKind) {
  // Sets the fifth member of FilterRule, the typed value, next to the text as entered, so the two
  // can differ.
  auto typed = [](const char* column, FilterOp op, const char* text, CellValue value) {
    return FilterRule{column, op, text, false, std::move(value)};
  };
  // The texts differ from their values on purpose: "T" comes out as 1, "+7" as 7 and "1e400" as
  // 9e999, which shows that the comparison takes the typed value. Contains still builds its
  // pattern from the text. Booleans are 0 and 1 in SQLite but FALSE in Postgres.
  const std::pair<SqlDialect, std::vector<FilterRule>> cases[] = {
      {SqlDialect::Sqlite,
       {typed("done", FilterOp::Eq, "false", CellValue::boolean(false)),
        typed("done", FilterOp::NotEq, "T", CellValue::boolean(true)),
        typed("n", FilterOp::Gte, "+7", CellValue::int64(7)),
        typed("r", FilterOp::Lt, "1e400",
              CellValue::float64(std::numeric_limits<double>::infinity())),
        typed("d", FilterOp::Lte, "1.50", CellValue::decimal("1.50")),
        typed("s", FilterOp::Gt, "it's", CellValue::text("it's")),
        typed("s", FilterOp::Contains, "1", CellValue::int64(1)),
        typed("s", FilterOp::IsNull, "1", CellValue::int64(1))}},
      {SqlDialect::Postgres,
       {typed("done", FilterOp::Eq, "false", CellValue::boolean(false)),
        typed("s", FilterOp::Eq, "a\\b", CellValue::text("a\\b"))}},
  };
  // Matched to `cases` by index, so a new case needs its SQL at the same position here.
  const std::string expected[] = {
      R"(SELECT * FROM "users" WHERE "done" = 0 AND "done" <> 1 AND "n" >= 7 AND "r" < 9e999)"
      R"( AND "d" <= 1.50 AND "s" > 'it''s' AND "s" LIKE '%1%' ESCAPE '\' AND "s" IS NULL)"
      R"( LIMIT 500 OFFSET 0)",
      R"(SELECT * FROM "users" WHERE "done" = FALSE AND "s" = E'a\\b' LIMIT 500 OFFSET 0)",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(build(request_for(cases[i].first, cases[i].second)), expected[i]);
  }
}

TEST(Browse, SortAndPaging) {
  struct Case {
    SqlDialect dialect;
    BrowseSortDirection direction;
    std::uint64_t limit, offset;
    std::string expected;
  };
  // The largest unsigned 64-bit number, 18446744073709551615; it would come out as -1 if limit or
  // offset passed through a signed type.
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // The last case has a sort column but the direction None, and so gets no ORDER BY. SQL Server
  // writes the offset before the row count, so limit 20 and offset 40 read OFFSET 40 ROWS FETCH
  // NEXT 20 ROWS ONLY.
  const Case cases[] = {
      {SqlDialect::Postgres, BrowseSortDirection::Asc, 1, 0,
       R"(SELECT * FROM "users" ORDER BY "na""me" ASC LIMIT 1 OFFSET 0)"},
      {SqlDialect::Mysql, BrowseSortDirection::Desc, max, max,
       "SELECT * FROM `users` ORDER BY `na\"me` DESC LIMIT 18446744073709551615 OFFSET "
       "18446744073709551615"},
      {SqlDialect::Mssql, BrowseSortDirection::Desc, 20, 40,
       R"(SELECT * FROM [users] ORDER BY [na"me] DESC OFFSET 40 ROWS FETCH NEXT 20 ROWS ONLY)"},
      {SqlDialect::Postgres, BrowseSortDirection::None, 5, 10,
       R"(SELECT * FROM "users" LIMIT 5 OFFSET 10)"},
  };
  for (const auto& c : cases) {
    auto r = request_for(c.dialect);
    // The quote inside the name shows how each dialect quotes it: doubled in Postgres, unchanged
    // between MySQL's backquotes and SQL Server's brackets.
    r.sort_column = "na\"me";
    r.sort_direction = c.direction;
    r.limit = c.limit;
    r.offset = c.offset;
    EXPECT_EQ(build(r), c.expected);
  }
}

// A sorted page is ordered by the key columns too, after the sort column and in its direction,
// leaving out the one sorted by; an unsorted page gets no ORDER BY for them.
TEST(Browse, TheKeyBreaksTiesOfTheSortColumn) {
  // Rows with the same status have no fixed order among themselves, so without the key columns one
  // could show up on two pages or on none.
  struct Case {
    SqlDialect dialect;
    std::vector<std::string> key;
    BrowseSortDirection direction;
    std::string expected;
  };
  // In the third case the key is region, status, n; status is already the sort column, so only
  // region and n follow it, in key order. When status is the whole key, nothing is added. With the
  // direction None the key columns are not written either, and SQL Server falls back to (SELECT
  // NULL).
  const Case cases[] = {
      {SqlDialect::Postgres,
       {"id"},
       BrowseSortDirection::Asc,
       R"(SELECT * FROM "users" ORDER BY "status" ASC, "id" ASC LIMIT 37 OFFSET 74)"},
      {SqlDialect::Sqlite,
       {"a", "b\"b"},
       BrowseSortDirection::Desc,
       R"(SELECT * FROM "users" ORDER BY "status" DESC, "a" DESC, "b""b" DESC LIMIT 37 OFFSET 74)"},
      {SqlDialect::Postgres,
       {"region", "status", "n"},
       BrowseSortDirection::Asc,
       R"(SELECT * FROM "users" ORDER BY "status" ASC, "region" ASC, "n" ASC LIMIT 37 OFFSET 74)"},
      {SqlDialect::Postgres,
       {"status"},
       BrowseSortDirection::Desc,
       R"(SELECT * FROM "users" ORDER BY "status" DESC LIMIT 37 OFFSET 74)"},
      {SqlDialect::Mssql,
       {"id"},
       BrowseSortDirection::Asc,
       "SELECT * FROM [users] ORDER BY [status] ASC, [id] ASC OFFSET 74 ROWS FETCH NEXT 37 ROWS "
       "ONLY"},
      {SqlDialect::Postgres,
       {"id"},
       BrowseSortDirection::None,
       R"(SELECT * FROM "users" LIMIT 37 OFFSET 74)"},
      {SqlDialect::Mssql,
       {"id"},
       BrowseSortDirection::None,
       "SELECT * FROM [users] ORDER BY (SELECT NULL) OFFSET 74 ROWS FETCH NEXT 37 ROWS ONLY"},
  };
  for (const Case& c : cases) {
    auto r = request_for(c.dialect);
    r.sort_column = "status";
    r.sort_direction = c.direction;
    r.key_columns = c.key;
    // Offset 74 is two pages of 37 rows, so the request is for the third page.
    r.limit = 37;
    r.offset = 74;
    EXPECT_EQ(build(r), c.expected);
  }
}

// An absent schema and an empty one give the same SQL, without a stray "". before the table name.
TEST(Browse, SchemaOnlyWhenGivenNotEmptyAndNotSqlite) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, R"(SELECT * FROM "users" LIMIT 500 OFFSET 0)"},
      {"", R"(SELECT * FROM "users" LIMIT 500 OFFSET 0)"},
      {"app", R"(SELECT * FROM "app"."users" LIMIT 500 OFFSET 0)"},
  };
  for (const auto& [schema, expected] : cases) {
    auto r = request_for(SqlDialect::Duckdb);
    r.schema = schema;
    EXPECT_EQ(build(r), expected);
  }
  // SQLite leaves out even a schema that is set, here "main".
  auto sqlite = request_for(SqlDialect::Sqlite);
  sqlite.schema = "main";
  EXPECT_EQ(build(sqlite), R"(SELECT * FROM "users" LIMIT 500 OFFSET 0)");
}

// Blanks around the text are cut, while those inside it stay. The newline before the closing
// parenthesis ends the "-- note" comment, and the semicolon is accepted because it is part of a
// string. The filter on "a" does not appear while a raw text is present.
TEST(Browse, RawWhereReplacesFiltersAndIsTrimmed) {
  auto r = request_for(SqlDialect::Postgres, {{"a", FilterOp::Eq, "1", false}});
  r.raw_where = " \n status = 'a;b'  -- note\t ";
  EXPECT_EQ(build(r),
            "SELECT * FROM \"users\" WHERE (\nstatus = 'a;b'  -- note\n) LIMIT 500 OFFSET 0");

  // The filter on "a", still in the request, comes back into use.
  r.raw_where = " \t\n";  // blank counts as absent
  EXPECT_EQ(build(r), R"(SELECT * FROM "users" WHERE "a" = '1' LIMIT 500 OFFSET 0)");
}

// The builder passes the validator's message on unchanged instead of giving SQL.
TEST(Browse, RefusedRawWhereGivesTheValidatorsMessage) {
  auto r = request_for(SqlDialect::Postgres);
  r.raw_where = "a = 1; DELETE FROM users";
  const auto sql = try_build_table_browse_query(r);
  // Fatal, because error() may be read only when the result holds no value.
  ASSERT_FALSE(sql.has_value());
  EXPECT_EQ(sql.error(), "raw WHERE filter must be a single predicate without ';'");
}

// A literal is written exactly when a quote reaches the SQL (the names here hold none).
TEST(Browse, WritesLiteralsWhenAFilterOperandOrARawWhereTextReachesTheSql) {
  struct Case {
    std::vector<FilterRule> filters;
    std::optional<std::string> raw_where;
    bool writes;
  };
  std::vector<Case> cases = {
      {{}, std::nullopt, false},
      {{{"a", FilterOp::IsNull, "x'\\", false}}, std::nullopt, false},
      {{{"a", FilterOp::IsNull, "", false}, {"b", FilterOp::IsNotNull, "", true}}, " \n", false},
      {{{"a", FilterOp::IsNull, "", false}, {"b", FilterOp::Gt, "3", true}}, std::nullopt, true},
      {{{"a", FilterOp::Eq, "", false}}, std::nullopt, true},
      {{}, "id > 1", true},
      {{{"a", FilterOp::IsNull, "", false}}, " id > 1 ", true},
  };
  // Adds one case for each operator that writes its operand; the two null checks are covered
  // above.
  for (FilterOp op : {FilterOp::Eq, FilterOp::NotEq, FilterOp::Gt, FilterOp::Gte, FilterOp::Lt,
                      FilterOp::Lte, FilterOp::Contains}) {
    cases.push_back({{{"a", op, "1", false}}, std::nullopt, true});
  }
  for (const Case& c : cases) {
    for (SqlDialect dialect : {SqlDialect::Postgres, SqlDialect::Mysql, SqlDialect::Mssql}) {
      auto r = request_for(dialect, c.filters);
      r.raw_where = c.raw_where;
      // Sorting adds an identifier but no literal, so it must not change the answer.
      r.sort_column = "a";
      r.sort_direction = BrowseSortDirection::Desc;
      const std::string sql = build(r);
      SCOPED_TRACE(sql);
      EXPECT_EQ(browse_writes_literals(r), c.writes);
      // Without a raw text, a single quote in the SQL can come only from a filter operand, as
      // these dialects quote names with other marks. Cases with a raw text are left out because
      // "id > 1" counts as true yet holds no quote.
      if (!c.raw_where) {
        EXPECT_EQ(sql.find('\'') != std::string::npos, c.writes);
      }
    }
  }
}

}  // namespace
}  // namespace tw::session
