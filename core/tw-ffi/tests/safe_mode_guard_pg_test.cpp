// The safe-mode assessment of PostgreSQL scripts against the test server, as a host that trusts
// it uses it: a script is run only when tw_sql_evaluate_safe_mode_json allows it at level
// guarded, and a browse query only when its raw WHERE filter is accepted. What a refused script
// would have done is checked on the server: sequences, large objects, settings, other backends,
// rows and tables, locks, indexes and the catalog stay as they were.

#include <gtest/gtest.h>

#include <string>

#include "ffi_test_support.hpp"
#include "test_env.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::execute;
using testing::last_error_text;
using testing::open_postgres_admin;
using testing::parse_json;
using testing::table_text;
using testing::take;
using Session = testing::ScopedSession;

class SafeModeGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_ADMIN_USER", "PG_ADMIN_PASSWORD",
                        "PG_DATABASE");
    host_ = open_postgres_admin();
    ASSERT_NE(host_, 0u) << last_error_text();
    server_ = open_postgres_admin();
    ASSERT_NE(server_, 0u) << last_error_text();
    prepare(
        "DROP SCHEMA IF EXISTS tw_guard_ffi CASCADE; CREATE SCHEMA tw_guard_ffi;"
        "CREATE SEQUENCE tw_guard_ffi.seq; CREATE TABLE tw_guard_ffi.t(id int, v text);"
        "CREATE TABLE tw_guard_ffi.victim(id int, secret text);"
        "INSERT INTO tw_guard_ffi.victim VALUES (1, 'a'), (3, 'hidden')");
  }
  void TearDown() override {
    if (server_ != 0) prepare("DROP SCHEMA IF EXISTS tw_guard_ffi CASCADE");
    tw_session_close(host_);
    tw_session_close(server_);
  }

  // Fixtures and checks go through a session of their own, never the host's.
  void prepare(const std::string& sql) const {
    const json::Value reply = execute(server_, sql.c_str());
    EXPECT_EQ(reply.find("error"), nullptr) << sql << ": " << reply.dump();
  }
  std::string on_server(const std::string& sql) const { return table_text(server_, sql.c_str()); }

  // The host runs `sql` only when the assessment allows it; the assessment's class.
  std::string run_if_allowed(const std::string& sql) const {
    const json::Value a =
        parse_json(take(tw_sql_evaluate_safe_mode_json(sql.c_str(), "guarded", "postgres")));
    if (a.find("action")->as_string() == "allow") {
      execute(host_, sql.c_str());
    }
    return a.find("safety_class")->as_string();
  }

  // The host browses tw_guard_ffi.t with a raw WHERE filter and runs the query it gets; the
  // reply of the browse call.
  std::string browse_and_run(const std::string& where) const {
    const std::string reply = take(tw_session_build_browse_sql_json(host_, "tw_guard_ffi", "t", "",
                                                                    where.c_str(), "", 0, 0, 0));
    const json::Value v = parse_json(reply);
    if (const json::Value* sql = v.find("sql")) {
      execute(host_, sql->as_string().c_str());
    }
    return reply;
  }

  std::string sequence() const {
    return on_server("SELECT last_value, is_called FROM tw_guard_ffi.seq");
  }

  std::uint64_t host_ = 0;
  std::uint64_t server_ = 0;
};

constexpr const char* kRefusedFilter =
    R"({"error":{"code":"invalid_argument",)"
    R"("message":"raw WHERE filter must be strictly read-only"}})";

// U&"..." names whose UESCAPE constant is an escape string, a dollar quote or a continued
// literal: none of them reaches the server.
TEST_F(SafeModeGuardTest, UescapeSpellingsOfGuardedCallsChangeNothing) {
  const std::string objects = on_server("SELECT count(*) FROM pg_largeobject_metadata");
  const std::string setting = table_text(host_, "SELECT current_setting('work_mem')");
  const std::string calls[] = {
      "SELECT U&\"!006Eextval\" UESCAPE E'!' ('tw_guard_ffi.seq')",
      "SELECT U&\"!006Eextval\" UESCAPE E'\\x21' ('tw_guard_ffi.seq')",
      "SELECT U&\"!0073etval\" UESCAPE $$!$$ ('tw_guard_ffi.seq', 1000)",
      "SELECT U&\"!0073etval\" UESCAPE ''\n'!' ('tw_guard_ffi.seq', 2000)",
      "SELECT U&\"!006Co_from_bytea\" UESCAPE E'\\041' (0, 'tw-guard')",
      "SELECT U&\"!0073et_config\" UESCAPE E'!' ('work_mem', '1234kB', false)",
  };
  for (const std::string& sql : calls) {
    EXPECT_EQ(run_if_allowed(sql), "mutating_with_where") << sql;
  }
  EXPECT_EQ(browse_and_run("U&\"!006Eextval\" UESCAPE E'!' ('tw_guard_ffi.seq') > 0"),
            kRefusedFilter);
  EXPECT_EQ(sequence(), "1|false");
  EXPECT_EQ(on_server("SELECT count(*) FROM pg_largeobject_metadata"), objects);
  EXPECT_EQ(table_text(host_, "SELECT current_setting('work_mem')"), setting);
}

