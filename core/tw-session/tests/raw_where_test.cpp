/*
 * Checks which raw WHERE texts validate_raw_where_predicate lets through in several SQL dialects,
 * and the message for each refusal. A Case holds dialect, text and expected message, and check
 * runs one and compares; the tests are tables fed through it. Refusals come from the text's
 * tokens, such as open quotes and stray parentheses, and from what the statement would do. The
 * same text can pass in one dialect and fail in another, since quoting, comment and escape rules
 * differ.
 */
#include "tw/session/raw_where.hpp"

#include <gtest/gtest.h>

namespace tw::session {
namespace {

using sql::SqlDialect;

struct Case {
  SqlDialect dialect;
  std::string text;
  std::string message;  // empty: accepted
};

void check(const Case& c) {
  const auto r = validate_raw_where_predicate(c.text, c.dialect);
  if (c.message.empty()) {
    EXPECT_TRUE(r.has_value()) << c.text << " -> " << (r ? "" : r.error());
  } else {
    // ASSERT_FALSE returns from check alone, so one wrong case doesn't keep the caller's loop from
    // running the rest.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(RawWhere, RefusesEachFaultWithItsMessage) {
  const std::string id = "raw WHERE filter contains an unclosed quoted identifier";
  const std::string str = "raw WHERE filter contains an unclosed string literal";
  const std::string comment = "raw WHERE filter contains an unclosed block comment";
  // Backslash escapes a quote in MySQL, so 'abc\' stays open there. In a = 1) OR (b = 2 the
  // parentheses are equal in number, yet the depth falls to -1 at the first, which would close the
  // parenthesis the wrapper puts round the filter.
  const Case cases[] = {
      {SqlDialect::Postgres, "\"abc = 1", id},
      {SqlDialect::Postgres, "U&\"abc = 1", id},
      {SqlDialect::Mssql, "[abc = 1", id},
      {SqlDialect::Mysql, "`abc = 1", id},
      {SqlDialect::Postgres, "name = 'abc", str},
      {SqlDialect::Postgres, "name = 'x;", str},  // the ';' is inside the open literal
      {SqlDialect::Mysql, "name = 'abc\\'", str},
      {SqlDialect::Postgres, "name = $$abc", str},
      {SqlDialect::Postgres, "a = 1 /* note", comment},
      {SqlDialect::Postgres, "/* a /* b */ a = 1", comment},  // depth never returns to 0
      {SqlDialect::Mssql, "/* a /* b */ a = 1", comment},
      {SqlDialect::Mysql, "/*!50000 a = 1 */ 1 = 1",
       "raw WHERE filter must not contain executable version comments"},
      {SqlDialect::Mysql, "a = 1 /*M!100000 OR 1 = 1 */",
       "raw WHERE filter must not contain executable version comments"},
      {SqlDialect::Mysql, "a = 1 /*m! x */",
       "raw WHERE filter must not contain executable version comments"},
      {SqlDialect::Postgres, "a = 1)", "raw WHERE filter has unbalanced closing parenthesis"},
      {SqlDialect::Postgres, "a = 1) OR (b = 2",
       "raw WHERE filter has unbalanced closing parenthesis"},
      {SqlDialect::Postgres, "x = 1; DROP TABLE t",
       "raw WHERE filter must be a single predicate without ';'"},
      {SqlDialect::Sqlite, "x = 1;", "raw WHERE filter must be a single predicate without ';'"},
      {SqlDialect::Postgres, "(a = 1", "raw WHERE filter has unbalanced parentheses"},
      {SqlDialect::Mssql, "a = 1\nGO\nDELETE FROM t",
       "raw WHERE filter must produce a single SQL statement"},
      {SqlDialect::Postgres, "EXISTS (SELECT 1 INTO t2 FROM t)",
       "raw WHERE filter must be strictly read-only"},
      {SqlDialect::Mysql, "a = 1 INTO OUTFILE '/tmp/x'",
       "raw WHERE filter must be strictly read-only"},
  };
  for (const auto& c : cases) check(c);
}

// Built-in functions that write from inside a predicate: the sequence moves, large objects
// appear, the session's settings change. Only PostgreSQL's assessment knows them.
TEST(RawWhere, RefusesPostgresBuiltinsThatWrite) {
  const std::string refused = "raw WHERE filter must be strictly read-only";
  const std::string predicates[] = {
      "setval('s', 1000) > 0",
      "id = nextval('s')",
      "lo_from_bytea(0, 'x') > 0",
      "lo_unlink(16400) = 1",
      "set_config('search_path', 'pg_temp', false) IS NOT NULL",
      "pg_catalog.pg_notify('c', 'x') IS NULL",
      "pg_terminate_backend(1234)",
      "a = '\\'' OR lo_unlink(16400) = 1 --'",  // code once backslashes are escapes
  };
  for (const std::string& p : predicates) {
    // The last text is one literal up to its final quote when backslashes are plain, as SQLite
    // reads it; PostgreSQL may read it either way, so the call inside must be refused there.
    check({SqlDialect::Postgres, p, refused});
    check({SqlDialect::Sqlite, p, ""});
    check({SqlDialect::Duckdb, p, ""});
  }
}

TEST(RawWhere, TheEarliestOffendingTokenDecides) {
  // Each text has two faults. In the third, the open quote wins over the earlier parenthesis,
  // because an unclosed parenthesis shows only when the text has ended.
  const Case cases[] = {
      {SqlDialect::Postgres, "a = 1) OR name = 'x",
       "raw WHERE filter has unbalanced closing parenthesis"},
      {SqlDialect::Postgres, "name = 'x' ; a = 1)",
       "raw WHERE filter must be a single predicate without ';'"},
      {SqlDialect::Postgres, "(\"a = 1", "raw WHERE filter contains an unclosed quoted identifier"},
      {SqlDialect::Mysql, "/*! x */ a = 'b",
       "raw WHERE filter must not contain executable version comments"},
  };
  for (const auto& c : cases) check(c);
}

TEST(RawWhere, AcceptsPredicatesThatOnlyLookDangerous) {
  // Semicolons and keywords count only as code, so inside literals and comments they pass. In
  // [a]]b] the doubled bracket stands for one, and the name runs on to the last. The quoted
  // nextval is a column name, and currval only reads.
  const Case cases[] = {
      {SqlDialect::Postgres, "status = 'a;b'", ""},
      {SqlDialect::Postgres, "a = 1 -- note", ""},  // the wrapper's ")" stands on its own line
      {SqlDialect::Sqlite, "a = 1 -- ) OR 1 = 1", ""},
      {SqlDialect::Postgres, "/* a /* b */ c */ a = 1", ""},
      {SqlDialect::Sqlite, "/* a /* b */ a = 1", ""},     // no nesting: the first */ closes
      {SqlDialect::Postgres, "/*!50000 x */ a = 1", ""},  // executable only in mysql
      {SqlDialect::Mysql, "/* plain */ a = 1", ""},
      {SqlDialect::Postgres, "\"odd\"\"name\" = 1 AND (b IN (1, 2) OR c IS NULL)", ""},
      {SqlDialect::Mssql, "[a]]b] LIKE 'x%'", ""},
      {SqlDialect::Postgres, "  a = 1  ", ""},
      {SqlDialect::Postgres, "note = 'DROP TABLE t; DELETE FROM t'", ""},
      {SqlDialect::Postgres, "currval('s') > 0 AND setting = 'setval(1)' AND \"nextval\" > 0", ""},
  };
  for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace tw::session
