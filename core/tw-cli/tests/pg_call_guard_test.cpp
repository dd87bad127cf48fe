/*
 * Pins which SQL texts unstoppable_call_reason() refuses and which it lets through. One table
 * holds calls that must be found however they are spelled or nested, another holds texts where the
 * same names are present without being called. The last test covers input that is costly to read,
 * where the expected answer is a refusal. A refusal is a reason text and an accepted script is
 * nullopt, so a failing row prints its SQL or the reason.
 */
#include "pg_call_guard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tw::cli::unstoppable_call_reason;

TEST(PgCallGuard, RefusesACallHoweverItIsWritten) {
  struct Case {
    const char* sql;
    const char* function;
  };
  // Names match regardless of case, even when quoted, and with or without a schema. Blanks and
  // comments may stand between name and parenthesis. In the escape rows, 0074 is the hexadecimal
  // code of "t", which completes "pg_stat_reset".
  const Case cases[] = {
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
       "pg_stat_reset"},
      {"SELECT N'\\'' , pg_reload_conf() --'", "pg_reload_conf"},
  };
  for (const auto& c : cases) {
    const auto reason = unstoppable_call_reason(c.sql);
    ASSERT_TRUE(reason.has_value()) << c.sql;
    // The trailing space makes the match exact: a reason naming pg_stat_reset_shared would not
    // pass for pg_stat_reset.
    EXPECT_TRUE(reason->starts_with("Function " + std::string(c.function) + " ")) << *reason;
  }
  // One reason is compared in full, so a change of its wording shows up here.
  EXPECT_EQ(unstoppable_call_reason("SELECT pg_terminate_backend(1)"),
            "Function pg_terminate_backend signals other server processes, which a read-only "
            "transaction does not stop");
}

TEST(PgCallGuard, LeavesNamesThatAreNotCalled) {
  // A name counts only as a whole and only before a parenthesis, so "my_dblink(1)" and a column
  // called pg_terminate_backend pass. Text inside literals, dollar quotes and comments is not a
  // call.
  const char* cases[] = {
      "SELECT pg_terminate_backend FROM t",
      "SELECT t.pg_stat_reset, \"dblink\" FROM t ORDER BY 1",
      "SELECT 'pg_terminate_backend(1)', E'dblink_exec(\\'x\\')'",
      "SELECT $$ SELECT pg_stat_reset() $$, $q$ lo_export(1, 'f') $q$",
      "SELECT 1 -- pg_stat_reset()",
      "SELECT /* dblink_exec('x') */ 1",
      "SELECT my_dblink(1), dblinkish(2), pg_stat_resetter(), pg_stat_get_live_tuples(1)",
      "SELECT pg_current_wal_lsn(), pg_backend_pid(), count(*) FROM pg_stat_activity",
      // Literals with backslashes whose reading without conforming strings is no runnable text.
      "SELECT E'\\' , pg_stat_reset() --'",
      "SELECT 'C:\\' AS path",
      "SELECT '\\' || 'pg_stat_reset()'",
  };
  for (const char* sql : cases) {
    EXPECT_EQ(unstoppable_call_reason(sql), std::nullopt) << sql;
  }
}

TEST(PgCallGuard, ManyBackslashLiteralsStayWithinBudgetOrFailClosed) {
  // Every literal re-lexes what follows it; a text made of little else runs out of budget.
  std::string sql = "SELECT 1";
  for (int i = 0; i < 20000; ++i) sql += ", '\\'' ";
  // The text calls no function at all, so the refusal can come only from the exhausted budget.
  const auto reason = unstoppable_call_reason(sql);
  ASSERT_TRUE(reason.has_value());
  EXPECT_TRUE(reason->ends_with("(blocked fail-closed)")) << *reason;
  // A handful of them is read in full.
  EXPECT_EQ(unstoppable_call_reason("SELECT '\\'', '\\\\', 'a\\'b' , 1"), std::nullopt);
}

}  // namespace