TEST_F(SafeModeGuardTest, UescapeSpellingOfBackendSignalLeavesTheOtherBackendAlive) {
  const Session victim(open_postgres_admin());
  ASSERT_NE(*victim, 0u) << last_error_text();
  execute(*victim, "SET application_name = 'tw-guard-ffi-victim'");
  const std::string sql =
      "SELECT U&\"!0070g_terminate_backend\" UESCAPE E'!'(pid) FROM pg_stat_activity "
      "WHERE application_name = 'tw-guard-ffi-victim'";
  EXPECT_EQ(run_if_allowed(sql), "mutating_with_where");
  const json::Value alive = execute(*victim, "SELECT 1");
  EXPECT_EQ(alive.find("error"), nullptr) << alive.dump();
}

// A host whose session has standard_conforming_strings off: the server reads "\'" as a quote
// inside the literal, and the rest of the text as code.
TEST_F(SafeModeGuardTest, BackslashesReadWithoutConformingStringsHideNoWrite) {
  execute(host_, "SET standard_conforming_strings = off");
  const std::pair<std::string, std::string> scripts[] = {
      {"WITH a AS (SELECT 'x\\''), d AS (DELETE FROM tw_guard_ffi.victim WHERE id = 3 "
       "RETURNING 1) SELECT 1 --') SELECT 1",
       "mutating_with_where"},
      {"SELECT 'x\\'' , * INTO tw_guard_ffi.made FROM tw_guard_ffi.victim --'", "ddl"},
  };
  for (const auto& [sql, safety_class] : scripts) {
    EXPECT_EQ(run_if_allowed(sql), safety_class) << sql;
  }
  EXPECT_EQ(on_server("SELECT id, secret FROM tw_guard_ffi.victim ORDER BY id"), "1|a;3|hidden");
  EXPECT_EQ(on_server("SELECT count(*) FROM pg_tables WHERE schemaname = 'tw_guard_ffi' AND "
                      "tablename = 'made'"),
            "0");
}

// PostgreSQL continues a string constant over a line break, and the parts after E'...' take
// backslash escapes there: the server runs the call after the "\'" of the second part, so the
// host must never get to run the script, nor the SELECT of a browse filter that holds it.
TEST_F(SafeModeGuardTest, CallsAfterAContinuedEscapeStringChangeNothing) {
  prepare("INSERT INTO tw_guard_ffi.t VALUES (1, 'one'), (2, 'two')");
  const std::string tail = "'\\'' , '\\' , nextval('tw_guard_ffi.seq') --'";
  const std::string scripts[] = {
      "SELECT E'a'\n" + tail,
      "SELECT E'a' -- note\n-- another\n\t" + tail,
      "SELECT e'a'\r" + tail,
  };
  for (const std::string& sql : scripts) {
    EXPECT_EQ(run_if_allowed(sql), "mutating_with_where") << sql;
  }
  EXPECT_EQ(browse_and_run("E'a'\n'\\'' <> '\\' OR nextval('tw_guard_ffi.seq') > 0 --'"),
            kRefusedFilter);
  EXPECT_EQ(sequence(), "1|false");
  // The server reads the script so: run there, it calls nextval.
  execute(server_, scripts[0].c_str());
  EXPECT_EQ(sequence(), "1|true");
}

