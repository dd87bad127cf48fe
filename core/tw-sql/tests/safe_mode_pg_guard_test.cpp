// PostgreSQL's guard of built-in functions inside the safe-mode assessment: a script that reads
// as a query but calls a function that acts outside the transaction, or changes a sequence, a
// large object, a setting or sends a notification, is not read-only; the other dialects are not
// affected.
#include <string>

#include "safe_mode_test_support.hpp"

namespace tw::sql {
using namespace tw::testing;
namespace {

// How the reasons of functions with lasting effects end.
const std::string outside = ", which a read-only transaction does not stop";

SafeModeAssessment pg(const std::string& sql, L level = L::Guarded) {
  return evaluate_safe_mode(sql, level, kPg);
}

// A script and the guarded function it calls.
struct CallCase {
  std::string sql;
  std::string function;
};

// The script is refused at level guarded as a call of its function, which the reason names.
void expect_call_refused(const CallCase& c) {
  const SafeModeAssessment a = pg(c.sql);
  EXPECT_EQ(to_word(a.safety_class), "mutating_with_where") << c.sql;
  EXPECT_EQ(to_word(a.action), "require_biometric") << c.sql;
  EXPECT_TRUE(a.reason.starts_with("Function " + c.function + " ")) << c.sql << ": " << a.reason;
}

TEST(SafeModePgGuard, RefusesACallHoweverItIsWritten) {
  const CallCase cases[] = {
      {"SELECT pg_terminate_backend(123)", "pg_terminate_backend"},
      {"select PG_Cancel_Backend(1)", "pg_cancel_backend"},
      {"SELECT pg_catalog.pg_stat_reset()", "pg_stat_reset"},
      {"SELECT \"pg_catalog\" . \"pg_stat_reset_shared\"('bgwriter')", "pg_stat_reset_shared"},
      {"SELECT \"PG_RELOAD_CONF\"()", "pg_reload_conf"},
      {"SELECT pg_rotate_logfile /* ( */ ()", "pg_rotate_logfile"},
      {"SELECT pg_switch_wal\n\t-- (\n  ()", "pg_switch_wal"},
      {"SELECT * FROM dblink('dbname=x', 'DELETE FROM t') AS t(n int)", "dblink"},
      {"SELECT public.dblink_exec('host=x', 'DELETE FROM t')", "dblink_exec"},
      {"SELECT x FROM (SELECT lo_export(1, '/tmp/x') AS x) s", "lo_export"},
      {"WITH w AS (SELECT pg_file_write('f', 'd', false)) SELECT * FROM w", "pg_file_write"},
      {"VALUES (1), (pg_create_restore_point('r'))", "pg_create_restore_point"},
      {"EXPLAIN ANALYZE SELECT pg_cancel_backend(pid) FROM pg_stat_activity", "pg_cancel_backend"},
      {"SELECT 1; SELECT pg_promote()", "pg_promote"},
      {"SELECT pg_create_physical_replication_slot('s')", "pg_create_physical_replication_slot"},
      {"SELECT pg_drop_replication_slot('s')", "pg_drop_replication_slot"},
      {"SELECT pg_replication_origin_create('o')", "pg_replication_origin_create"},
      {"SELECT pg_logical_emit_message(true, 'p', 'm')", "pg_logical_emit_message"},
      {"SELECT pg_backup_start('label')", "pg_backup_start"},
      {"SELECT lo_import('/etc/hosts')", "lo_import"},
      // Unicode escapes in a quoted name, with the default and a declared escape character.
      {"SELECT U&\"pg_stat_rese\\0074\"()", "pg_stat_reset"},
      {"SELECT U&\"pg_stat_rese\\+000074\"()", "pg_stat_reset"},
      {"SELECT u&\"pg_stat_rese!0074\" UESCAPE '!' ()", "pg_stat_reset"},
      // A query handed over as text escapes the check, so the function itself is refused.
      {"SELECT query_to_xml('select 1', true, true, '')", "query_to_xml"},
      // With standard_conforming_strings off, "\'" does not end the literal: the call is code.
      {"SELECT set_config('standard_conforming_strings', 'off', false);"
       "SELECT '\\'' , pg_stat_reset() --'",
       "set_config"},
      {"SELECT '\\'' , pg_stat_reset() --'", "pg_stat_reset"},
      {"SELECT N'\\'' , pg_reload_conf() --'", "pg_reload_conf"},
      // A family name longer than any single one.
      {"SELECT dblink_a_very_long_name_that_no_single_guarded_name_reaches(1)",
       "dblink_a_very_long_name_that_no_single_guarded_name_reaches"},
  };
  for (const CallCase& c : cases) expect_call_refused(c);
  EXPECT_EQ(pg("SELECT pg_terminate_backend(1)").reason,
            "Function pg_terminate_backend signals other server processes, which a read-only "
            "transaction does not stop");
  EXPECT_EQ(pg("SELECT query_to_xml('select 1', true, true, '')").reason,
            "Function query_to_xml runs SQL given as text, which safe mode cannot check");
}

// Built-ins that change state inside the transaction: harmless-looking predicates of a browse
// filter and queries of a session that is not in a read-only transaction.
TEST(SafeModePgGuard, RefusesCallsThatChangeStateInsideTheTransaction) {
  const std::string sequence = " changes a sequence, which a rollback does not undo";
  const std::string large_object = " writes large objects";
  struct Case {
    std::string sql;
    std::string reason;
  };
  const Case cases[] = {
      {"SELECT 1 WHERE (setval('s', 1000) > 0)", "Function setval" + sequence},
      {"SELECT nextval('s')", "Function nextval" + sequence},
      {"SELECT * FROM t WHERE id = NEXTVAL('s')", "Function nextval" + sequence},
      {"SELECT lo_create(0)", "Function lo_create" + large_object},
      {"SELECT lo_creat(-1)", "Function lo_creat" + large_object},
      {"SELECT 1 WHERE lo_from_bytea(0, 'x') > 0", "Function lo_from_bytea" + large_object},
      {"SELECT lo_put(16400, 0, 'x')", "Function lo_put" + large_object},
      {"SELECT lo_unlink(16400)", "Function lo_unlink" + large_object},
      {"SELECT lowrite(0, 'x')", "Function lowrite" + large_object},
      {"SELECT lo_truncate(0, 1)", "Function lo_truncate" + large_object},
      {"SELECT lo_truncate64(0, 1)", "Function lo_truncate64" + large_object},
      {"SELECT 1 WHERE (set_config('search_path', 'pg_temp', false) IS NOT NULL)",
       "Function set_config changes a setting of the session"},
      {"SELECT pg_catalog.pg_notify('c', 'x')",
       "Function pg_notify sends a notification to listening sessions"},
  };
  for (const auto& c : cases) {
    expect_assessment(
        pg(c.sql), {kPg, L::Guarded, c.sql, C::MutatingWithWhere, A::RequireBiometric, c.reason});
  }
}

// Contrib and core functions whose effect a rolled-back read-only transaction does not undo:
// tuples removed or frozen by pg_surgery, a visibility map truncated, a file written or a worker
// started by pg_prewarm, the session's foreign connections closed, the OID counter advanced, a
// held cursor moved, the random seed; and a setting changed through pg_trgm's set_limit.
TEST(SafeModePgGuard, RefusesSurgeryMaintenanceAndSessionStateOfContribModules) {
  struct Case {
    std::string sql;
    std::string reason;
  };
  const Case cases[] = {
      {"SELECT heap_force_kill('t'::regclass, ARRAY['(0,1)']::tid[])",
       "Function heap_force_kill removes or freezes heap tuples directly" + outside},
      {"SELECT ext.heap_force_freeze('t', ARRAY['(0,1)'::tid])",
       "Function heap_force_freeze removes or freezes heap tuples directly" + outside},
      {"SELECT 1 FROM t WHERE pg_truncate_visibility_map('t') IS NULL",
       "Function pg_truncate_visibility_map truncates a table's visibility map" + outside},
      {"SELECT autoprewarm_dump_now()",
       "Function autoprewarm_dump_now reads or writes files on the server" + outside},
      {"SELECT \"autoprewarm_start_worker\"()",
       "Function autoprewarm_start_worker starts a background worker" + outside},
      {"SELECT postgres_fdw_disconnect('remote')",
       "Function postgres_fdw_disconnect closes the session's connections to foreign servers" +
           outside},
      {"SELECT Postgres_Fdw_Disconnect_All()",
       "Function postgres_fdw_disconnect_all closes the session's connections to foreign "
       "servers" +
           outside},
      {"SELECT pg_nextoid('pg_class', 'oid', 'pg_class_oid_index')",
       "Function pg_nextoid advances the server's object identifier counter" + outside},
      {"SELECT cursor_to_xml('held', 10, false, false, '')",
       "Function cursor_to_xml moves a cursor of the session" + outside},
      {"SELECT setseed(0.5), random()",
       "Function setseed seeds the session's random numbers" + outside},
      {"SELECT * FROM t WHERE name % 'x' AND set_limit(0.1) > 0",
       "Function set_limit changes a setting of the session"},
  };
  for (const auto& c : cases) {
    expect_assessment(
        pg(c.sql), {kPg, L::Guarded, c.sql, C::MutatingWithWhere, A::RequireBiometric, c.reason});
  }
  // Their reading neighbours stay read-only.
  const char* reads[] = {
      "SELECT heap_page_items(get_raw_page('t', 0)), pg_visibility_map_summary('t')",
      "SELECT pg_prewarm('t'), postgres_fdw_get_connections(), cursor_to_xmlschema('c', false, "
      "false, ''), show_limit(), random()",
  };
  for (const char* sql : reads) {
    expect_assessment(pg(sql), {kPg, L::Guarded, sql, C::ReadOnly, A::Allow, "Read-only query"});
  }
}

TEST(SafeModePgGuard, ActionFollowsTheLevel) {
  const std::string reason =
      "Function pg_terminate_backend signals other server processes, which a read-only "
      "transaction does not stop";
  const SafeCase cases[] = {
      {kPg, L::Off, "SELECT pg_terminate_backend(1234)", C::MutatingWithWhere, A::Allow, reason},
      {kPg, L::Alert, "SELECT pg_terminate_backend(1234)", C::MutatingWithWhere, A::Confirm,
       reason},
      {kPg, L::Guarded, "SELECT pg_terminate_backend(1234)", C::MutatingWithWhere,
       A::RequireBiometric, reason},
  };
  for (const auto& c : cases) expect_assessment(evaluate_safe_mode(c.sql, c.level, c.dialect), c);
}

TEST(SafeModePgGuard, LeavesNamesThatAreNotCalled) {
  const char* cases[] = {
      // A name standing alone is a column or a whole row, never a call.
      "SELECT pg_terminate_backend FROM t",
      "SELECT \"dblink\", t.pg_stat_resetter, s.t.nextvalue FROM t ORDER BY 1",
      "SELECT 'pg_terminate_backend(1)', E'dblink_exec(\\'x\\')'",
      "SELECT $$ SELECT pg_stat_reset() $$, $q$ lo_export(1, 'f') $q$",
      "SELECT 1 -- pg_stat_reset()",
      "SELECT /* dblink_exec('x') */ 1",
      "SELECT my_dblink(1), dblinkish(2), pg_stat_resetter(), pg_stat_get_live_tuples(1)",
      "SELECT pg_current_wal_lsn(), pg_backend_pid(), count(*) FROM pg_stat_activity",
      "SELECT currval('s'), lastval(), lo_get(16400), current_setting('search_path'), nextval",
      "SELECT setvalue(1), lo_creator(2), set_configuration(3), pg_notify_all(4)",
      "SELECT 1.5 AS nextval, x.id, 'x.nextval', \"x.nextval\" FROM t x -- x.nextval",
      // Literals with backslashes whose reading without conforming strings is no runnable text.
      "SELECT E'\\' , pg_stat_reset() --'",
      "SELECT 'C:\\' AS path",
      "SELECT '\\' || 'pg_stat_reset()'",
  };
  for (const char* sql : cases) {
    expect_assessment(pg(sql), {kPg, L::Guarded, sql, C::ReadOnly, A::Allow, "Read-only query"});
  }
}

// A statement that the classifier refuses keeps its own verdict: a call is of the mildest class
// that is not read-only and is looked for after the statements.
TEST(SafeModePgGuard, TheStatementsOwnVerdictComesFirst) {
  const SafeCase cases[] = {
      {kPg, L::Guarded, "DELETE FROM t; SELECT pg_stat_reset()", C::Destructive,
       A::RequireBiometric, "DELETE statement has NO WHERE clause and will delete every row"},
      {kPg, L::Alert, "UPDATE t SET a = 1 WHERE id = 1; SELECT pg_stat_reset()",
       C::MutatingWithWhere, A::Confirm, "UPDATE statement modifies matching rows"},
      {kPg, L::Alert, "SELECT setval('s', 1); INSERT INTO t VALUES (1)", C::MutatingWithWhere,
       A::Confirm, "INSERT statement modifies table data"},
      {kPg, L::Alert, "SELECT nextval('s'); CREATE TABLE t (a int)", C::Ddl, A::Confirm,
       "CREATE modifies database schema or permissions"},
  };
  for (const auto& c : cases) expect_assessment(evaluate_safe_mode(c.sql, c.level, c.dialect), c);
}

TEST(SafeModePgGuard, ManyBackslashLiteralsStayWithinBudgetOrFailClosed) {
  const std::string blocked =
      "Too many literals with backslashes to check for calls outside the read-only transaction "
      "(blocked fail-closed)";
  // Every literal that the two readings end differently re-lexes what follows it; a text made of
  // little else runs out of budget, and that outranks a statement's milder verdict.
  std::string parting = "SELECT 1";
  for (int i = 0; i < 20000; ++i) parting += ", '\\'' ";
  expect_assessment(pg(parting), {kPg, L::Guarded, "(parting literals)", C::Destructive,
                                  A::RequireBiometric, blocked});
  expect_assessment(
      pg("INSERT INTO t VALUES (1); " + parting, L::Alert),
      {kPg, L::Alert, "(insert, parting literals)", C::Destructive, A::Confirm, blocked});
  // A handful of them is read in full.
  expect_assessment(pg("SELECT '\\'', '\\\\', 'a\\'b' , 1"),
                    {kPg, L::Guarded, "(a handful)", C::ReadOnly, A::Allow, "Read-only query"});
  // Literals that both readings end at the same place cost nothing: ordinary paths stay
  // read-only however many there are, and a call hidden after them is still found.
  std::string paths = "SELECT * FROM files WHERE path IN ('C:\\data'";
  for (int i = 0; i < 20000; ++i) paths += ", 'C:\\dir\\f" + std::to_string(i) + ".txt'";
  expect_assessment(pg(paths + ")"),
                    {kPg, L::Guarded, "(paths)", C::ReadOnly, A::Allow, "Read-only query"});
  const SafeModeAssessment hidden = pg(paths + ", '\\'' , pg_stat_reset() --')");
  EXPECT_EQ(to_word(hidden.safety_class), "mutating_with_where");
  EXPECT_TRUE(hidden.reason.starts_with("Function pg_stat_reset ")) << hidden.reason;
}

// The guard belongs to postgres: in every other dialect the same texts get the verdict of their
// statements alone, which for a plain SELECT is read-only.
TEST(SafeModePgGuard, OtherDialectsKeepTheirVerdict) {
  std::string parting = "SELECT 1";
  for (int i = 0; i < 20000; ++i) parting += ", '\\'' ";
  const std::string texts[] = {
      "SELECT pg_terminate_backend(1234)",
      "SELECT * FROM dblink('dbname=x', 'DELETE FROM t') AS t(n int)",
      "SELECT 1 WHERE (setval('s', 1000) > 0)",
      "SELECT nextval('s')",
      "SELECT 1 WHERE lo_from_bytea(0, 'x') > 0",
      "SELECT 1 WHERE (set_config('search_path', 'pg_temp', false) IS NOT NULL)",
      "SELECT pg_notify('c', 'x')",
      "VALUES (1), (pg_create_restore_point('r'))",
      "SELECT '\\'' , pg_stat_reset() --'",
      parting,
  };
  for (D d : {kMy, kSl, kDk, kMs, kCh}) {
    for (const std::string& sql : texts) {
      for (L level : {L::Off, L::Alert, L::Guarded}) {
        EXPECT_EQ(evaluate_safe_mode(sql, level, d), evaluate_sql_stream(sql, level, d))
            << dialect_name(d) << " «" << sql.substr(0, 80) << "»";
      }
    }
    const std::string select = "SELECT pg_terminate_backend(1234), setval('s', 1)";
    expect_assessment(evaluate_safe_mode(select, L::Guarded, d),
                      {d, L::Guarded, select, C::ReadOnly, A::Allow, "Read-only query"});
  }
}

// The escape character of U&"..." UESCAPE is read from every string constant the server takes
// there; a name spelled with it is looked up like any other.
TEST(SafeModePgGuard, ReadsTheUescapeCharacterOfEveryConstantForm) {
  const CallCase cases[] = {
      {"SELECT U&\"!006Eextval\" UESCAPE E'!' ('s')", "nextval"},
      {"SELECT U&\"!006Eextval\" UESCAPE E'\\x21' ('s')", "nextval"},
      {"SELECT U&\"!006Eextval\" UESCAPE e'\\041' ('s')", "nextval"},
      {"SELECT U&\"!006Eextval\" UESCAPE E'\\u0021' ('s')", "nextval"},
      {"SELECT U&\"!006Eextval\" UESCAPE E'\\U00000021' ('s')", "nextval"},
      {"SELECT U&\"!006Eextval\" UESCAPE E'\\!' ('s')", "nextval"},
      {"SELECT U&\"!0073etval\" UESCAPE $$!$$ ('s', 1000)", "setval"},
      {"SELECT U&\"!0073etval\" UESCAPE $t$!$t$ ('s', 1000)", "setval"},
      // A constant continued on the next line, after a comment too.
      {"SELECT U&\"!0073et_config\" UESCAPE ''\n'!' ('work_mem', '1MB', false)", "set_config"},
      {"SELECT U&\"!0073et_config\" UESCAPE '' -- x\n\t'!' ('work_mem', '1MB', false)",
       "set_config"},
      {"SELECT U&\"!006Co_from_bytea\" UESCAPE E''\r'\\x21' (0, 'x')", "lo_from_bytea"},
      {"SELECT u&\"!006Co_from_bytea\" uescape /* a */ '!' /* b */ (0, 'x')", "lo_from_bytea"},
      // A character beyond ASCII: one byte in a LATIN1 database.
      {"SELECT U&\"\xC3\xA9"
       "0070g_terminate_backend\" UESCAPE '\xC3\xA9' (pid) FROM pg_stat_activity",
       "pg_terminate_backend"},
      {"SELECT 1 FROM t WHERE U&\"!006Eextval\" UESCAPE E'!' ('s') > 0", "nextval"},
      // A backslash as the escape character, which the server takes with conforming strings.
      {"SELECT U&\"\\006Eextval\" UESCAPE '\\' ('s')", "nextval"},
  };
  for (const CallCase& c : cases) expect_call_refused(c);
  // Read with the escape declared, these names are no guarded functions.
  const char* reads[] = {
      "SELECT U&\"!0063ount\" UESCAPE E'\\x21' (*) FROM t",
      "SELECT U&\"!006Eextval\" UESCAPE '?' ('s')",  // "!" is no escape here
      "SELECT U&\"!0063ount\" UESCAPE ''\n'!' (*) FROM t",
      "SELECT U&\"!0063ount\" UESCAPE $$!$$ (*) FROM t",
  };
  for (const char* sql : reads) {
    expect_assessment(pg(sql), {kPg, L::Guarded, sql, C::ReadOnly, A::Allow, "Read-only query"});
  }
}

// Where the escape character cannot be known (a reading that depends on the server's settings
// or encoding, a form the server refuses there, literals that do not continue one constant),
// the name may spell any function and is taken for a guarded call.
TEST(SafeModePgGuard, AnUnreadableUescapeCharacterIsTakenForAGuardedCall) {
  const char* cases[] = {
      "SELECT U&\"!006Eextval\" UESCAPE '\\x21' ('s')",
      "SELECT U&\"\xC3\xA9"
      "006Eextval\" UESCAPE E'\\xe9' ('s')",
      "SELECT U&\"!006Eextval\" UESCAPE E'\\351' ('s')",
      "SELECT U&\"!006Eextval\" UESCAPE N'!' ('s')",
      "SELECT U&\"!006Eextval\" UESCAPE U&'!' ('s')",
      "SELECT U&\"!006Eextval\" UESCAPE '' /* x */ '!' ('s')",
      "SELECT U&\"!006Eextval\" UESCAPE $$$$\n'!' ('s')",
      "SELECT U&\"!006Eextval\" UESCAPE '!!' ('s')",
  };
  for (const char* sql : cases) {
    const SafeModeAssessment a = pg(sql);
    EXPECT_EQ(to_word(a.safety_class), "mutating_with_where") << sql;
    EXPECT_TRUE(a.reason.starts_with("Function U&\"")) << sql << ": " << a.reason;
  }
  expect_assessment(pg("SELECT U&\"!006Eextval\" UESCAPE N'!' ('s')", L::Alert),
                    {kPg, L::Alert, "N'!'", C::MutatingWithWhere, A::Confirm,
                     "Function U&\"!006Eextval\" is written with a Unicode escape character that "
                     "safe mode cannot read, so it may be a built-in that writes or acts outside "
                     "the transaction"});
}

// With standard_conforming_strings off a plain literal takes backslash escapes, so "\'" does not
// end it and the text after it is code: each statement is judged both ways and the more severe
// verdict stands.
TEST(SafeModePgGuard, StatementsAreJudgedUnderBothReadingsOfBackslashes) {
  const SafeCase cases[] = {
      {kPg, L::Guarded,
       "WITH a AS (SELECT 'x\\''), d AS (DELETE FROM victim WHERE id = 3 RETURNING 1) "
       "SELECT 1 --') SELECT 1",
       C::MutatingWithWhere, A::RequireBiometric, "CTE executes DELETE"},
      {kPg, L::Alert, "SELECT 'x\\'' INTO made FROM victim --'", C::Ddl, A::Confirm,
       "SELECT INTO / OUTFILE creates a table or writes server files"},
      {kPg, L::Guarded, "SELECT '\\''; DELETE FROM victim; --'", C::Destructive,
       A::RequireBiometric, "DELETE statement has NO WHERE clause and will delete every row"},
      {kPg, L::Alert, "SELECT n'\\'' FROM t; DROP TABLE t --'", C::Destructive, A::Confirm,
       "DROP permanently destroys data or schema objects"},
      {kPg, L::Off, "SELECT 1; SELECT 'a\\'' , 2 FROM t; UPDATE t SET a = 1 --'",
       C::MutatingWithoutWhere, A::Allow,
       "UPDATE statement has NO WHERE clause and will modify every row"},
      // The reading with conforming strings is the more severe one here and keeps its verdict.
      {kPg, L::Alert, "UPDATE t SET a = 'x\\'' WHERE id = 1 --'", C::MutatingWithoutWhere,
       A::Confirm, "UPDATE statement has NO WHERE clause and will modify every row"},
      // Sent whole as one query, the script is cut at other semicolons with the setting off:
      // two reads statement by statement, a DELETE or a call as a whole.
      {kPg, L::Guarded, "SELECT 'a\\'; SELECT ' ; DELETE FROM victim; --'", C::Destructive,
       A::RequireBiometric, "DELETE statement has NO WHERE clause and will delete every row"},
      {kPg, L::Alert, "SELECT 'a\\'; SELECT ' ; SELECT nextval($$s$$); --'",
       C::MutatingWithWhere, A::Confirm,
       "Function nextval changes a sequence, which a rollback does not undo"},
      // A reading that leaves a literal open is refused by the server and runs nothing.
      {kPg, L::Guarded, "SELECT 'C:\\' AS path, 'DELETE FROM t'", C::ReadOnly, A::Allow,
       "Read-only query"},
  };
  for (const auto& c : cases) expect_assessment(evaluate_safe_mode(c.sql, c.level, c.dialect), c);
}

// PostgreSQL continues a string constant over white space with a line break, and the continued
// parts keep the rules of the first: after E'...' a backslash escapes the quote, and the text
// after it is code, which the splitter, the classifier and the guard all see.
TEST(SafeModePgGuard, ContinuedLiteralsAreReadWithTheRulesOfTheirFirstPart) {
  const std::string tail = "'\\'' , '\\' , nextval('s') --'";
  const std::string sequence =
      "Function nextval changes a sequence, which a rollback does not undo";
  const SafeCase cases[] = {
      {kPg, L::Guarded, "SELECT E'a'\n" + tail, C::MutatingWithWhere, A::RequireBiometric,
       sequence},
      {kPg, L::Guarded, "SELECT e'a' -- note\n" + tail, C::MutatingWithWhere, A::RequireBiometric,
       sequence},
      {kPg, L::Guarded, "SELECT E'a'\n-- note\n\t" + tail, C::MutatingWithWhere,
       A::RequireBiometric, sequence},
      {kPg, L::Guarded, "SELECT E'a'\r" + tail, C::MutatingWithWhere, A::RequireBiometric,
       sequence},
      {kPg, L::Alert, "SELECT E'a'\n'b'\r\n" + tail, C::MutatingWithWhere, A::Confirm, sequence},
      {kPg, L::Guarded, "SELECT E'a'\n'\\'' , pg_terminate_backend(pid) FROM pg_stat_activity --'",
       C::MutatingWithWhere, A::RequireBiometric,
       "Function pg_terminate_backend signals other server processes, which a read-only "
       "transaction does not stop"},
      // The statement ends where the server ends it.
      {kPg, L::Guarded, "SELECT E'a'\n'\\''; DROP TABLE victim; --'", C::Destructive,
       A::RequireBiometric, "DROP permanently destroys data or schema objects"},
      // A constant of the other forms continues too, and the call after it stays a call.
      {kPg, L::Guarded, "SELECT U&'!0061'\n'!0062' UESCAPE ''\n'!', nextval('s')",
       C::MutatingWithWhere, A::RequireBiometric, sequence},
      {kPg, L::Guarded, "SELECT B'1'\n'0', X'1'\n'F', N'a'\n'b''c', nextval('s')",
       C::MutatingWithWhere, A::RequireBiometric, sequence},
      // With standard_conforming_strings off the continued parts of a plain literal take
      // backslash escapes.
      {kPg, L::Guarded, "SELECT 'a'\n'\\'' , nextval('s') --'", C::MutatingWithWhere,
       A::RequireBiometric, sequence},
      {kPg, L::Guarded, "SELECT N'a'\n'\\'' , nextval('s') --'", C::MutatingWithWhere,
       A::RequireBiometric, sequence},
      // Continued constants that hide nothing stay reads.
      {kPg, L::Guarded, "SELECT E'a'\n'\\'' , 'b'\n'nextval(''s'')' FROM t", C::ReadOnly, A::Allow,
       "Read-only query"},
      {kPg, L::Guarded, "SELECT 'C:\\'\n'nextval(s)' AS path", C::ReadOnly, A::Allow,
       "Read-only query"},
  };
  for (const auto& c : cases) expect_assessment(evaluate_safe_mode(c.sql, c.level, c.dialect), c);
}

TEST(SafeModePgGuard, RefusesLocksIndexMaintenanceCollationsAndContribSqlRunners) {
  const std::string text = " runs SQL given as text, which safe mode cannot check";
  struct Case {
    std::string sql;
    std::string reason;
  };
  const Case cases[] = {
      {"SELECT pg_advisory_lock(42)",
       "Function pg_advisory_lock takes a session-level advisory lock" + outside},
      {"SELECT 1 WHERE pg_advisory_lock_shared(1, 2) IS NOT NULL",
       "Function pg_advisory_lock_shared takes a session-level advisory lock" + outside},
      {"SELECT * FROM t WHERE pg_try_advisory_lock(id)",
       "Function pg_try_advisory_lock takes a session-level advisory lock" + outside},
      {"SELECT pg_catalog.pg_try_advisory_lock_shared(7)",
       "Function pg_try_advisory_lock_shared takes a session-level advisory lock" + outside},
      // Releasing takes from the session what a rollback does not give back either.
      {"SELECT 1 FROM t WHERE pg_advisory_unlock(42)",
       "Function pg_advisory_unlock releases session-level advisory locks" + outside},
      {"SELECT pg_advisory_unlock_shared(1, 2)",
       "Function pg_advisory_unlock_shared releases session-level advisory locks" + outside},
      {"SELECT pg_advisory_unlock_all()",
       "Function pg_advisory_unlock_all releases session-level advisory locks" + outside},
      {"SELECT brin_summarize_new_values('t_brin')",
       "Function brin_summarize_new_values writes into an index" + outside},
      {"SELECT brin_summarize_range('t_brin', 0)",
       "Function brin_summarize_range writes into an index" + outside},
      {"SELECT brin_desummarize_range('t_brin', 0)",
       "Function brin_desummarize_range writes into an index" + outside},
      {"SELECT gin_clean_pending_list('t_gin')",
       "Function gin_clean_pending_list writes into an index" + outside},
      {"SELECT pg_import_system_collations('public')",
       "Function pg_import_system_collations creates collations" + outside},
      {"SELECT * FROM crosstab('SELECT nextval(''s'')::text, ''a'', ''b''') AS t(a text, b text)",
       "Function crosstab" + text},
      {"SELECT * FROM ext.crosstab3('SELECT 1')", "Function crosstab3" + text},
      {"SELECT * FROM crosstab_float8_5_cols('SELECT 1')",
       "Function crosstab_float8_5_cols" + text},
      {"SELECT * FROM connectby('t', 'id', 'parent', '1', 0) AS c(id text, p text, l int)",
       "Function connectby" + text},
      {"SELECT * FROM xpath_table('id', 'x', 't', '/a', 'true') AS x(id int, a text)",
       "Function xpath_table" + text},
  };
  for (const auto& c : cases) {
    expect_assessment(
        pg(c.sql), {kPg, L::Guarded, c.sql, C::MutatingWithWhere, A::RequireBiometric, c.reason});
  }
}

// Reads that the guard must not refuse: an alias with a column list, a plain EXPLAIN (it plans
// and runs nothing), locks released with the transaction and server file reads. Calls that do
// run beside them stay refused.
TEST(SafeModePgGuard, LeavesAliasesPlainExplainsAndHarmlessBuiltins) {
  const SafeCase cases[] = {
      {kPg, L::Guarded, "SELECT id, v FROM t AS lo_put(id, v)", C::ReadOnly, A::Allow,
       "Read-only query"},
      {kPg, L::Guarded, "SELECT * FROM (VALUES (1)) as \"nextval\" (n)", C::ReadOnly, A::Allow,
       "Read-only query"},
      {kPg, L::Guarded, "SELECT * FROM t AS U&\"!006Eextval\" UESCAPE E'!' (a)", C::ReadOnly,
       A::Allow, "Read-only query"},
      {kPg, L::Guarded, "EXPLAIN SELECT nextval('s')", C::ReadOnly, A::Allow,
       "Read-only EXPLAIN plan"},
      {kPg, L::Guarded, "EXPLAIN (ANALYZE false, COSTS off) SELECT pg_terminate_backend(1)",
       C::ReadOnly, A::Allow, "Read-only EXPLAIN plan"},
      {kPg, L::Guarded, "explain verbose SELECT * FROM dblink('x', 'DELETE FROM t') AS r(n int)",
       C::ReadOnly, A::Allow, "Read-only EXPLAIN plan"},
      {kPg, L::Guarded, "SELECT pg_advisory_xact_lock(1), pg_read_file('postgresql.conf')",
       C::ReadOnly, A::Allow, "Read-only query"},
      {kPg, L::Guarded, "SELECT crosstabulate(1), brin_summary(2), connectby_x(3)", C::ReadOnly,
       A::Allow, "Read-only query"},
  };
  for (const auto& c : cases) expect_assessment(evaluate_safe_mode(c.sql, c.level, c.dialect), c);
  const CallCase refused[] = {
      {"EXPLAIN ANALYZE SELECT nextval('s')", "nextval"},
      {"EXPLAIN (ANALYZE) SELECT setval('s', 1)", "setval"},
      {"EXPLAIN (U&\"!0041NALYZE\" UESCAPE '!') SELECT nextval('s')", "nextval"},
      {"EXPLAIN SELECT 1; SELECT nextval('s')", "nextval"},
      {"SELECT nextval('s'); EXPLAIN SELECT 1", "nextval"},
      {"SELECT nextval('s') AS lo_put", "nextval"},
      {"SELECT 1 AS x, lo_put(1, 0, 'x')", "lo_put"},
      // Read with standard_conforming_strings off, the EXPLAIN ends at the ";".
      {"EXPLAIN SELECT '\\''; SELECT pg_notify('c', 'x') --'", "pg_notify"},
  };
  for (const CallCase& c : refused) expect_call_refused(c);
}

// PostgreSQL takes (x).f for f(x) when f takes one argument, and a column reference t.f for f(t)
// when t has no column f: a guarded name after a "." counts as a call, whatever stands before
// the "." and however the name is written. A column that bears such a name is refused with it.
TEST(SafeModePgGuard, RefusesGuardedNamesInAttributeNotation) {
  const CallCase cases[] = {
      {"SELECT ('s'::regclass).nextval", "nextval"},
      {"SELECT ('s'::regclass).\"nextval\"", "nextval"},
      {"SELECT ('s'::regclass) . /* ( */ NextVal", "nextval"},
      {"SELECT ('s'::regclass)\n.\n-- x\nnextval", "nextval"},
      {"SELECT ('s'::regclass).U&\"\\006Eextval\"", "nextval"},
      {"SELECT ('s'::regclass).u&\"!006Eextval\" UESCAPE '!'", "nextval"},
      {"SELECT ('s'::regclass).U&\"!006Eextval\" UESCAPE E'\\x21' + 1", "nextval"},
      {"SELECT (pid).pg_terminate_backend FROM pg_stat_activity WHERE usename = 'u'",
       "pg_terminate_backend"},
      {"SELECT ('idx'::regclass).brin_summarize_new_values", "brin_summarize_new_values"},
      {"SELECT (4242::bigint).pg_advisory_lock", "pg_advisory_lock"},
      {"SELECT (oid).lo_unlink FROM pg_largeobject_metadata", "lo_unlink"},
      {"SELECT ($$dbname=x$$::text).dblink_connect", "dblink_connect"},
      {"SELECT 1 FROM t WHERE (r).nextval > 0", "nextval"},
      {"SELECT (a)[1].nextval, ((x).y).pg_notify FROM t", "nextval"},
      {"SELECT $1.setval", "setval"},
      {"SELECT t.pg_stat_reset FROM t", "pg_stat_reset"},
      {"SELECT s.t.\"NEXTVAL\" FROM s.t", "nextval"},
      {"SELECT db.s.t.nextval FROM s.t", "nextval"},
      {"SELECT * FROM t WHERE t.dblink_exec IS NULL", "dblink_exec"},
      // Hidden from the conforming reading behind a backslash.
      {"SELECT '\\'' , ('s'::regclass).nextval --'", "nextval"},
  };
  for (const CallCase& c : cases) expect_call_refused(c);
  expect_assessment(pg("SELECT (pid).pg_terminate_backend FROM pg_stat_activity", L::Alert),
                    {kPg, L::Alert, "(pid).pg_terminate_backend", C::MutatingWithWhere, A::Confirm,
                     "Function pg_terminate_backend signals other server processes, which a "
                     "read-only transaction does not stop"});
  const SafeModeAssessment unreadable = pg("SELECT ('s'::regclass).U&\"!006Eextval\" UESCAPE N'!'");
  EXPECT_EQ(to_word(unreadable.safety_class), "mutating_with_where");
  EXPECT_TRUE(
      unreadable.reason.starts_with("Function U&\"!006Eextval\" is written with a Unicode "))
      << unreadable.reason;
  // A plain EXPLAIN plans them and runs nothing.
  expect_assessment(
      pg("EXPLAIN SELECT ('s'::regclass).nextval"),
      {kPg, L::Guarded, "EXPLAIN (x).f", C::ReadOnly, A::Allow, "Read-only EXPLAIN plan"});
}

// EXPLAIN of EXECUTE, and of CREATE TABLE ... AS EXECUTE, evaluates the arguments of the
// prepared statement while it plans: there the call search does not pass over the EXPLAIN.
TEST(SafeModePgGuard, SearchesTheArgumentsOfAnExplainedExecute) {
  const CallCase cases[] = {
      {"EXPLAIN EXECUTE tw_s4(pg_terminate_backend(4242)::int::oid)", "pg_terminate_backend"},
      {"explain (costs off) execute p(nextval('s'))", "nextval"},
      {"EXPLAIN VERBOSE EXECUTE p(('s'::regclass).nextval)", "nextval"},
      {"EXPLAIN CREATE TABLE x AS EXECUTE p(setval('s', 1))", "setval"},
      {"EXPLAIN CREATE TEMP TABLE x (a) WITH (fillfactor = 70) AS EXECUTE p(lo_unlink(1))",
       "lo_unlink"},
      {"SELECT 1; EXPLAIN /* x */ Execute p(pg_advisory_lock(1))", "pg_advisory_lock"},
      // Seen only with standard_conforming_strings off.
      {"EXPLAIN EXECUTE p('\\'' , nextval('s')) --')", "nextval"},
  };
  for (const CallCase& c : cases) expect_call_refused(c);
  expect_assessment(
      pg("EXPLAIN EXECUTE p(1, 'x')"),
      {kPg, L::Guarded, "EXPLAIN EXECUTE p(1)", C::ReadOnly, A::Allow, "Read-only EXPLAIN plan"});
}

}  // namespace
}  // namespace tw::sql
