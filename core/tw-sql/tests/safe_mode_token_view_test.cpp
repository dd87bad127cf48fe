// The classifier's token view and the token tests it asks.
#include <gtest/gtest.h>

#include "safe_mode/token_view.hpp"
#include "safe_mode_test_support.hpp"

namespace tw::sql {
using namespace tw::testing;
namespace {

using namespace tw::sql::safe_mode;

// Comments and white space take no index, so the text gives select, Émile, the comma, t, the dot,
// x, FROM and t: eight tokens, with FROM at 6.
TEST(TokenView, SignificantTokensAndUpperCaseWords) {
  const TokenView v("select /* c */ Émile, t.x -- y\n FROM t", kPg);
  ASSERT_EQ(v.size(), 8u);
  EXPECT_EQ(v.first_word(), "SELECT");
  EXPECT_EQ(v.word(1), "\xC3\x89MILE");  // only ASCII letters change
  EXPECT_EQ(v.word(3), "T");
  EXPECT_EQ(v.word(6), "FROM");
  EXPECT_EQ(v.slice(6), "FROM");
  EXPECT_TRUE(TokenView("  -- only\n", kPg).empty());
  EXPECT_EQ(TokenView("", kPg).first_word(), "");
}

// A keyword after a dot is a column or member name, but only when something that can be qualified
// stands before the dot: a name, a closing bracket or a parameter. A string does not count, nor
// does a dot with nothing before it.
TEST(TokenView, QualifierDot) {
  struct Row {
    const char* sql;
    std::size_t index;
    bool qualified;
  } rows[] = {
      {"t.where", 2, true},
      {"s.t.into", 4, true},
      {"f(x).into", 5, true},
      {"a[1].into", 5, true},
      {"$1.into", 2, true},
      {"1.5.into", 2, false},  // a number qualifies only with a dot before it
      {". where", 1, false},
      {"'s'.where", 2, false},
      {"where", 0, false},
  };
  for (const Row& r : rows) {
    const TokenView v(r.sql, kPg);
    // Stops before an index past the end is used, which would mean that the text was tokenized
    // differently than the row assumes.
    ASSERT_LT(r.index, v.size()) << r.sql;
    EXPECT_EQ(preceded_by_qualifier_dot(v, r.index), r.qualified) << r.sql;
  }
  const TokenView numbers("x.1.where", kCh);  // clickhouse: «1» after «.» is an element index
  ASSERT_EQ(numbers.size(), 5u);
  EXPECT_TRUE(preceded_by_qualifier_dot(numbers, 4));
}

// The search starts at the verb's token and skips a WHERE that is nested in parentheses,
// qualified, an alias after AS, quoted or commented out. In mssql a statement can begin without a
// semicolon, so SELECT ends the DELETE before it, while postgres reads the same text as one
// statement. SET ends a DELETE but belongs to an UPDATE, and WITH followed by a parenthesis is a
// table hint rather than a new statement.
TEST(TokenView, WhereInSameScope) {
  struct Row {
    D dialect;
    const char* sql;
    bool where;
  } rows[] = {
      {kPg, "DELETE FROM t WHERE id = 1", true},
      {kPg, "delete from t where id = 1", true},
      {kPg, "DELETE FROM t", false},
      {kPg, "DELETE FROM t USING (SELECT 1 WHERE x) s", false},
      {kPg, "UPDATE t SET a = t.where", false},
      {kPg, "DELETE FROM t AS WHERE", false},
      {kPg, "UPDATE t SET a = 'WHERE'", false},
      {kPg, "UPDATE t SET a = 1 -- WHERE id = 1", false},
      {kMs, "DELETE FROM a SELECT * FROM b WHERE x = 1", false},
      {kPg, "DELETE FROM a SELECT * FROM b WHERE x = 1", true},
      {kMs, "UPDATE t SET a = 1 WHERE id = 1", true},
      {kMs, "DELETE t SET a = 1 WHERE id = 1", false},
      {kMs, "UPDATE t WITH (ROWLOCK) SET a = 1 WHERE id = 1", true},
      {kMs, "UPDATE t SET a = 1 WITH x AS (SELECT 1) SELECT 1 WHERE 1 = 1", false},
  };
  for (const Row& r : rows) {
    const TokenView v(r.sql, r.dialect);
    EXPECT_EQ(has_where_in_same_scope(v, 0, r.dialect), r.where) << r.sql;
  }
  // A ")" that closes the scope the verb stands in ends the search.
  const TokenView v("(DELETE FROM t) WHERE x", kPg);
  // Index 1 is DELETE. The parenthesis at index 4 closes a scope opened before the verb, so the
  // WHERE at index 5 belongs to something else.
  EXPECT_FALSE(has_where_in_same_scope(v, 1, kPg));
}

// Unlike the WHERE search, this one looks inside parentheses too: the INTO in the subquery counts.
// Qualified names and string literals still do not.
TEST(TokenView, SelectIntoOrOutfile) {
  struct Row {
    D dialect;
    const char* sql;
    bool hit;
  } rows[] = {
      {kPg, "SELECT * INTO t2 FROM t", true},
      {kMy, "SELECT a FROM t INTO OUTFILE '/tmp/x'", true},
      {kMy, "SELECT a FROM (SELECT 1 INTO @x) s", true},
      {kMy, "SELECT dumpfile FROM t", true},  // any token spelled DUMPFILE counts
      {kPg, "SELECT t.into FROM t", false},
      {kPg, "SELECT 'into' FROM t", false},
      {kPg, "SELECT a FROM t", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(has_select_into_or_outfile(TokenView(r.sql, r.dialect)), r.hit) << r.sql;
  }
}

TEST(TokenView, TopLevelKeyword) {
  EXPECT_TRUE(has_top_level_keyword(TokenView("COPY t TO program 'x'", kPg), "PROGRAM"));
  // The surplus closing parenthesis must not push the depth below zero, or PROGRAM after it would
  // no longer be seen as top level.
  EXPECT_TRUE(has_top_level_keyword(TokenView("COPY (SELECT 1)) TO PROGRAM 'x'", kPg), "PROGRAM"));
  EXPECT_FALSE(has_top_level_keyword(TokenView("COPY (SELECT program) TO STDOUT", kPg), "PROGRAM"));
  EXPECT_FALSE(has_top_level_keyword(TokenView("COPY t TO 'program'", kPg), "PROGRAM"));
}

// The name counts in any quoting and any case, but only where it can name a table or function:
// after FROM or JOIN, after a schema's dot, or before an opening parenthesis.
TEST(TokenView, MutatingSqlitePragmaFunctions) {
  struct Row {
    const char* sql;
    bool hit;
  } rows[] = {
      {"SELECT * FROM pragma_optimize()", true},
      {"SELECT * FROM 'pragma_wal_checkpoint'", true},
      {"SELECT * FROM x JOIN \"PRAGMA_SHRINK_MEMORY\"", true},
      {"SELECT * FROM [pragma_incremental_vacuum]", true},
      {"SELECT * FROM main.'pragma_optimize'", true},
      {"SELECT 'pragma_optimize'('x')", true},
      {"SELECT 'pragma_optimize'", false},  // a plain string value
      {"SELECT * FROM pragma_table_info('t')", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(has_mutating_sqlite_pragma_tvf(TokenView(r.sql, kSl)), r.hit) << r.sql;
  }
}

// The first flag withholds SET and the second withholds WITH, matching the UPDATE and table hint
// cases above. The word must already be upper case, as TokenView::word returns it; lower case is
// not matched.
TEST(TokenView, MssqlStatementStarters) {
  EXPECT_TRUE(is_mssql_statement_starter("SELECT", false, false));
  EXPECT_TRUE(is_mssql_statement_starter("RECONFIGURE", false, false));
  EXPECT_TRUE(is_mssql_statement_starter("SET", false, false));
  EXPECT_FALSE(is_mssql_statement_starter("SET", true, false));
  EXPECT_TRUE(is_mssql_statement_starter("WITH", false, false));
  EXPECT_FALSE(is_mssql_statement_starter("WITH", false, true));
  EXPECT_FALSE(is_mssql_statement_starter("select", false, false));
  EXPECT_FALSE(is_mssql_statement_starter("FETCH", false, false));
  EXPECT_FALSE(is_mssql_statement_starter("", false, false));
}

}  // namespace
}  // namespace tw::sql