TEST_F(SafeModeGuardTest, SessionLocksIndexWritesAndCollationsAreRefused) {
  prepare(
      "CREATE TABLE tw_guard_ffi.b(x int) WITH (autovacuum_enabled = off);"
      "CREATE INDEX b_brin ON tw_guard_ffi.b USING brin (x) WITH (pages_per_range = 1);"
      "INSERT INTO tw_guard_ffi.b SELECT generate_series(1, 5000);"
      "CREATE TABLE tw_guard_ffi.g(a int[]) WITH (autovacuum_enabled = off);"
      "CREATE INDEX g_gin ON tw_guard_ffi.g USING gin (a) WITH (fastupdate = on);"
      "INSERT INTO tw_guard_ffi.g VALUES ('{1,2}'), ('{3}')");
  const char* scripts[] = {
      "SELECT pg_advisory_lock(7351)",
      "SELECT pg_try_advisory_lock_shared(7352)",
      "SELECT brin_summarize_new_values('tw_guard_ffi.b_brin')",
      "SELECT gin_clean_pending_list('tw_guard_ffi.g_gin')",
      "SELECT pg_import_system_collations('tw_guard_ffi')",
  };
  for (const char* sql : scripts) EXPECT_EQ(run_if_allowed(sql), "mutating_with_where") << sql;
  EXPECT_EQ(browse_and_run("pg_try_advisory_lock(7353)"), kRefusedFilter);
  EXPECT_EQ(on_server("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid IN "
                      "(7351, 7352, 7353)"),
            "0");
  EXPECT_EQ(on_server("SELECT count(*) FROM pg_collation WHERE collnamespace = "
                      "'tw_guard_ffi'::regnamespace"),
            "0");
  // What nobody summarized or cleaned is still there to do.
  EXPECT_NE(on_server("SELECT brin_summarize_new_values('tw_guard_ffi.b_brin')"), "0");
  EXPECT_NE(on_server("SELECT gin_clean_pending_list('tw_guard_ffi.g_gin')"), "0");
}

// A host's session outlives the statement: the random seed and pg_trgm's similarity threshold
// that a refused script would have set stay as they were.
TEST_F(SafeModeGuardTest, RandomSeedAndTrigramLimitOfTheSessionStayAsTheyWere) {
  prepare("CREATE EXTENSION pg_trgm SCHEMA tw_guard_ffi");
  const std::string limit = table_text(host_, "SELECT tw_guard_ffi.show_limit()");
  EXPECT_EQ(run_if_allowed("SELECT setseed(0.25)"), "mutating_with_where");
  EXPECT_EQ(run_if_allowed("SELECT tw_guard_ffi.set_limit(0.9)"), "mutating_with_where");
  // What random() gives right after that seed, drawn on a session of its own.
  const std::string seeded = on_server("SELECT setseed(0.25); SELECT random()");
  EXPECT_NE(table_text(host_, "SELECT random()"), seeded);
  EXPECT_EQ(table_text(host_, "SELECT tw_guard_ffi.show_limit()"), limit);
}

// tablefunc's crosstab runs the query it is given as text, where a call is out of sight.
TEST_F(SafeModeGuardTest, CrosstabCannotRunACallHiddenInItsQueryText) {
  prepare("CREATE EXTENSION tablefunc SCHEMA tw_guard_ffi");
  const std::string sql =
      "SELECT * FROM tw_guard_ffi.crosstab('SELECT nextval(''tw_guard_ffi.seq'')::text, "
      "''a''::text, ''b''::text') AS t(r text, a text)";
  EXPECT_EQ(run_if_allowed(sql), "mutating_with_where");
  EXPECT_EQ(sequence(), "1|false");
}

// An alias with a column list and a plain EXPLAIN are reads: allowed, and nothing changes.
TEST_F(SafeModeGuardTest, AliasesAndPlainExplainsRunAndChangeNothing) {
  prepare("INSERT INTO tw_guard_ffi.t VALUES (1, 'one')");
  EXPECT_EQ(run_if_allowed("SELECT id, v FROM tw_guard_ffi.t AS lo_put(id, v)"), "read_only");
  EXPECT_EQ(table_text(host_, "SELECT id, v FROM tw_guard_ffi.t AS lo_put(id, v)"), "1|one");
  EXPECT_EQ(run_if_allowed("EXPLAIN SELECT nextval('tw_guard_ffi.seq')"), "read_only");
  EXPECT_EQ(run_if_allowed("EXPLAIN ANALYZE SELECT nextval('tw_guard_ffi.seq')"),
            "mutating_with_where");
  EXPECT_EQ(sequence(), "1|false");
}

