// The verdict of whole scripts through evaluate_safe_mode: one row per rule of the statement
// classifier, the WITH, PRAGMA, EXPLAIN and T-SQL batch rules, the nesting limit and the
// executable-comment budgets, each with its exact class, action and reason.
#include <gtest/gtest.h>

#include <vector>

#include "safe_mode/classifier.hpp"
#include "safe_mode_test_support.hpp"

namespace tw::sql {
using namespace tw::testing;
namespace {

const std::string kRO = "Read-only query";
// Only a WHERE of the DELETE itself lowers the class to MutatingWithWhere. One inside a
// parenthesised USING query, one that is an alias after AS, or one in a T-SQL SELECT that follows
// does not count. The condition is not weighed: WHERE 1=1 is enough. Inside WITH the same test
// applies under other wording, and a WHERE on the outer SELECT does not help the inner DELETE.
const std::string kDeleteAll = "DELETE statement has NO WHERE clause and will delete every row";
// Goes with MutatingWithoutWhere, whereas the DELETE without WHERE is Destructive. In "UPDATE t
// SET a = t.where" the last word is a column because of the dot, so the statement still counts as
// having no clause.
const std::string kUpdateAll = "UPDATE statement has NO WHERE clause and will modify every row";
// Classed as Ddl wherever the INTO stands: after the select list, at the end before DUMPFILE, or
// behind a closing parenthesis. "() INTO t" gets this reason and not the one for an empty
// parenthesis, so the INTO test has to win over that one.
const std::string kSelectInto = "SELECT INTO / OUTFILE creates a table or writes server files";
const std::string kPragmaTvf =
    "Mutating SQLite pragma_* table-valued function modifies database state";
const std::string kPragmaSet = "PRAGMA modifies database session, storage, or schema settings";
// The equals sign outweighs the name: user_version alone reads, user_version = 5 is an assignment.
// Blanks around the sign do not matter, and == counts as well.
const std::string kPragmaAssign =
    "PRAGMA assignment modifies database session, storage, or schema settings";
// Ddl is the floor for CREATE. CREATE TABLE AS also judges its inner statement and takes over a
// more severe verdict with a prefix, so an inner DELETE without WHERE gives Destructive, while an
// inner SELECT leaves this reason. CREATE VIEW does not look inside, and the trigger row keeps Ddl
// because its DELETE is not the first word of a piece between semicolons.
const std::string kCreate = "CREATE modifies database schema or permissions";
const std::string kPlan = "Read-only EXPLAIN plan";
// A prefix: it ends in a blank because the full inner reason follows, and the class is the inner
// one. ANALYZE counts as on when any mention turns it on, so "(ANALYZE, ANALYZE off)" still
// executes. A quoted name matches in any letter case, and one written with U& escapes counts as on
// even with off behind it.
const std::string kAnalyzeInner = "EXPLAIN ANALYZE executes inner statement: ";
// With nothing to judge, the verdict is Destructive, not ReadOnly; both a bare EXPLAIN ANALYZE and
// one followed by () end here. A bare EXPLAIN is only a plan.
const std::string kEmptyInner =
    "EXPLAIN ANALYZE has unrecognized or empty inner statement (blocked fail-closed)";
// Prefix for a verdict that comes from the body of an executable comment, which is also judged
// alone. That is why a harmless ", 2" yields MutatingWithWhere: its first word is the comma. The
// text can also be read with the comment skipped: "DELETE FROM t" with its WHERE inside such a
// comment is Destructive, and since that reading needs no comment body, its reason has no prefix.
const std::string kExec = "MySQL executable comment: ";
// Each comment that may run or be skipped doubles the readings: six give 64, seven give 128 and
// pass the limit. The class is then Destructive, but the action still follows the level, so Off
// allows it. A verdict that was already Destructive keeps its more exact reason.
const std::string kBranchLimit =
    "MySQL executable comment branch limit exceeded (blocked fail-closed)";

// The usual level of the table, since here a wrong class between reading and writing also shows up
// as a wrong action.
constexpr L G = L::Guarded;
// What Guarded demands for the classes other than ReadOnly. The same statements give Confirm under
// Alert.
constexpr A Bio = A::RequireBiometric;
// Expected for reads at the levels tried, and for every class under Off. Off changes the action
// only; class and reason are still reported in full.
constexpr A Ok = A::Allow;

// Row order is dialect, level, text, class, action, reason. The Mssql rows rest on T-SQL needing
// no semicolon between statements, so verbs are also sought after the first word: "SELECT 1 DELETE
// FROM t" is Destructive. Words with two uses need their context: FETCH after OFFSET is paging and
// otherwise moves a cursor, and BEGIN is a block unless TRAN follows. Nested forms use up a level
// each, so CREATE TABLE AS passes inside seven parentheses and is blocked inside eight.
std::vector<SafeCase> classification_cases() {
  return {
      // No significant token.
      {kPg, L::Off, "", C::ReadOnly, Ok, kRO},
      {kPg, L::Alert, "-- note", C::ReadOnly, Ok, kRO},
      {kMs, G, "  /* only a comment */\n", C::ReadOnly, Ok, kRO},

      // Parenthesised queries and set operations.
      {kPg, G, "(SELECT 1) UNION ALL (DELETE FROM t)", C::Destructive, Bio, kDeleteAll},
      {kPg, G, "(SELECT 1) EXCEPT DISTINCT (UPDATE t SET a = 1)", C::MutatingWithoutWhere, Bio,
       kUpdateAll},
      {kPg, G, "(SELECT 1) UNION SELECT 2", C::ReadOnly, Ok, kRO},
      {kPg, G, "()", C::MutatingWithWhere, Bio, "Empty or malformed parenthesized statement"},
      {kPg, G, "(", C::MutatingWithWhere, Bio, "Empty or malformed parenthesized statement"},
      {kPg, G, "(SELECT 1", C::ReadOnly, Ok, kRO},
      {kPg, G, "(SELECT 1) INTO t", C::Ddl, Bio, kSelectInto},
      {kPg, G, "() INTO t", C::Ddl, Bio, kSelectInto},
      {kSl, G, "() JOIN pragma_optimize ON 1", C::Ddl, Bio, kPragmaTvf},
      {kSl, G, "(SELECT * FROM a) JOIN pragma_optimize ON 1", C::Ddl, Bio, kPragmaTvf},
      {kPg, G, "(SELECT * FROM a) JOIN pragma_optimize ON 1", C::ReadOnly, Ok, kRO},

      // First words with a fixed verdict.
      {kPg, G, "DO $$BEGIN DELETE FROM t; END$$", C::Destructive, Bio,
       "Anonymous DO procedural block can execute arbitrary mutations or DDL"},
      {kPg, G, "SELECT * FROM t WHERE a = 1", C::ReadOnly, Ok, kRO},
      {kPg, G, "SELECT * INTO t2 FROM t", C::Ddl, Bio, kSelectInto},
      {kMy, G, "SELECT a INTO OUTFILE '/tmp/x' FROM t", C::Ddl, Bio, kSelectInto},
      {kMy, G, "SELECT a FROM t INTO DUMPFILE '/tmp/x'", C::Ddl, Bio, kSelectInto},
      {kPg, G, "SELECT t.into FROM t", C::ReadOnly, Ok, kRO},
      {kSl, G, "SELECT * FROM pragma_optimize()", C::Ddl, Bio, kPragmaTvf},
      {kSl, G, "SELECT * FROM 'pragma_wal_checkpoint'", C::Ddl, Bio, kPragmaTvf},
      {kPg, G, "SELECT * FROM pragma_optimize()", C::ReadOnly, Ok, kRO},
      {kMy, G, "SHOW TABLES", C::ReadOnly, Ok, kRO},
      {kMs, G, "SHOW TABLES", C::MutatingWithWhere, Bio,
       "Statement SHOW may modify database state"},
      {kMy, G, "SHOW t INTO OUTFILE 'x'", C::Ddl, Bio,
       "SHOW ... INTO / OUTFILE creates a table or writes server files"},
      {kPg, G, "VALUES (1), (2)", C::ReadOnly, Ok, kRO},
      {kSl, G, "VALUES ((SELECT 1 FROM pragma_shrink_memory))", C::Ddl, Bio, kPragmaTvf},
      {kMs, G, "VALUES (1)", C::MutatingWithWhere, Bio,
       "Statement VALUES may modify database state"},
      {kMy, G, "DESC t", C::ReadOnly, Ok, kRO},
      {kPg, G, "describe t", C::ReadOnly, Ok, kRO},
      {kMy, G, "DESCRIBE t INTO OUTFILE 'x'", C::Ddl, Bio,
       "DESCRIBE ... INTO / OUTFILE writes server files"},
      {kMs, G, "DESC t", C::MutatingWithWhere, Bio, "Statement DESC may modify database state"},
      {kPg, G, "INSERT INTO t VALUES (1)", C::MutatingWithWhere, Bio,
       "INSERT statement modifies table data"},
      {kMy, G, "replace into t values (1)", C::MutatingWithWhere, Bio,
       "REPLACE statement modifies table data"},
      {kPg, G, "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE", C::MutatingWithWhere,
       Bio, "MERGE statement modifies table data"},
      {kPg, G, "UPDATE t SET a = 1", C::MutatingWithoutWhere, Bio, kUpdateAll},
      {kPg, L::Alert, "UPDATE t SET a = 1", C::MutatingWithoutWhere, A::Confirm, kUpdateAll},
      {kPg, L::Off, "UPDATE t SET a = 1", C::MutatingWithoutWhere, Ok, kUpdateAll},
      {kPg, G, "UPDATE t SET a = 1 WHERE id = 1", C::MutatingWithWhere, Bio,
       "UPDATE statement modifies matching rows"},
      {kPg, G, "UPDATE t SET a = t.where", C::MutatingWithoutWhere, Bio, kUpdateAll},
      {kPg, G, "DELETE FROM t", C::Destructive, Bio, kDeleteAll},
      {kPg, L::Off, "DELETE FROM t", C::Destructive, Ok, kDeleteAll},
      {kPg, G, "DELETE FROM t WHERE id = 1", C::MutatingWithWhere, Bio,
       "DELETE statement removes matching rows"},
      {kPg, G, "DELETE FROM t USING (SELECT 1 FROM u WHERE x = 1) s", C::Destructive, Bio,
       kDeleteAll},
      {kPg, G, "DELETE FROM t AS WHERE", C::Destructive, Bio, kDeleteAll},
      {kMs, G, "DELETE FROM a SELECT * FROM b WHERE x = 1", C::Destructive, Bio, kDeleteAll},
      {kPg, G, "ALTER TABLE t ADD c int", C::Ddl, Bio,
       "ALTER modifies database schema or permissions"},
      {kPg, G, "grant select on t to u", C::Ddl, Bio,
       "GRANT modifies database schema or permissions"},
      {kPg, G, "REVOKE SELECT ON t FROM u", C::Ddl, Bio,
       "REVOKE modifies database schema or permissions"},
      {kMy, G, "RENAME TABLE a TO b", C::Ddl, Bio,
       "RENAME modifies database schema or permissions"},
      {kSl, G, "ATTACH 'x.db' AS x", C::Ddl, Bio, "ATTACH modifies database schema or permissions"},
      {kSl, G, "DETACH x", C::Ddl, Bio, "DETACH modifies database schema or permissions"},
      {kSl, G, "VACUUM INTO 'x.db'", C::Ddl, Bio, "VACUUM modifies database schema or permissions"},
      {kPg, G, "REINDEX TABLE t", C::Ddl, Bio, "REINDEX modifies database schema or permissions"},
      {kPg, G, "CLUSTER t", C::Ddl, Bio, "CLUSTER modifies database schema or permissions"},
      {kPg, G, "DISCARD ALL", C::Ddl, Bio, "DISCARD modifies database schema or permissions"},
      {kPg, G, "DROP TABLE x", C::Destructive, Bio,
       "DROP permanently destroys data or schema objects"},
      {kPg, L::Alert, "truncate t", C::Destructive, A::Confirm,
       "TRUNCATE permanently destroys data or schema objects"},
      {kPg, G, "SET x = 1", C::MutatingWithWhere, Bio, "Statement SET may modify database state"},
      {kPg, G, "call p()", C::MutatingWithWhere, Bio, "Statement CALL may modify database state"},
      {kPg, G, "BEGIN", C::MutatingWithWhere, Bio, "Statement BEGIN may modify database state"},
      {kPg, G, "ANALYZE t", C::MutatingWithWhere, Bio,
       "Statement ANALYZE may modify database state"},

      // CREATE and COPY carry inner statements.
      {kPg, G, "CREATE TABLE t (a int)", C::Ddl, Bio, kCreate},
      {kPg, G, "CREATE TABLE t AS SELECT 1", C::Ddl, Bio, kCreate},
      {kPg, G, "CREATE TABLE t AS DELETE FROM u", C::Destructive, Bio,
       "CREATE TABLE AS executes inner statement: " + kDeleteAll},
      {kPg, G, "CREATE TABLE t AS UPDATE u SET a = 1", C::MutatingWithoutWhere, Bio,
       "CREATE TABLE AS executes inner statement: " + kUpdateAll},
      {kPg, G, "CREATE VIEW v AS DELETE FROM u", C::Ddl, Bio, kCreate},
      {kPg, G, "CREATE TABLE t AS", C::Ddl, Bio, kCreate},
      {kPg, G, "CREATE TABLE x AS COPY (DELETE FROM t RETURNING *) TO STDOUT", C::Destructive, Bio,
       "CREATE TABLE AS executes inner statement: COPY query executes inner statement: " +
           kDeleteAll},
      {kPg, G, "COPY t TO PROGRAM 'gzip'", C::Destructive, Bio,
       "COPY PROGRAM executes arbitrary host OS commands"},
      {kPg, G, "COPY (SELECT 1) TO PROGRAM 'x'", C::Destructive, Bio,
       "COPY PROGRAM executes arbitrary host OS commands"},
      {kPg, G, "COPY (SELECT 1) TO STDOUT", C::Ddl, Bio,
       "COPY imports or exports bulk server-side data"},
      {kPg, G, "COPY t FROM '/tmp/x'", C::Ddl, Bio,
       "COPY imports or exports bulk server-side data"},
      {kPg, G, "COPY () TO STDOUT", C::Ddl, Bio, "COPY imports or exports bulk server-side data"},
      {kPg, G, "COPY (DELETE FROM t RETURNING *) TO STDOUT", C::Destructive, Bio,
       "COPY query executes inner statement: " + kDeleteAll},

      // Semicolons inside one statement (a block body) are judged piece by piece.
      {kPg, G,
       "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; DROP TABLE t; END",
       C::Destructive, Bio, "DROP permanently destroys data or schema objects"},
      {kSl, G, "CREATE TRIGGER tr AFTER INSERT ON a BEGIN DELETE FROM b; END", C::Ddl, Bio,
       kCreate},

      // Script level: the most severe statement, the first on equal rank.
      {kPg, G, "SELECT 1; UPDATE t SET a = 1", C::MutatingWithoutWhere, Bio, kUpdateAll},
      {kPg, G, "UPDATE t SET a = 1 WHERE b = 2; UPDATE t SET a = 1", C::MutatingWithoutWhere, Bio,
       kUpdateAll},
      {kPg, G, "UPDATE t SET a = 1 WHERE b = 2; DELETE FROM t WHERE b = 3", C::MutatingWithWhere,
       Bio, "UPDATE statement modifies matching rows"},
      {kPg, G, "CREATE INDEX i ON t (a); INSERT INTO t VALUES (1)", C::Ddl, Bio, kCreate},
      {kPg, G, "CREATE INDEX i ON t (a); UPDATE t SET a = 1", C::MutatingWithoutWhere, Bio,
       kUpdateAll},

      // WITH.
      {kPg, G, "WITH x AS (SELECT 1) SELECT * FROM x", C::ReadOnly, Ok, "Read-only CTE query"},
      {kPg, G, "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", C::Destructive, Bio,
       "CTE executes DELETE without WHERE"},
      {kPg, G, "WITH d AS (DELETE FROM t WHERE id = 1 RETURNING *) SELECT * FROM d",
       C::MutatingWithWhere, Bio, "CTE executes DELETE"},
      {kPg, G, "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d WHERE x = 1", C::Destructive,
       Bio, "CTE executes DELETE without WHERE"},
      {kPg, G, "WITH u AS (UPDATE t SET a = 1 RETURNING *) SELECT * FROM u",
       C::MutatingWithoutWhere, Bio, "CTE executes UPDATE without WHERE"},
      {kPg, G, "WITH u AS (UPDATE t SET a = 1 WHERE b = 2 RETURNING *) SELECT * FROM u",
       C::MutatingWithWhere, Bio, "CTE executes UPDATE"},
      {kPg, G, "WITH x AS (SELECT 1) UPDATE t SET a = t.where", C::MutatingWithoutWhere, Bio,
       "CTE executes UPDATE without WHERE"},
      {kPg, G, "WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", C::MutatingWithWhere, Bio,
       "CTE executes data mutation"},
      {kPg, G, "WITH x AS (SELECT 1) SELECT * INTO t FROM x", C::Ddl, Bio,
       "CTE SELECT INTO creates a new database table"},
      {kMy, G, "WITH x AS (SELECT 1) INSERT INTO outfile SELECT * FROM x", C::Ddl, Bio,
       "CTE INTO OUTFILE / DUMPFILE writes server files"},
      {kPg, G, "WITH x AS (SELECT 1) DELETE FROM t", C::Destructive, Bio,
       "CTE executes DELETE without WHERE"},
      {kSl, G, "WITH x AS (SELECT 1) SELECT * FROM pragma_optimize()", C::Ddl, Bio, kPragmaTvf},
      {kMs, G, "WITH x AS (SELECT 1) DELETE FROM t SELECT * FROM t WHERE a = 1", C::Destructive,
       Bio, "CTE executes DELETE without WHERE"},

      // PRAGMA.
      {kSl, G, "PRAGMA table_info(t)", C::ReadOnly, Ok, "Read-only PRAGMA query"},
      {kSl, G, "PRAGMA user_version", C::ReadOnly, Ok, "Read-only PRAGMA query"},
      {kSl, G, "PRAGMA user_version = 5", C::Ddl, Bio, kPragmaAssign},
      {kSl, G, "PRAGMA query_only=OFF", C::Ddl, Bio, kPragmaAssign},
      {kSl, G, "PRAGMA journal_mode(WAL)", C::Ddl, Bio, kPragmaSet},
      {kSl, G, "PRAGMA optimize", C::Ddl, Bio, kPragmaSet},
      {kSl, G, "PRAGMA main.table_info(t)", C::ReadOnly, Ok, "Read-only PRAGMA query"},
      {kSl, G, "PRAGMA main.wal_checkpoint", C::Ddl, Bio, kPragmaSet},
      {kSl, G, "PRAGMA \"table_info\"(t)", C::ReadOnly, Ok, "Read-only PRAGMA query"},
      {kSl, G, "PRAGMA table_info t", C::Ddl, Bio, kPragmaSet},
      {kSl, G, "PRAGMA", C::Ddl, Bio, kPragmaSet},
      {kDk, G, "PRAGMA database_list", C::ReadOnly, Ok, "Read-only PRAGMA query"},
      {kDk, G, "PRAGMA table_info('t')", C::ReadOnly, Ok, "Read-only PRAGMA query"},
      {kDk, G, "PRAGMA version", C::Ddl, Bio, "DuckDB PRAGMA may modify database or session state"},
      {kPg, G, "PRAGMA user_version", C::MutatingWithWhere, Bio,
       "Statement PRAGMA may modify database state"},

      // EXPLAIN.
      {kPg, G, "EXPLAIN SELECT * FROM t", C::ReadOnly, Ok, kPlan},
      {kPg, G, "EXPLAIN", C::ReadOnly, Ok, kPlan},
      {kPg, G, "EXPLAIN ANALYZE DELETE FROM t", C::Destructive, Bio, kAnalyzeInner + kDeleteAll},
      {kPg, G, "EXPLAIN ANALYZE VERBOSE DELETE FROM t", C::Destructive, Bio,
       kAnalyzeInner + kDeleteAll},
      {kPg, G, "EXPLAIN ANALYZE SELECT 1", C::ReadOnly, Ok, "Read-only EXPLAIN ANALYZE query"},
      {kPg, G, "EXPLAIN (ANALYZE, BUFFERS) UPDATE t SET a = 1", C::MutatingWithoutWhere, Bio,
       kAnalyzeInner + kUpdateAll},
      {kPg, G, "EXPLAIN (ANALYZE false) UPDATE t SET a = 1", C::ReadOnly, Ok, kPlan},
      {kPg, G, "EXPLAIN (ANALYZE 'off') UPDATE t SET a = 1", C::ReadOnly, Ok, kPlan},
      {kPg, G, "EXPLAIN (ANALYZE, ANALYZE off) DELETE FROM t", C::Destructive, Bio,
       kAnalyzeInner + kDeleteAll},
      {kPg, G, "EXPLAIN (\"AnAlYzE\") UPDATE t SET a = 1", C::MutatingWithoutWhere, Bio,
       kAnalyzeInner + kUpdateAll},
      {kPg, G, R"(EXPLAIN (U&"\0061nalyze" off) DELETE FROM t)", C::Destructive, Bio,
       kAnalyzeInner + kDeleteAll},
      {kPg, G, "EXPLAIN (FORMAT JSON) DELETE FROM t", C::ReadOnly, Ok, kPlan},
      {kPg, G, "EXPLAIN (SELECT 1)", C::ReadOnly, Ok, kPlan},
      {kPg, G, "EXPLAIN ANALYZE (DELETE FROM t)", C::Destructive, Bio, kAnalyzeInner + kDeleteAll},
      {kPg, G, "EXPLAIN ANALYZE ((SELECT 1) UNION (SELECT 2))", C::ReadOnly, Ok,
       "Read-only EXPLAIN ANALYZE query"},
      {kPg, G, "EXPLAIN ANALYZE ()", C::Destructive, Bio, kEmptyInner},
      {kPg, G, "EXPLAIN ANALYZE", C::Destructive, Bio, kEmptyInner},
      {kMy, G, "EXPLAIN FORMAT=JSON SELECT 1", C::ReadOnly, Ok, kPlan},
      {kMy, G, "EXPLAIN FOR SCHEMA s SELECT 1", C::ReadOnly, Ok, kPlan},
      {kMy, G, "EXPLAIN INTO @v SELECT 1", C::MutatingWithWhere, Bio,
       "EXPLAIN INTO @var assigns a session variable"},
      {kMy, G, "EXPLAIN ANALYZE INTO @v SELECT 1", C::MutatingWithWhere, Bio,
       "EXPLAIN ANALYZE INTO @var assigns a session variable"},
      {kMy, G, "DESCRIBE ANALYZE DELETE FROM t", C::Destructive, Bio, kAnalyzeInner + kDeleteAll},
      {kMy, G, "DESC FORMAT=JSON SELECT 1", C::ReadOnly, Ok, kPlan},
      {kMy, G, "ANALYZE TABLE t", C::MutatingWithWhere, Bio,
       "Statement ANALYZE may modify database state"},
      {kMy, G, "ANALYZE", C::MutatingWithWhere, Bio, "Statement ANALYZE may modify database state"},
      {kMy, G, "ANALYZE DELETE FROM t", C::Destructive, Bio, kAnalyzeInner + kDeleteAll},
      {kCh, G, "EXPLAIN SELECT 1 INTO OUTFILE 'f'", C::Ddl, Bio,
       "EXPLAIN ... INTO OUTFILE writes server files"},
      {kMs, G, "EXPLAIN SELECT 1", C::MutatingWithWhere, Bio,
       "Statement EXPLAIN may modify database state"},
      // SQLite applies a pragma while it prepares it, explained or not.
      {kSl, G, "EXPLAIN PRAGMA foreign_keys = OFF", C::Ddl, Bio, kPragmaAssign},
      {kSl, G, "EXPLAIN QUERY PLAN PRAGMA ignore_check_constraints = ON", C::Ddl, Bio,
       kPragmaAssign},
      {kSl, G, "explain query plan /* x */ pragma main.foreign_keys == 0", C::Ddl, Bio,
       kPragmaAssign},
      {kSl, G, "EXPLAIN PRAGMA foreign_keys(0)", C::Ddl, Bio, kPragmaSet},
      {kSl, G, "EXPLAIN PRAGMA optimize", C::Ddl, Bio, kPragmaSet},
      {kSl, G, "EXPLAIN QUERY PLAN PRAGMA", C::Ddl, Bio, kPragmaSet},
      {kSl, G, "EXPLAIN PRAGMA table_info(t)", C::ReadOnly, Ok, "Read-only PRAGMA query"},
      {kSl, G, "EXPLAIN QUERY PLAN PRAGMA main.foreign_keys", C::ReadOnly, Ok,
       "Read-only PRAGMA query"},
      {kSl, G, "EXPLAIN QUERY PLAN SELECT * FROM t WHERE a = 1", C::ReadOnly, Ok, kPlan},
      {kSl, G, "EXPLAIN SELECT pragma FROM t WHERE x = 1", C::ReadOnly, Ok, kPlan},

      // T-SQL batches: statements after the first word.
      {kMs, G, "SELECT 1 DELETE FROM t", C::Destructive, Bio,
       "MSSQL batch contains DELETE without WHERE"},
      {kMs, G, "SELECT 1 DELETE FROM t WHERE a = 1", C::MutatingWithWhere, Bio,
       "MSSQL batch contains DELETE statement"},
      {kMs, G, "SELECT 1 UPDATE t SET a = 1", C::MutatingWithoutWhere, Bio,
       "MSSQL batch contains UPDATE without WHERE"},
      {kMs, G, "SELECT 1 UPDATE t SET a = 1 WHERE b = 2", C::MutatingWithWhere, Bio,
       "MSSQL batch contains UPDATE statement"},
      {kMs, G, "UPDATE t SET a = 1 WHERE id = 1", C::MutatingWithWhere, Bio,
       "UPDATE statement modifies matching rows"},
      {kMs, G, "UPDATE t WITH (ROWLOCK) SET a = 1 WHERE b = 1", C::MutatingWithWhere, Bio,
       "UPDATE statement modifies matching rows"},
      {kMs, G, "SELECT 1 KILL 52", C::Destructive, Bio,
       "MSSQL batch contains destructive KILL statement"},
      {kMs, G, "SELECT 1 drop table t", C::Destructive, Bio,
       "MSSQL batch contains destructive DROP statement"},
      {kMs, G, "SELECT 1 USE db", C::MutatingWithWhere, Bio,
       "MSSQL batch contains mutating USE statement"},
      {kMs, G, "SELECT 1 DBCC CHECKDB", C::Ddl, Bio, "MSSQL batch contains DBCC statement"},
      {kMs, G, "EXEC p", C::Ddl, Bio, "MSSQL batch contains EXEC statement"},
      {kMs, G, "EXEC('DELETE FROM t')", C::Ddl, Bio, "MSSQL batch contains EXEC statement"},
      {kMs, G, "CREATE PROCEDURE p AS DELETE FROM t", C::Destructive, Bio,
       "MSSQL batch contains DELETE without WHERE"},
      {kMs, G, "SELECT a INTO #t FROM b", C::Ddl, Bio, kSelectInto},
      {kMs, G, "SELECT 1 INSERT t VALUES (1)", C::MutatingWithWhere, Bio,
       "MSSQL batch contains mutating INSERT statement"},
      {kMs, G, "PRINT 'x' SELECT a INTO t FROM b", C::Ddl, Bio,
       "MSSQL batch contains SELECT INTO statement"},
      {kMs, G, "SELECT 1 GET CONVERSATION GROUP @g FROM q", C::MutatingWithWhere, Bio,
       "MSSQL batch contains mutating GET CONVERSATION GROUP statement"},
      {kMs, G, "SELECT 1 END CONVERSATION @h", C::MutatingWithWhere, Bio,
       "MSSQL batch contains mutating END CONVERSATION statement"},
      {kMs, G, "SELECT 1 SEND ON CONVERSATION @h (x)", C::MutatingWithWhere, Bio,
       "MSSQL batch contains mutating SEND ON CONVERSATION statement"},
      {kMs, G, "SELECT 1 MOVE CONVERSATION @h TO @g", C::MutatingWithWhere, Bio,
       "MSSQL batch contains mutating MOVE CONVERSATION statement"},
      {kMs, G, "SELECT 1 BEGIN TRAN", C::MutatingWithWhere, Bio,
       "MSSQL batch contains mutating BEGIN transaction/conversation statement"},
      {kMs, G, "SELECT 1 BEGIN SELECT 2 END", C::ReadOnly, Ok, kRO},
      {kMs, G, "PRINT 1 COPY INTO t FROM 'x'", C::Ddl, Bio,
       "MSSQL batch contains COPY INTO statement"},
      {kMs, G, "SELECT 1 RENAME OBJECT a TO b", C::Ddl, Bio,
       "MSSQL batch contains RENAME OBJECT statement"},
      {kMs, G, "SELECT 1 FETCH NEXT FROM cur", C::MutatingWithWhere, Bio,
       "MSSQL batch contains mutating cursor FETCH statement"},
      {kMs, G, "FETCH NEXT FROM cur", C::MutatingWithWhere, Bio,
       "Statement FETCH may modify database state"},
      {kMs, G, "SELECT * FROM t ORDER BY a OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY", C::ReadOnly, Ok,
       kRO},
      {kMs, G, "SELECT * FROM t ORDER BY a OFFSET 0 ROWS FETCH FIRST (SELECT 5) ROW ONLY",
       C::ReadOnly, Ok, kRO},
      {kMs, G, "SELECT * FROM t ORDER BY a OFFSET 0 ROWS FETCH NEXT 5 ROWS DELETE FROM t",
       C::Destructive, Bio, "MSSQL batch contains DELETE without WHERE"},
      {kMs, G, "SELECT CASE WHEN a = 1 THEN 2 END FROM t", C::ReadOnly, Ok, kRO},
      {kMs, G, "SELECT t.drop FROM t", C::ReadOnly, Ok, kRO},
      {kMs, G, "SELECT (SELECT 1 DROP) FROM t", C::ReadOnly, Ok, kRO},

      // Nesting limit: eight levels are analysed, the ninth is blocked.
      {kPg, G, parens(8, "SELECT 1"), C::ReadOnly, Ok, kRO},
      {kPg, G, parens(9, "SELECT 1"), C::Destructive, Bio,
       "Parenthesized query nesting depth limit exceeded (blocked fail-closed)"},
      {kPg, L::Off, parens(9, "SELECT 1"), C::Destructive, Ok,
       "Parenthesized query nesting depth limit exceeded (blocked fail-closed)"},
      {kPg, G, parens(8, "CREATE TABLE t AS SELECT 1"), C::Destructive, Bio,
       "CREATE TABLE AS nesting depth limit exceeded (blocked fail-closed)"},
      {kPg, G, parens(7, "CREATE TABLE t AS SELECT 1"), C::Ddl, Bio, kCreate},
      {kPg, G, parens(8, "COPY (SELECT 1) TO STDOUT"), C::Destructive, Bio,
       "COPY query nesting depth limit exceeded (blocked fail-closed)"},
      {kPg, G, parens(8, "EXPLAIN SELECT 1"), C::Destructive, Bio,
       "EXPLAIN ANALYZE nesting depth limit exceeded (blocked fail-closed)"},
      {kPg, G, parens(7, "EXPLAIN SELECT 1"), C::ReadOnly, Ok, kPlan},

      // MySQL executable comments.
      {kPg, G, "SELECT /*!50000 1 */", C::ReadOnly, Ok, kRO},
      {kPg, G, "SELECT 1 /*!50000 ; DROP TABLE t */", C::ReadOnly, Ok, kRO},
      {kMy, G, "SELECT 1 /*!50000 ; DROP TABLE t */", C::Destructive, Bio,
       kExec + "DROP permanently destroys data or schema objects"},
      {kMy, G, "/*!50000 DROP TABLE t */", C::Destructive, Bio,
       kExec + "DROP permanently destroys data or schema objects"},
      {kMy, G, "/*M!100100 DELETE FROM t */", C::Destructive, Bio, kExec + kDeleteAll},
      {kMy, G, "/*!50000 UPDATE t SET a = 1 */", C::MutatingWithoutWhere, Bio, kExec + kUpdateAll},
      {kMy, G, "/*!50000 DELETE FROM t WHERE 1=1 */", C::MutatingWithWhere, Bio,
       kExec + "DELETE statement removes matching rows"},
      {kMy, G, "DELETE FROM t /*!50000 WHERE id = 1 */", C::Destructive, Bio, kDeleteAll},
      {kMy, G, "SELECT '/*!50000 DROP TABLE t */'", C::ReadOnly, Ok, kRO},
      // Each body is also judged on its own.
      {kMy, G, "SELECT 1 /*!50000 , 2 */ FROM t", C::MutatingWithWhere, Bio,
       kExec + "Statement , may modify database state"},
      {kMy, G, "/*!123457DROP TABLE t*/", C::Destructive, Bio,
       kExec + "DROP permanently destroys data or schema objects"},
      // Seventeen comments that each may be skipped: more readings than the budget allows.
      {kMy, G, "SELECT 1" + repeat(" /*!50000 , 2 */", 17) + " FROM t", C::Destructive, Bio,
       kExec + kBranchLimit},
      {kMy, L::Alert, "SELECT 1" + repeat(" /*!50000 , 2 */", 17) + " FROM t", C::Destructive,
       A::Confirm, kExec + kBranchLimit},
      {kMy, L::Off, "SELECT 1" + repeat(" /*!50000 , 2 */", 17) + " FROM t", C::Destructive, Ok,
       kExec + kBranchLimit},
      // Six such comments give 64 readings, the most that are explored; seven give more.
      {kMy, G, "SELECT 1" + repeat(" /*!50000 , 2 */", 6) + " FROM t", C::MutatingWithWhere, Bio,
       kExec + "Statement , may modify database state"},
      {kMy, G, "SELECT 1" + repeat(" /*!50000 , 2 */", 7) + " FROM t", C::Destructive, Bio,
       kExec + kBranchLimit},
      // Bodies whose end cannot be found exhaust the scanning budget of the inlining pass.
      {kMy, L::Alert, repeat("/*!50000 # */ ", 40) + std::string(2000, 'x'), C::Destructive,
       A::Confirm, kExec + kBranchLimit},
      // A reading that is already destructive stands with its own reason.
      {kMy, G, "/*!50000 DROP TABLE t */ SELECT 1" + repeat(" /*!50000 , 2 */", 17) + " FROM t",
       C::Destructive, Bio, kExec + "DROP permanently destroys data or schema objects"},
  };
}

// Makes each row a test of its own, so one failing row does not stop the others.
class Classification : public ::testing::TestWithParam<SafeCase> {};

TEST_P(Classification, Verdict) {
  const SafeCase& c = GetParam();
  // The row supplies both the input and the expected verdict. The call takes text, level and
  // dialect, the reverse of the order in which a row lists them.
  expect_assessment(evaluate_safe_mode(c.sql, c.level, c.dialect), c);
}

// ValuesIn copies the rows, so the temporary vector may go. Test names carry the row's index, so a
// row inserted in the middle renumbers those behind it.
INSTANTIATE_TEST_SUITE_P(Table, Classification, ::testing::ValuesIn(classification_cases()));

// A text handed over as one statement may still hold semicolons; each piece is judged by its
// own first word.
TEST(SingleStatement, SemicolonPiecesKeepTheMostSevere) {
  using safe_mode::evaluate_single_statement_depth;
  // The first piece is ReadOnly and the second Destructive, so class and reason both come from the
  // second, without a prefix. The script rows of the table show the ranking further: CREATE INDEX
  // beats a plain INSERT but loses to an UPDATE without WHERE, and on equal rank the first
  // statement stays.
  const auto a = evaluate_single_statement_depth("SELECT 1; DELETE FROM t", L::Guarded, kPg, 0);
  EXPECT_EQ(a.safety_class, C::Destructive);
  EXPECT_EQ(a.reason, kDeleteAll);
  // The empty pieces between the two semicolons and after the last one must not count as unknown
  // statements, which would raise the class.
  const auto b = evaluate_single_statement_depth("SELECT 1;;SELECT 2;", L::Guarded, kPg, 0);
  EXPECT_EQ(b, (SafeModeAssessment{C::ReadOnly, A::Allow, kRO}));
}

// Depth counts from the caller: at depth 8 every construct that needs an inner verdict blocks.
TEST(SingleStatement, DepthLimitBlocksEveryInnerForm) {
  using safe_mode::evaluate_single_statement_depth;
  // A plain EXPLAIN executes nothing, yet it is blocked as well, because its verdict needs a look
  // at the inner statement. Alert turns the block into Confirm.
  EXPECT_EQ(
      evaluate_single_statement_depth("EXPLAIN SELECT 1", L::Alert, kPg, 8),
      (SafeModeAssessment{C::Destructive, A::Confirm,
                          "EXPLAIN ANALYZE nesting depth limit exceeded (blocked fail-closed)"}));
  // Starting at depth 8, this one pair of parentheses is the ninth level, like parens(9, ...) in
  // the table.
  EXPECT_EQ(evaluate_single_statement_depth("(SELECT 1)", L::Guarded, kPg, 8).safety_class,
            C::Destructive);
  // The limit concerns going deeper, not the depth itself: a statement without an inner part is
  // still judged normally at depth 8.
  EXPECT_EQ(evaluate_single_statement_depth("SELECT 1", L::Guarded, kPg, 8).safety_class,
            C::ReadOnly);
}

// Every reason that wraps an inner verdict repeats it in full, however deep.
TEST(SingleStatement, WrappedReasonsNest) {
  std::string sql = "DELETE FROM t";
  std::string reason = kDeleteAll;
  // Text and reason both grow at the front, so the outermost EXPLAIN matches the first prefix.
  // After eight rounds the EXPLAINs sit at depths 0 to 7 and the DELETE is judged at depth 8,
  // which is still allowed.
  for (int i = 0; i < 8; ++i) {
    sql = "EXPLAIN ANALYZE " + sql;
    reason = kAnalyzeInner + reason;
  }
  const auto a = evaluate_safe_mode(sql, L::Guarded, kPg);
  // Compares the whole text, so a reason that is cut short or wrapped only once fails.
  EXPECT_EQ(a.reason, reason);
  // One more level reaches the limit on the innermost EXPLAIN.
  const auto b = evaluate_safe_mode("EXPLAIN ANALYZE " + sql, L::Guarded, kPg);
  // The ninth EXPLAIN stands at depth 8 and may not look inside, so the DELETE is not reached. The
  // class is Destructive all the same, now because of the limit.
  EXPECT_EQ(b.safety_class, C::Destructive);
  // Only the ending is compared, as the prefixes of the outer levels stand before it.
  EXPECT_TRUE(
      b.reason.ends_with("EXPLAIN ANALYZE nesting depth limit exceeded (blocked fail-closed)"))
      << b.reason;
}

}  // namespace
}  // namespace tw::sql
