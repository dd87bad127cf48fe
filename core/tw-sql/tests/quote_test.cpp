/*
 * Pins the exact SQL text that names, strings and typed cells turn into for six dialects. Most
 * tests walk a table that pairs an input and a dialect with the full expected text; where the
 * dialects agree, they loop over kAll instead. The decimal test takes its quoted form from
 * quote_string_literal, so a fault there can show up in both tests. The last test runs
 * quote_literal with PgBackslashes::EitherSetting, which alters Postgres text holding a backslash
 * and must leave the other dialects as they were.
 */
#include "tw/sql/quote.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tw::sql {
namespace {

constexpr SqlDialect kPg = SqlDialect::Postgres;
constexpr SqlDialect kMy = SqlDialect::Mysql;
constexpr SqlDialect kLite = SqlDialect::Sqlite;
constexpr SqlDialect kDuck = SqlDialect::Duckdb;
constexpr SqlDialect kMs = SqlDialect::Mssql;
constexpr SqlDialect kCh = SqlDialect::Clickhouse;
// A dialect has to be listed here to be covered by the loops over all dialects.
constexpr SqlDialect kAll[] = {kPg, kMy, kLite, kDuck, kMs, kCh};

struct TextCase {
  std::string input;
  SqlDialect dialect;
  std::string expected;
};

// The closing delimiter is doubled inside the name, except in ClickHouse, which puts a backslash
// before it. For Mssql only ] closes, so [ stays single. A dot is not a separator: sch.tbl becomes
// one quoted name, and callers must quote each part on its own.
TEST(QuoteIdentifier, EscapesTheDialectDelimiter) {
  const TextCase cases[] = {
      {"users", kPg, "\"users\""},
      {"a\"b", kPg, "\"a\"\"b\""},
      {"a\"b", kLite, "\"a\"\"b\""},
      {"a\"b", kDuck, "\"a\"\"b\""},
      {"a\"b", kCh, "\"a\\\"b\""},
      {"a\\b", kCh, "\"a\\\\b\""},
      // Backslash doubled before the quote is escaped, so \" becomes \\\".
      {"\\\"", kCh, "\"\\\\\\\"\""},
      {"a\\b", kPg, "\"a\\b\""},
      {"x]y", kMs, "[x]]y]"},
      {"x[y", kMs, "[x[y]"},
      {"`", kMy, "````"},
      {"a\"b", kMy, "`a\"b`"},
      {"", kPg, "\"\""},
      {"", kMy, "``"},
      {"", kMs, "[]"},
      {"select", kLite, "\"select\""},
      {"sch.tbl", kPg, "\"sch.tbl\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_identifier(c.input, c.dialect), c.expected)
        << c.input << " dialect " << static_cast<int>(c.dialect);
  }
}

// A quote is doubled in all six dialects, a backslash only in MySQL and ClickHouse. There \'
// becomes '\\'''; with the backslash left single, it would escape the first quote after it and
// change where the literal ends.
TEST(QuoteStringLiteral, DoublesQuotesAndBackslashesWhereTheDialectEscapes) {
  for (SqlDialect d : kAll) {
    EXPECT_EQ(quote_string_literal("it's", d), "'it''s'");
    EXPECT_EQ(quote_string_literal("", d), "''");
  }
  const TextCase cases[] = {
      {"a\\b", kMy, "'a\\\\b'"}, {"a\\b", kCh, "'a\\\\b'"}, {"a\\b", kPg, "'a\\b'"},
      {"a\\b", kLite, "'a\\b'"}, {"a\\b", kDuck, "'a\\b'"}, {"a\\b", kMs, "'a\\b'"},
      {"\\'", kMy, "'\\\\'''"},  {"\\'", kPg, "'\\'''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_string_literal(c.input, c.dialect), c.expected)
        << c.input << " dialect " << static_cast<int>(c.dialect);
  }
}

struct LiteralCase {
  CellValue cell;
  SqlDialect dialect;
  std::string expected;
};

TEST(QuoteLiteral, ScalarKinds) {
  // Booleans are 1 and 0 in SQLite and Mssql and words elsewhere. The smallest int64 has no
  // positive counterpart, so it checks that the digits are not made by negating first. Text,
  // timestamp and JSON cells share the string escaping.
  const LiteralCase cases[] = {
      {CellValue::null(), kPg, "NULL"},
      {CellValue::null(), kMs, "NULL"},
      {CellValue::int64(42), kPg, "42"},
      {CellValue::int64(-7), kMy, "-7"},
      {CellValue::int64(std::numeric_limits<std::int64_t>::min()), kLite, "-9223372036854775808"},
      {CellValue::int64(std::numeric_limits<std::int64_t>::max()), kCh, "9223372036854775807"},
      {CellValue::boolean(true), kLite, "1"},
      {CellValue::boolean(false), kLite, "0"},
      {CellValue::boolean(true), kMs, "1"},
      {CellValue::boolean(false), kMs, "0"},
      {CellValue::boolean(true), kPg, "TRUE"},
      {CellValue::boolean(false), kMy, "FALSE"},
      {CellValue::boolean(true), kDuck, "TRUE"},
      {CellValue::boolean(false), kCh, "FALSE"},
      {CellValue::text("it's"), kPg, "'it''s'"},
      {CellValue::text("a\\b"), kMy, "'a\\\\b'"},
      {CellValue::timestamp("2024-01-02 03:04:05"), kPg, "'2024-01-02 03:04:05'"},
      {CellValue::json("{\"a\":\"x'y\"}"), kLite, "'{\"a\":\"x''y\"}'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_literal(c.cell, c.dialect), c.expected) << c.cell.display_text();
  }
}

TEST(QuoteLiteral, FiniteFloatsUsePlainShortestDigits) {
  // No exponent is written, however long the result: 1e300 gives 301 digits. A whole number loses
  // its fraction, and negative zero keeps its sign.
  const std::pair<double, std::string> cases[] = {
      {0.1, "0.1"},
      {2.0, "2"},
      {-1.5, "-1.5"},
      {-0.0, "-0"},
      {1e-7, "0.0000001"},
      {1e300, "1" + std::string(300, '0')},
      {123456789012345680.0, "123456789012345680"},
  };
  for (const auto& [v, expected] : cases) {
    for (SqlDialect d : kAll) {
      EXPECT_EQ(quote_literal(CellValue::float64(v), d), expected) << v;
    }
  }
}

TEST(QuoteLiteral, NonFiniteFloatsPerDialect) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    SqlDialect dialect;
    const char* nan;
    const char* pos;
    const char* neg;
  };
  // Postgres and DuckDB need the cast, since the quoted word alone is a string. SQLite has no
  // infinity literal, but 9e999 overflows to one when read. MySQL and Mssql cannot store these
  // values, so they get NULL.
  const Row rows[] = {
      {kPg, "'NaN'::double precision", "'Infinity'::double precision",
       "'-Infinity'::double precision"},
      {kDuck, "'NaN'::DOUBLE", "'Infinity'::DOUBLE", "'-Infinity'::DOUBLE"},
      {kCh, "nan", "inf", "-inf"},
      {kLite, "NULL", "9e999", "-9e999"},
      {kMy, "NULL", "NULL", "NULL"},
      {kMs, "NULL", "NULL", "NULL"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(quote_literal(CellValue::float64(nan), r.dialect), r.nan);
    // The sign bit of a NaN must not reach the text.
    EXPECT_EQ(quote_literal(CellValue::float64(-nan), r.dialect), r.nan);
    EXPECT_EQ(quote_literal(CellValue::float64(inf), r.dialect), r.pos);
    EXPECT_EQ(quote_literal(CellValue::float64(-inf), r.dialect), r.neg);
  }
}

TEST(QuoteLiteral, DecimalStaysBareOnlyWhenPlainlyNumeric) {
  // Bare means at most one sign, then ASCII digits, then optionally a point with digits on both
  // sides. The rest is quoted, so "1;DROP" stays a value, and the last row shows that a digit of
  // another script does not count.
  const std::pair<std::string, bool> cases[] = {
      {"-12.50", true}, {"+7", true},   {"0", true},       {"12.5", true}, {"007", true},
      {"12.", false},   {".5", false},  {"-.5", false},    {"1e5", false}, {"", false},
      {"-", false},     {"+", false},   {"1.2.3", false},  {" 1", false},  {"1 ", false},
      {"NaN", false},   {"+-1", false}, {"1;DROP", false}, {"١", false},
  };
  for (const auto& [text, bare] : cases) {
    for (SqlDialect d : kAll) {
      const std::string expected = bare ? text : quote_string_literal(text, d);
      EXPECT_EQ(quote_literal(CellValue::decimal(text), d), expected) << text;
    }
  }
}

TEST(QuoteLiteral, BinaryTemplates) {
  // The leading zero byte shows that the data does not end at a NUL and that each byte keeps two
  // digits.
  const Bytes bytes = {0x00, 0xab, 0x7f};
  const std::pair<SqlDialect, std::string> filled[] = {
      {kPg, "'\\x00ab7f'::bytea"},   {kMy, "X'00ab7f'"}, {kLite, "X'00ab7f'"},
      {kDuck, "from_hex('00ab7f')"}, {kMs, "0x00ab7f"},  {kCh, "unhex('00ab7f')"},
  };
  for (const auto& [d, expected] : filled) {
    EXPECT_EQ(quote_literal(CellValue::binary(bytes), d), expected);
  }
  // Empty data keeps its binary wrapper, so it differs from NULL.
  const std::pair<SqlDialect, std::string> empty[] = {
      {kPg, "'\\x'::bytea"},   {kMy, "X''"}, {kLite, "X''"},
      {kDuck, "from_hex('')"}, {kMs, "0x"},  {kCh, "unhex('')"},
  };
  for (const auto& [d, expected] : empty) {
    EXPECT_EQ(quote_literal(CellValue::binary({}), d), expected);
  }
}

// Literals that a server must read alike with standard_conforming_strings on or off: where a
// backslash stands, the escape-string form with it doubled; elsewhere the plain form.
TEST(QuoteLiteral, EitherSettingWritesPostgresLiteralsWithABackslashAsEscapeStrings) {
  // Follow \' through: the backslash is doubled, the quote is doubled, and E goes in front, giving
  // E'\\'''. A binary cell takes the E form even when empty, because its \x prefix holds a
  // backslash. The decimal 1\5 is not plainly numeric, so it is quoted first and then follows the
  // same rule.
  const LiteralCase cases[] = {
      {CellValue::text("plain"), kPg, "'plain'"},
      {CellValue::text("it's"), kPg, "'it''s'"},
      {CellValue::text(""), kPg, "''"},
      {CellValue::text("caf\xC3\xA9\nx"), kPg, "'caf\xC3\xA9\nx'"},
      {CellValue::text("a\\b"), kPg, "E'a\\\\b'"},
      {CellValue::text("\\"), kPg, "E'\\\\'"},
      {CellValue::text("\\'"), kPg, "E'\\\\'''"},
      {CellValue::text("', (SELECT 1)) --\\"), kPg, "E''', (SELECT 1)) --\\\\'"},
      {CellValue::timestamp("2024-01-02 03:04:05"), kPg, "'2024-01-02 03:04:05'"},
      {CellValue::json(R"({"a":"\u00e9"})"), kPg, R"(E'{"a":"\\u00e9"}')"},
      {CellValue::decimal("-12.50"), kPg, "-12.50"},
      {CellValue::decimal("1\\5"), kPg, "E'1\\\\5'"},
      {CellValue::binary({0x00, 0xab}), kPg, "E'\\\\x00ab'::bytea"},
      {CellValue::binary({}), kPg, "E'\\\\x'::bytea"},
      {CellValue::float64(std::numeric_limits<double>::quiet_NaN()), kPg,
       "'NaN'::double precision"},
      {CellValue::null(), kPg, "NULL"},
      {CellValue::int64(-3), kPg, "-3"},
      {CellValue::boolean(true), kPg, "TRUE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_literal(c.cell, c.dialect, PgBackslashes::EitherSetting), c.expected)
        << c.cell.display_text();
  }
  // The other dialects read their literals one way only: nothing changes there.
  const CellValue backslashed[] = {CellValue::text("a\\'b"), CellValue::decimal("1\\5"),
                                   CellValue::json(R"(["\\"])"), CellValue::binary({0x5c})};
  // Postgres is left out because its text does change for these cells.
  for (SqlDialect d : {kMy, kLite, kDuck, kMs, kCh}) {
    for (const CellValue& cell : backslashed) {
      EXPECT_EQ(quote_literal(cell, d, PgBackslashes::EitherSetting), quote_literal(cell, d))
          << cell.display_text() << " dialect " << static_cast<int>(d);
    }
  }
}

}  // namespace
}  // namespace tw::sql