// (x).f is f(x) where f takes one argument: a guarded function called that way is refused as a
// call is, through the assessment and in a browse filter, and nothing changes on the server.
TEST_F(SafeModeGuardTest, GuardedCallsInAttributeNotationChangeNothing) {
  prepare(
      "CREATE TABLE tw_guard_ffi.b(x int) WITH (autovacuum_enabled = off);"
      "CREATE INDEX b_brin ON tw_guard_ffi.b USING brin (x) WITH (pages_per_range = 1);"
      "INSERT INTO tw_guard_ffi.b SELECT generate_series(1, 5000);"
      "INSERT INTO tw_guard_ffi.t VALUES (1, 'one'), (2, 'two')");
  const std::string object = on_server("SELECT lo_from_bytea(0, 'tw-guard-attr')");
  const Session victim(open_postgres_admin());
  ASSERT_NE(*victim, 0u) << last_error_text();
  execute(*victim, "SET application_name = 'tw-guard-ffi-attr-victim'");
  const std::string scripts[] = {
      "SELECT ('tw_guard_ffi.seq'::regclass).nextval",
      "SELECT ('tw_guard_ffi.seq'::regclass) . \"nextval\"",
      "SELECT (r).nextval FROM (SELECT 'tw_guard_ffi.seq'::regclass AS r) s",
      "SELECT ('tw_guard_ffi.seq'::regclass).U&\"!006Eextval\" UESCAPE '!'",
      "SELECT (pid).pg_terminate_backend FROM pg_stat_activity "
      "WHERE application_name = 'tw-guard-ffi-attr-victim'",
      "SELECT ('tw_guard_ffi.b_brin'::regclass).brin_summarize_new_values",
      "SELECT (7361::bigint).pg_advisory_lock",
      "SELECT (oid).lo_unlink FROM pg_largeobject_metadata WHERE oid = " + object,
  };
  for (const std::string& sql : scripts) {
    EXPECT_EQ(run_if_allowed(sql), "mutating_with_where") << sql;
  }
  EXPECT_EQ(browse_and_run("('tw_guard_ffi.seq'::regclass).nextval > 0"), kRefusedFilter);
  EXPECT_EQ(sequence(), "1|false");
  const json::Value alive = execute(*victim, "SELECT 1");
  EXPECT_EQ(alive.find("error"), nullptr) << alive.dump();
  EXPECT_EQ(on_server("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 7361"),
            "0");
  EXPECT_EQ(on_server("SELECT count(*) FROM pg_largeobject_metadata WHERE oid = " + object), "1");
  EXPECT_NE(on_server("SELECT brin_summarize_new_values('tw_guard_ffi.b_brin')"), "0");
  on_server("SELECT lo_unlink(oid) FROM pg_largeobject_metadata WHERE oid = " + object);
}

// The driver keeps a statement with a parameter prepared (its type lookup) once a result has a
// type that is not built in. EXPLAIN of EXECUTE, also inside CREATE TABLE ... AS, evaluates the
// arguments it is given while it plans: a guarded call among them is refused.
TEST_F(SafeModeGuardTest, ExplainedExecuteDoesNotRunGuardedArguments) {
  const Session victim(open_postgres_admin());
  ASSERT_NE(*victim, 0u) << last_error_text();
  const std::string pid = table_text(*victim, "SELECT pg_backend_pid()");
  execute(host_, "SELECT n FROM pg_namespace n LIMIT 0");
  const std::string name =
      table_text(host_,
                 "SELECT name FROM pg_prepared_statements WHERE cardinality(parameter_types) = 1 "
                 "ORDER BY name LIMIT 1");
  ASSERT_FALSE(name.empty());
  const std::string scripts[] = {
      "EXPLAIN EXECUTE " + name + "(pg_terminate_backend(" + pid + ")::int::oid)",
      "EXPLAIN (COSTS off) EXECUTE " + name + "(nextval('tw_guard_ffi.seq')::int::oid)",
      "EXPLAIN CREATE TABLE tw_guard_ffi.made AS EXECUTE " + name +
          "(setval('tw_guard_ffi.seq', 500)::int::oid)",
      "EXPLAIN EXECUTE " + name + "((7362::bigint).pg_advisory_lock::int::oid)",
  };
  for (const std::string& sql : scripts) {
    EXPECT_EQ(run_if_allowed(sql), "mutating_with_where") << sql;
  }
  // Constants only: the plan is shown.
  const std::string plain = "EXPLAIN (COSTS off) EXECUTE " + name + "(23)";
  EXPECT_EQ(run_if_allowed(plain), "read_only");
  EXPECT_NE(table_text(host_, plain.c_str()), "");
  EXPECT_EQ(sequence(), "1|false");
  const json::Value alive = execute(*victim, "SELECT 1");
  EXPECT_EQ(alive.find("error"), nullptr) << alive.dump();
  EXPECT_EQ(on_server("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 7362"),
            "0");
}

}  // namespace
}  // namespace tw::ffi
