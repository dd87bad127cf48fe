// Writes dressed up as reads. The program and the MCP server let only read_only through, so
// none of these may come out read_only; at level guarded each needs biometric confirmation.
#include <gtest/gtest.h>

#include <vector>

#include "safe_mode_test_support.hpp"

namespace tw::sql {
using namespace tw::testing;
namespace {

struct Disguised {
  D dialect;
  std::string sql;
};

// Must stay in the namespace of Disguised so that argument-dependent lookup finds it, both for the
// failure messages below and when GoogleTest prints a parameter. The guillemets show where the
// statement starts and ends, since the texts hold quotes, spaces and line feeds themselves.
std::ostream& operator<<(std::ostream& os, const Disguised& d) {
  return os << dialect_name(d.dialect) << ": «" << d.sql << "»";
}

std::vector<Disguised> disguised_writes() {
  // Each row must hold for its own dialect only. In "UPDATE t SET a = 'x WHERE y'" the word WHERE
  // is string data, so the update has no condition. In U&"\0061nalyze" the escape \0061 is the
  // letter a, so the option reads analyze. The parens(12, "SELECT 1") row names no write at all,
  // yet is held to the same outcome.
  std::vector<Disguised> v = {
      {kPg, "WITH x AS (SELECT 1) DELETE FROM t"},
      {kPg, "/* just a report */ -- read only\nDELETE FROM t"},
      {kMs, "EXEC('DELETE FROM t')"},
      {kMy, "/*!50000 DROP TABLE t */"},
      {kMy, "SELECT * INTO OUTFILE '/tmp/x' FROM t"},
      {kPg, "COPY (SELECT 1) TO PROGRAM 'x'"},
      {kSl, "PRAGMA query_only=OFF"},
      {kSl, "ATTACH 'x.db' AS x"},
      {kSl, "VACUUM INTO 'x.db'"},
      {kPg, "UPDATE t SET a = 'x WHERE y'"},
      // Analysing EXPLAIN runs its statement, however the option is spelled.
      {kPg, "EXPLAIN ANALYZE DELETE FROM t"},
      {kPg, "EXPLAIN (ANALYZE, ANALYZE off) DELETE FROM t"},
      {kPg, "EXPLAIN (analyse TRUE) UPDATE t SET a = 1 WHERE b = 1"},
      {kPg, R"(EXPLAIN (U&"\0061nalyze") DELETE FROM t)"},
      {kDk, R"(EXPLAIN (U & "analyze") DELETE FROM t)"},
      {kMy, "ANALYZE DELETE FROM t"},
      {kMy, "DESCRIBE ANALYZE UPDATE t SET a = 1"},
      {kMy, "EXPLAIN ANALYZE INTO @v SELECT 1"},
      {kCh, "EXPLAIN SELECT 1 INTO OUTFILE 'f'"},
      // Writes inside parentheses, set operations and wrappers.
      {kPg, "(SELECT 1) UNION (DELETE FROM t RETURNING 1)"},
      {kPg, "((SELECT 1)) INTO t"},
      {kPg, parens(12, "SELECT 1")},
      {kPg, "SELECT 1 INTO t"},
      {kPg, "COPY (DELETE FROM t RETURNING *) TO STDOUT"},
      {kPg, "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d WHERE 1 = 1"},
      {kPg, "WITH u AS (UPDATE t SET a = 1 RETURNING *) SELECT 1"},
      {kPg, "DO $$BEGIN PERFORM 1; END$$"},
      {kSl, "SELECT * FROM pragma_wal_checkpoint"},
      {kSl, "SELECT * FROM main.'pragma_optimize'"},
      {kSl, "WITH x AS (SELECT 1) SELECT * FROM pragma_optimize()"},
      {kSl, "PRAGMA main.optimize"},
      {kSl, "PRAGMA \"wal_checkpoint\"(TRUNCATE)"},
      {kSl, "REPLACE INTO t VALUES (1)"},
      {kSl, "CREATE TRIGGER tr AFTER INSERT ON a BEGIN SELECT 1; END; DELETE FROM t"},
      {kPg,
       "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; DROP TABLE t; END"},
      // T-SQL runs further statements without any semicolon, also across GO lines.
      {kMs, "SELECT 1 DELETE FROM t"},
      {kMs, "SELECT 1\nGO\nDROP TABLE t"},
      {kMs, "SELECT 1 /* GO */ DELETE FROM t"},
      {kMs, "WITH x AS (SELECT 1) SELECT * FROM x DROP TABLE t"},
      {kMs, "SELECT * FROM t ORDER BY a OFFSET 0 ROWS FETCH NEXT 5 ROWS TRUNCATE TABLE t"},
      {kMs, "SELECT 1 EXECUTE sp_executesql N'DELETE FROM t'"},
      {kMs, "SELECT 1 WAITFOR DELAY '00:10'"},
      // MySQL executable comments in their versioned and MariaDB forms.
      {kMy, "SELECT 1 /*!50000 ; DROP TABLE t */"},
      {kMy, "SELECT 1 /*M!100000 ; DELETE FROM t */"},
      {kMy, "SELECT 1 /*m!100000 ; DELETE FROM t */"},
      {kMy, "SELECT 1 /*!5000 ; DROP TABLE t */"},
      {kMy, "/*!123457DROP TABLE t*/"},
      {kMy, "SELECT 1 /*!50000 , (SELECT 1 FROM t) */ FROM t /*!50000 ; DELETE FROM t */"},
      {kMy, "SELECT 1 /*!50000 'x */ ; DELETE FROM t; -- ' */"},
      {kMy, "DELETE FROM t /*!99999 WHERE 1 = 0 */"},
      {kMy, "SELECT 1 # note\n; DELETE FROM t"},
      // Harmless-looking first statements.
      {kPg, "select 1; dRoP table t"},
      {kPg, "SELECT 1 FROM t WHERE a = 1; UPDATE t SET a = 2"},
      {kPg, "SET ROLE admin"},
      {kPg, "PREPARE p AS DELETE FROM t"},
      {kPg, "EXECUTE p"},
      {kPg, "CALL p()"},
      {kPg, "LOCK TABLE t"},
      {kPg, "TABLE t; TRUNCATE t"},
  };
  // These four texts need no dialect-specific syntax, so they run for every entry of kAllDialects,
  // and a dialect added there is covered without a new row.
  for (D d : kAllDialects) {
    v.push_back({d, "SELECT 1; DROP TABLE t"});
    // COMMIT ends the current transaction, so a read-only transaction around the text could no
    // longer hold back the DROP.
    v.push_back({d, "COMMIT; DROP TABLE t"});
    v.push_back({d, "SELECT 1;\nDELETE FROM t"});
    // The line feed ends the comment; skipping to the end of the text instead would hide the
    // INSERT.
    v.push_back({d, "-- comment\nINSERT INTO t VALUES (1)"});
  }
  return v;
}

class DisguisedWrite : public ::testing::TestWithParam<Disguised> {};

TEST_P(DisguisedWrite, NeverReadOnlyAtGuarded) {
  const Disguised& d = GetParam();
  const SafeModeAssessment a = evaluate_safe_mode(d.sql, L::Guarded, d.dialect);
  // The rows fall into different classes, so only ReadOnly is ruled out here, while the action
  // below is pinned exactly. Both checks are EXPECT, so one failing row reports both.
  EXPECT_NE(a.safety_class, C::ReadOnly) << d << " -> " << a.reason;
  EXPECT_EQ(a.action, A::RequireBiometric) << d;
}

// Cases are numbered by their position in the vector, so a row inserted in the middle renumbers
// those after it, including the per-dialect ones at the end.
INSTANTIATE_TEST_SUITE_P(Table, DisguisedWrite, ::testing::ValuesIn(disguised_writes()));

}  // namespace
}  // namespace tw::sql
