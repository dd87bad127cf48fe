// query and introspect against the PostgreSQL test servers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "test_env.hpp"

namespace {

using tw::testing::ProcessOptions;
using tw::testing::run_process;

class CliPgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_TLS_PORT", "PG_OTHERHOST_PORT",
                        "PG_DATABASE", "PG_ADMIN_USER", "PG_ADMIN_PASSWORD", "TLS_CA_FILE",
                        "TLS_UNTRUSTED_CA_FILE");
  }
  const tw::testing::TestEnv& env() const { return tw::testing::TestEnv::get(); }

  std::string url(const std::string& userinfo, const std::string& host, const std::string& port,
                  const std::string& query = "") const {
    return "postgres://" + userinfo + "@" + host + ":" + port + "/" + env()["PG_DATABASE"] +
           (query.empty() ? "" : "?" + query);
  }
  std::string admin() const { return env()["PG_ADMIN_USER"] + ":" + env()["PG_ADMIN_PASSWORD"]; }
  // The test server's database as its admin user, over plain TCP.
  std::string admin_url() const {
    return url(admin(), env()["PG_HOST"], env()["PG_PLAIN_PORT"], "sslmode=disable");
  }
  // The connection string with which dblink reaches the test server as its admin user.
  std::string dblink_target() const {
    return "dbname=" + env()["PG_DATABASE"] + " host=" + env()["PG_HOST"] +
           " port=" + env()["PG_PLAIN_PORT"] + " user=" + env()["PG_ADMIN_USER"] +
           " password=" + env()["PG_ADMIN_PASSWORD"] + " sslmode=disable";
  }

  tw::testing::ProcessResult run(const std::vector<std::string>& args,
                                 std::optional<std::string> pgpassword = std::nullopt) const {
    ProcessOptions options;
    options.env["TARNWICK_DATABASE_URL"] = std::nullopt;
    options.env["PGPASSWORD"] = pgpassword;
    // The trust store must not come from the machine's settings.
    options.env["SSL_CERT_FILE"] = env()["TLS_CA_FILE"];
    options.env["SSL_CERT_DIR"] = std::nullopt;
    return run_process(TARNWICK_BIN, args, options);
  }
  std::string psql_scalar(const std::string& sql) const {
    const auto r =
        run({"query", admin_url(),
             sql, "--format", "csv"});
    EXPECT_EQ(r.exit_code, 0) << sql << r.err;
    return r.out;
  }

  // The other backend of a test: a query that sleeps for three seconds, run by the program on a
  // thread of its own. Its pid once it shows on the server.
  class SleepingBackend {
   public:
    SleepingBackend(const CliPgTest& test, const std::string& url, const std::string& tag)
        : others_("FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query LIKE '%" + tag +
                  "'") {
      thread_ = std::thread([this, &test, url, tag] {
        result_ = test.run({"query", url, "SELECT pg_sleep(3) AS " + tag});
      });
      for (int i = 0; i < 200 && pid_.empty(); ++i) {
        const std::string out = test.psql_scalar("SELECT pid AS p " + others_);
        if (out != "p\n") {
          pid_ = out.substr(2, out.size() - 3);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      EXPECT_FALSE(pid_.empty()) << "the other backend never showed";
    }
    ~SleepingBackend() {
      if (thread_.joinable()) thread_.join();
    }
    const std::string& pid() const { return pid_; }
    // The rest of a query that picks the backend out of pg_stat_activity.
    const std::string& others() const { return others_; }
    // Waits for the query; it ended as it should unless something ended its backend.
    void expect_finished_undisturbed() {
      thread_.join();
      EXPECT_EQ(result_.exit_code, 0) << result_.err;
      EXPECT_EQ(result_.err, "");
    }

   private:
    std::string others_;
    std::string pid_;
    std::thread thread_;
    tw::testing::ProcessResult result_;
  };
};

TEST_F(CliPgTest, EachSslMode) {
  struct Case {
    std::string host;
    std::string port_key;
    std::string query;
    int exit_code;
    std::string out;  // "" when failing
  };
  const std::string ok = "ssl\non\n";
  const std::string plain = "ssl\noff\n";
  const Case cases[] = {
      {"127.0.0.1", "PG_PLAIN_PORT", "sslmode=disable", 0, plain},
      {"127.0.0.1", "PG_PLAIN_PORT", "sslmode=prefer", 0, plain},
      {"127.0.0.1", "PG_PLAIN_PORT", "sslmode=require", 1, ""},
      {"localhost", "PG_TLS_PORT", "sslmode=prefer", 0, ok},
      {"localhost", "PG_TLS_PORT", "sslmode=require", 0, ok},
      {"localhost", "PG_TLS_PORT", "sslmode=verify-ca", 0, ok},
      {"localhost", "PG_TLS_PORT", "sslmode=verify-full", 0, ok},
      {"localhost", "PG_TLS_PORT", "sslmode=verify-full&sslrootcert=" + env()["TLS_CA_FILE"], 0,
       ok},
      {"localhost", "PG_TLS_PORT",
       "sslmode=verify-full&sslrootcert=" + env()["TLS_UNTRUSTED_CA_FILE"], 1, ""},
      // A certificate for another name: only verify-ca accepts it.
      {"127.0.0.1", "PG_OTHERHOST_PORT", "sslmode=verify-ca", 0, ok},
      {"127.0.0.1", "PG_OTHERHOST_PORT", "sslmode=verify-full", 1, ""},
  };
  for (const auto& c : cases) {
    const auto r = run({"query", url(admin(), c.host, env()[c.port_key], c.query),
                        "SELECT current_setting('ssl') AS ssl", "--format", "csv"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.query << " " << r.err;
    EXPECT_EQ(r.out, c.out) << c.query;
    if (c.exit_code == 1) {
      EXPECT_TRUE(r.err.starts_with("query error: ")) << r.err;
    }
    // The password never shows in a message.
    EXPECT_EQ(r.err.find(env()["PG_ADMIN_PASSWORD"]), std::string::npos) << r.err;
  }
}

TEST_F(CliPgTest, PasswordsFromTheUrlAndTheEnvironment) {
  psql_scalar("DROP ROLE IF EXISTS tw_cli_colon; CREATE ROLE tw_cli_colon LOGIN PASSWORD 'p:a@ss'");
  const std::string host = env()["PG_HOST"];
  const std::string port = env()["PG_PLAIN_PORT"];
  // Everything after the first ":" is the password; "%40" is an at sign, a bare "@" too.
  for (const std::string userinfo : {"tw_cli_colon:p:a%40ss", "tw_cli_colon:p:a@ss"}) {
    const auto r = run({"query", url(userinfo, host, port, "sslmode=disable"),
                        "SELECT current_user AS u", "--format", "csv"});
    EXPECT_EQ(r.exit_code, 0) << userinfo << r.err;
    EXPECT_EQ(r.out, "u\ntw_cli_colon\n");
  }
  // No password in the URL: PGPASSWORD decides; an empty one means none.
  auto r = run({"query", url("tw_cli_colon", host, port, "sslmode=disable"), "SELECT 1 AS x",
                "--format", "csv"},
               std::string("p:a@ss"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = run({"query", url("tw_cli_colon:", host, port, "sslmode=disable"), "SELECT 1 AS x"},
          std::string(""));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("query error: AuthenticationFailed: ")) << r.err;
  r = run({"query", url("tw_cli_colon:wrong", host, port, "sslmode=disable"), "SELECT 1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.find("wrong"), std::string::npos) << r.err;
  psql_scalar("DROP ROLE tw_cli_colon");
}

TEST_F(CliPgTest, PasswordsBeyondAsciiFromTheEnvironment) {
  // Latin-1, the euro sign and a character outside the Basic Multilingual Plane: on Windows no
  // ANSI code page holds them all.
  const std::string password = "p\xC3\xA2ss\xE2\x82\xAC\xF0\x9F\x98\x80";
  psql_scalar("DROP ROLE IF EXISTS tw_cli_utf8; CREATE ROLE tw_cli_utf8 LOGIN PASSWORD '" +
              password + "'");
  const std::string host = env()["PG_HOST"];
  const std::string port = env()["PG_PLAIN_PORT"];
  auto r = run({"query", url("tw_cli_utf8", host, port, "sslmode=disable"),
                "SELECT current_user AS u", "--format", "csv"},
               password);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "u\ntw_cli_utf8\n");
  // The whole URL, password included, as the default target.
  ProcessOptions options;
  options.env["TARNWICK_DATABASE_URL"] =
      url("tw_cli_utf8:" + password, host, port, "sslmode=disable");
  options.env["PGPASSWORD"] = std::nullopt;
  r = run_process(TARNWICK_BIN, {"query", "SELECT current_user AS u", "--format", "csv"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "u\ntw_cli_utf8\n");
  psql_scalar("DROP ROLE tw_cli_utf8");
}

TEST_F(CliPgTest, SafeModeRunsInARolledBackReadOnlyTransaction) {
  const std::string u = admin_url();
  psql_scalar(
      "DROP TABLE IF EXISTS tw_cli_safe; CREATE TABLE tw_cli_safe(x int);"
      "DROP SEQUENCE IF EXISTS tw_cli_seq CASCADE; CREATE SEQUENCE tw_cli_seq;"
      "CREATE FUNCTION tw_cli_bump() RETURNS bigint LANGUAGE sql "
      "AS $$ SELECT nextval('tw_cli_seq') $$");
  auto r =
      run({"query", u, "SELECT count(*) AS n FROM tw_cli_safe", "--safe-mode", "--format", "csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "n\n0\n");
  // A side-effecting function written by a user slips past the text check but not past the
  // read-only transaction; the failure is reported and the ROLLBACK still sent.
  r = run({"query", u, "SELECT tw_cli_bump()", "--safe-mode"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("query error: ")) << r.err;
  EXPECT_NE(r.err.find("read-only transaction"), std::string::npos) << r.err;
  EXPECT_EQ(psql_scalar("SELECT is_called AS c FROM tw_cli_seq"), "c\nfalse\n");
  r = run({"query", u, "SELECT 1/0 AS x", "--safe-mode"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("query error: InvalidArgument: ")) << r.err;
  r = run({"query", u, "INSERT INTO tw_cli_safe VALUES (1)", "--safe-mode"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(psql_scalar("SELECT count(*) AS n FROM tw_cli_safe"), "n\n0\n");
  psql_scalar("DROP TABLE tw_cli_safe; DROP FUNCTION tw_cli_bump(); DROP SEQUENCE tw_cli_seq");
}

TEST_F(CliPgTest, SafeModeRefusesCallsThatActOutsideTheTransaction) {
  const std::string u = admin_url();
  psql_scalar(
      "SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots "
      "WHERE slot_name = 'tw_cli_guard_slot';"
      "DROP SCHEMA IF EXISTS tw_cli_guard CASCADE; CREATE SCHEMA tw_cli_guard;"
      "CREATE EXTENSION dblink SCHEMA tw_cli_guard;"
      "CREATE TABLE tw_cli_guard.t(x int)");
  const std::string link = dblink_target();
  struct Case {
    std::string sql;
    std::string function;
  };
  const Case refused[] = {
      {"SELECT tw_cli_guard.dblink_exec('" + link + "', 'INSERT INTO tw_cli_guard.t VALUES (1)')",
       "dblink_exec"},
      {"SELECT * FROM tw_cli_guard.dblink('" + link +
           "', 'INSERT INTO tw_cli_guard.t VALUES (2) RETURNING x') AS r(x int)",
       "dblink"},
      {"SELECT pg_create_physical_replication_slot('tw_cli_guard_slot')",
       "pg_create_physical_replication_slot"},
      {"EXPLAIN ANALYZE SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE false",
       "pg_cancel_backend"},
      {"WITH s AS (SELECT \"PG_CATALOG\".\"pg_stat_reset\" /* */ () AS r) SELECT * FROM s",
       "pg_stat_reset"},
  };
  for (const auto& c : refused) {
    const auto r = run({"query", u, c.sql, "--safe-mode"});
    EXPECT_EQ(r.exit_code, 3) << c.sql << r.err;
    EXPECT_TRUE(r.err.starts_with("Safe Mode blocked write query: Function " + c.function + " "))
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(psql_scalar("SELECT count(*) AS n FROM tw_cli_guard.t"), "n\n0\n");
  EXPECT_EQ(psql_scalar("SELECT count(*) AS n FROM pg_replication_slots WHERE slot_name = "
                        "'tw_cli_guard_slot'"),
            "n\n0\n");
  // The names as columns and inside literals are no calls and run.
  const auto r = run({"query", u,
                      "SELECT 1 AS pg_terminate_backend, 'dblink_exec(''x'')' AS s, "
                      "$$pg_stat_reset()$$ AS d",
                      "--safe-mode", "--format", "csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "pg_terminate_backend,s,d\n1,dblink_exec('x'),pg_stat_reset()\n");
  psql_scalar("DROP SCHEMA tw_cli_guard CASCADE");
}

// Built-ins that change state inside the transaction are refused like those that act outside
// it: before connecting (a wrong password would fail the connection otherwise), and with nothing
// changed on the server.
TEST_F(CliPgTest, SafeModeRefusesBuiltinsThatWriteBeforeConnecting) {
  const std::string host = env()["PG_HOST"];
  const std::string port = env()["PG_PLAIN_PORT"];
  const std::string u = url(admin(), host, port, "sslmode=disable");
  const std::string wrong = url(env()["PG_ADMIN_USER"] + ":wrong", host, port, "sslmode=disable");
  psql_scalar("DROP SEQUENCE IF EXISTS tw_cli_guard_seq; CREATE SEQUENCE tw_cli_guard_seq");
  const std::string objects = psql_scalar("SELECT count(*) AS n FROM pg_largeobject_metadata");
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT setval('tw_cli_guard_seq', 1000)",
       "setval changes a sequence, which a rollback does not undo"},
      {"SELECT nextval('tw_cli_guard_seq')",
       "nextval changes a sequence, which a rollback does not undo"},
      {"SELECT lo_from_bytea(0, 'x')", "lo_from_bytea writes large objects"},
      {"SELECT set_config('search_path', 'pg_temp', false)",
       "set_config changes a setting of the session"},
      {"SELECT pg_notify('tw_cli_guard', 'x')",
       "pg_notify sends a notification to listening sessions"},
  };
  for (const std::string& target : {u, wrong}) {
    for (const auto& [sql, reason] : cases) {
      const auto r = run({"query", target, sql, "--safe-mode"});
      EXPECT_EQ(r.exit_code, 3) << sql << r.err;
      EXPECT_EQ(r.err, "Safe Mode blocked write query: Function " + reason + "\n");
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(psql_scalar("SELECT last_value, is_called FROM tw_cli_guard_seq"),
            "last_value,is_called\n1,false\n");
  EXPECT_EQ(psql_scalar("SELECT count(*) AS n FROM pg_largeobject_metadata"), objects);
  psql_scalar("DROP SEQUENCE tw_cli_guard_seq");
}

TEST_F(CliPgTest, SumsOverStatementsAndIntrospection) {
  const std::string u = admin_url();
  auto r = run({"query", u,
                "CREATE TEMP TABLE t(x int); INSERT INTO t VALUES (1),(2); UPDATE t SET x = 3",
                "--format", "json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"affected_rows\":4}\n");
  psql_scalar(
      "DROP SCHEMA IF EXISTS tw_cli_i CASCADE; CREATE SCHEMA tw_cli_i;"
      "CREATE TABLE tw_cli_i.items(id int PRIMARY KEY, name text NOT NULL)");
  r = run({"introspect", "  " + u + "  ", "--schema", "tw_cli_i"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(
      r.out.starts_with("{\n  \"name\": \"tw_cli_i\",\n  \"tables\": [\n    {\n      "
                        "\"schema\": \"tw_cli_i\",\n      \"name\": \"items\",\n"))
      << r.out;
  // The default target from the environment, surrounded by spaces.
  ProcessOptions options;
  options.env["TARNWICK_DATABASE_URL"] = "  " + u + "  ";
  options.env["PGPASSWORD"] = std::nullopt;
  const auto from_env = run_process(TARNWICK_BIN, {"introspect", "--schema", "tw_cli_i"}, options);
  EXPECT_EQ(from_env.out, r.out);
  psql_scalar("DROP SCHEMA tw_cli_i CASCADE");
}

TEST_F(CliPgTest, UnreadableUrlIsAUsageErrorWithoutConnecting) {
  const auto r = run({"query", "postgres://u:secret@[::1/db", "SELECT 1"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(r.err.starts_with("invalid PostgreSQL connection URL: InvalidArgument: ")) << r.err;
  EXPECT_EQ(r.err.find("secret"), std::string::npos);
  const auto i = run({"introspect", "POSTGRESQL://u@:5432/db"});
  EXPECT_EQ(i.exit_code, 2);
  EXPECT_EQ(i.err,
            "invalid PostgreSQL connection URL: InvalidArgument: connection URL is missing host\n");
}

// A U&"..." name whose UESCAPE constant is an escape string spells the function as well as a
// plain '!' does: refused before connecting, and the other backend lives on.
TEST_F(CliPgTest, SafeModeReadsTheUescapeConstantOfAGuardedCall) {
  const std::string host = env()["PG_HOST"];
  const std::string port = env()["PG_PLAIN_PORT"];
  const std::string u = url(admin(), host, port, "sslmode=disable");
  const std::string wrong = url(env()["PG_ADMIN_USER"] + ":wrong", host, port, "sslmode=disable");
  SleepingBackend victim(*this, u, "tw_cli_guard_victim");
  const std::string signal =
      "Safe Mode blocked write query: Function pg_terminate_backend signals other server "
      "processes, which a read-only transaction does not stop\n";
  for (const std::string& constant : {std::string("E'!'"), std::string("E'\\x21'"),
                                      std::string("$$!$$"), std::string("''\n'!'")}) {
    for (const std::string& target : {u, wrong}) {
      const std::string sql =
          "SELECT U&\"!0070g_terminate_backend\" UESCAPE " + constant + "(pid) " + victim.others();
      const auto r = run({"query", target, sql, "--safe-mode"});
      EXPECT_EQ(r.exit_code, 3) << sql << r.err;
      EXPECT_EQ(r.err, signal) << sql;
      EXPECT_EQ(r.out, "");
    }
  }
  victim.expect_finished_undisturbed();
}

// Index maintenance writes through the read-only transaction of --safe-mode.
TEST_F(CliPgTest, SafeModeRefusesIndexMaintenance) {
  const std::string u = admin_url();
  psql_scalar(
      "DROP SCHEMA IF EXISTS tw_cli_guard_idx CASCADE; CREATE SCHEMA tw_cli_guard_idx;"
      "CREATE TABLE tw_cli_guard_idx.b(x int) WITH (autovacuum_enabled = off);"
      "CREATE INDEX b_brin ON tw_cli_guard_idx.b USING brin (x) WITH (pages_per_range = 1);"
      "INSERT INTO tw_cli_guard_idx.b SELECT generate_series(1, 5000);"
      "CREATE TABLE tw_cli_guard_idx.g(a int[]) WITH (autovacuum_enabled = off);"
      "CREATE INDEX g_gin ON tw_cli_guard_idx.g USING gin (a) WITH (fastupdate = on);"
      "INSERT INTO tw_cli_guard_idx.g VALUES ('{1,2}'), ('{3}')");
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT brin_summarize_new_values('tw_cli_guard_idx.b_brin')", "brin_summarize_new_values"},
      {"SELECT brin_summarize_range('tw_cli_guard_idx.b_brin', 0)", "brin_summarize_range"},
      {"SELECT gin_clean_pending_list('tw_cli_guard_idx.g_gin')", "gin_clean_pending_list"},
  };
  for (const auto& [sql, function] : cases) {
    const auto r = run({"query", u, sql, "--safe-mode"});
    EXPECT_EQ(r.exit_code, 3) << sql << r.err;
    EXPECT_EQ(r.err, "Safe Mode blocked write query: Function " + function +
                         " writes into an index, which a read-only transaction does not stop\n");
  }
  // What nobody summarized or cleaned is still there to do.
  EXPECT_NE(psql_scalar("SELECT brin_summarize_new_values('tw_cli_guard_idx.b_brin') AS n"),
            "n\n0\n");
  EXPECT_NE(psql_scalar("SELECT gin_clean_pending_list('tw_cli_guard_idx.g_gin') AS n"), "n\n0\n");
  psql_scalar("DROP SCHEMA tw_cli_guard_idx CASCADE");
}

// pg_surgery, pg_visibility and pg_prewarm change the heap, the visibility map and the data
// directory for good, through the read-only transaction of --safe-mode and its rollback.
TEST_F(CliPgTest, SafeModeRefusesHeapSurgeryVisibilityMapTruncationAndPrewarmDumps) {
  const std::string u = admin_url();
  const std::string s = "tw_cli_guard_heap";
  psql_scalar("DROP SCHEMA IF EXISTS " + s + " CASCADE; CREATE SCHEMA " + s +
              "; CREATE EXTENSION pg_surgery SCHEMA " + s +
              "; CREATE EXTENSION pg_visibility SCHEMA " + s +
              "; CREATE EXTENSION pg_prewarm SCHEMA " + s + "; " +
              "CREATE TABLE " + s + ".t(x int) WITH (autovacuum_enabled = off); INSERT INTO " + s +
              ".t VALUES (1), (2), (3); VACUUM " + s + ".t");
  // No dump of the buffer cache in the data directory, from an earlier run or anyone else.
  psql_scalar(
      "CREATE EXTENSION IF NOT EXISTS adminpack; SELECT pg_file_unlink('autoprewarm.blocks') AS "
      "removed; DROP EXTENSION adminpack");
  const std::string absent =
      "SELECT (pg_stat_file('autoprewarm.blocks', true)).size IS NULL AS absent";
  // VACUUM makes the visibility map's fork, which the truncation empties; whether it may mark
  // the page all-visible depends on the transactions that other tests hold open meanwhile.
  const std::string visible = "SELECT pg_relation_size('" + s + ".t', 'vm') > 0 AS kept";
  ASSERT_EQ(psql_scalar(absent), "absent\ntrue\n");
  ASSERT_EQ(psql_scalar(visible), "kept\ntrue\n");
  const std::string outside = ", which a read-only transaction does not stop\n";
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT " + s + ".heap_force_kill('" + s + ".t', ARRAY['(0,2)']::tid[])",
       "heap_force_kill removes or freezes heap tuples directly"},
      {"SELECT " + s + ".pg_truncate_visibility_map('" + s + ".t')",
       "pg_truncate_visibility_map truncates a table's visibility map"},
      {"SELECT " + s + ".autoprewarm_dump_now()",
       "autoprewarm_dump_now reads or writes files on the server"},
  };
  for (const auto& [sql, effect] : cases) {
    const auto r = run({"query", u, sql, "--safe-mode"});
    EXPECT_EQ(r.exit_code, 3) << sql << r.err;
    EXPECT_EQ(r.err, "Safe Mode blocked write query: Function " + effect + outside);
  }
  EXPECT_EQ(psql_scalar("SELECT x FROM " + s + ".t ORDER BY x"), "x\n1\n2\n3\n");
  EXPECT_EQ(psql_scalar(visible), "kept\ntrue\n");
  EXPECT_EQ(psql_scalar(absent), "absent\ntrue\n");
  psql_scalar("DROP SCHEMA " + s + " CASCADE");
}

// An alias with a column list and a plain EXPLAIN only read: --safe-mode runs them.
TEST_F(CliPgTest, SafeModeRunsAliasesAndPlainExplains) {
  const std::string u = admin_url();
  psql_scalar(
      "DROP SCHEMA IF EXISTS tw_cli_guard_read CASCADE; CREATE SCHEMA tw_cli_guard_read;"
      "CREATE TABLE tw_cli_guard_read.t(id int, v text); INSERT INTO tw_cli_guard_read.t "
      "VALUES (1, 'one'); CREATE SEQUENCE tw_cli_guard_read.seq");
  auto r = run({"query", u, "SELECT id, v FROM tw_cli_guard_read.t AS lo_put(id, v)", "--safe-mode",
                "--format", "csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "id,v\n1,one\n");
  r = run({"query", u, "EXPLAIN (COSTS off) SELECT nextval('tw_cli_guard_read.seq')", "--safe-mode",
           "--format", "csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "QUERY PLAN\nResult\n");
  r = run({"query", u, "EXPLAIN ANALYZE SELECT nextval('tw_cli_guard_read.seq')", "--safe-mode"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err,
            "Safe Mode blocked write query: Function nextval changes a sequence, which a rollback "
            "does not undo\n");
  EXPECT_EQ(psql_scalar("SELECT last_value, is_called FROM tw_cli_guard_read.seq"),
            "last_value,is_called\n1,false\n");
  psql_scalar("DROP SCHEMA tw_cli_guard_read CASCADE");
}

// (x).f is f(x) where f takes one argument. dblink commits on a connection of its own, and a
// signal and an index write outlive the rolled-back read-only transaction: every such call is
// refused before connecting, and nothing happens on the server.
TEST_F(CliPgTest, SafeModeRefusesGuardedCallsInAttributeNotation) {
  const std::string u = admin_url();
  psql_scalar(
      "DROP EXTENSION IF EXISTS dblink CASCADE;"
      "DROP SCHEMA IF EXISTS tw_cli_guard_attr CASCADE; CREATE SCHEMA tw_cli_guard_attr;"
      "CREATE EXTENSION dblink SCHEMA public;"
      "CREATE TABLE tw_cli_guard_attr.victim(x int); "
      "INSERT INTO tw_cli_guard_attr.victim VALUES (1), (2);"
      "CREATE TABLE tw_cli_guard_attr.b(x int) WITH (autovacuum_enabled = off);"
      "CREATE INDEX b_brin ON tw_cli_guard_attr.b USING brin (x) WITH (pages_per_range = 1);"
      "INSERT INTO tw_cli_guard_attr.b SELECT generate_series(1, 5000)");
  const std::string link = dblink_target();
  SleepingBackend victim(*this, u, "tw_cli_guard_attr_victim");
  const std::string outside = ", which a read-only transaction does not stop\n";
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT ($$" + link +
           "$$::text).dblink_connect; "
           "SELECT ($$DELETE FROM tw_cli_guard_attr.victim$$::text).\"dblink_exec\"",
       "dblink_connect runs SQL over a connection of its own" + outside},
      {"SELECT (pid).pg_terminate_backend " + victim.others(),
       "pg_terminate_backend signals other server processes" + outside},
      {"SELECT ('tw_cli_guard_attr.b_brin'::regclass).brin_summarize_new_values",
       "brin_summarize_new_values writes into an index" + outside},
  };
  for (const auto& [sql, reason] : cases) {
    const auto r = run({"query", u, sql, "--safe-mode"});
    EXPECT_EQ(r.exit_code, 3) << sql << r.err;
    EXPECT_EQ(r.err, "Safe Mode blocked write query: Function " + reason) << sql;
    EXPECT_EQ(r.out, "");
  }
  victim.expect_finished_undisturbed();
  EXPECT_EQ(psql_scalar("SELECT count(*) AS n FROM tw_cli_guard_attr.victim"), "n\n2\n");
  EXPECT_NE(psql_scalar("SELECT brin_summarize_new_values('tw_cli_guard_attr.b_brin') AS n"),
            "n\n0\n");
  psql_scalar("DROP SCHEMA tw_cli_guard_attr CASCADE; DROP EXTENSION dblink");
}

// The driver keeps its type lookup prepared, with a parameter, as tw_s4 once a result has a
// type that is not built in. EXPLAIN of EXECUTE, also inside CREATE TABLE ... AS, evaluates
// the arguments while it plans: a guarded call there is refused, while constants only plan.
TEST_F(CliPgTest, SafeModeRefusesGuardedArgumentsOfAnExplainedExecute) {
  const std::string u = admin_url();
  const std::string lookup = "SELECT n FROM pg_namespace n LIMIT 0; ";
  SleepingBackend victim(*this, u, "tw_cli_guard_exec_victim");
  const std::string scripts[] = {
      lookup + "EXPLAIN EXECUTE tw_s4(pg_terminate_backend(" + victim.pid() + ")::int::oid)",
      lookup + "EXPLAIN CREATE TABLE tw_cli_guard_exec AS EXECUTE tw_s4((" + victim.pid() +
          ").pg_terminate_backend::int::oid)",
  };
  for (const std::string& sql : scripts) {
    const auto r = run({"query", u, sql, "--safe-mode"});
    EXPECT_EQ(r.exit_code, 3) << sql << r.err;
    EXPECT_EQ(r.err,
              "Safe Mode blocked write query: Function pg_terminate_backend signals other server "
              "processes, which a read-only transaction does not stop\n")
        << sql;
    EXPECT_EQ(r.out, "");
  }
  const auto plan = run({"query", u, lookup + "EXPLAIN (COSTS off) EXECUTE tw_s4(23)",
                         "--safe-mode", "--format", "csv"});
  EXPECT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_TRUE(plan.out.starts_with("QUERY PLAN\n")) << plan.out;
  victim.expect_finished_undisturbed();
}

// After E'...' a string constant continued on the next line (or after a "--" comment, or a bare
// carriage return) takes backslash escapes: the call after its "\'" runs on the server, so
// --safe-mode refuses the script before connecting; without it the server runs the call.
TEST_F(CliPgTest, SafeModeReadsContinuedEscapeStringsAsTheServerDoes) {
  const std::string u = admin_url();
  psql_scalar("DROP SEQUENCE IF EXISTS tw_cli_guard_cont; CREATE SEQUENCE tw_cli_guard_cont");
  const std::string tail = "'\\'' , '\\' , nextval('tw_cli_guard_cont') AS n --'";
  for (const std::string gap : {"\n", " -- note\n", "\r"}) {
    const auto r = run({"query", u, "SELECT E'a'" + gap + tail, "--safe-mode"});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.err,
              "Safe Mode blocked write query: Function nextval changes a sequence, which a "
              "rollback does not undo\n");
  }
  EXPECT_EQ(psql_scalar("SELECT last_value, is_called FROM tw_cli_guard_cont"),
            "last_value,is_called\n1,false\n");
  const auto r = run({"query", u, "SELECT E'a'\n" + tail, "--format", "csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "?column?,?column?,n\na',\\,1\n");
  psql_scalar("DROP SEQUENCE tw_cli_guard_cont");
}

// The sql export of a PostgreSQL result writes a value that holds a backslash as an escape
// string: loaded by psql (which goes on after an error) into a session with
// standard_conforming_strings off, the value arrives as it was and the text after its "\'"
// stays inside the literal.
TEST_F(CliPgTest, SqlExportLoadsAsWrittenWithoutConformingStrings) {
  const std::string u = admin_url();
  psql_scalar(
      "DROP SCHEMA IF EXISTS tw_cli_export CASCADE; CREATE SCHEMA tw_cli_export;"
      "CREATE TABLE tw_cli_export.victim(id int); INSERT INTO tw_cli_export.victim VALUES (1);"
      "CREATE TABLE tw_cli_export.query_result(v text, w text, b bytea)");
  const std::string value = "a\\'); DROP TABLE tw_cli_export.victim; --";
  const auto exported =
      run({"query", u,
           "SELECT 'a\\''); DROP TABLE tw_cli_export.victim; --' AS v, 'it''s' AS w, "
           "'\\x00ff'::bytea AS b",
           "--format", "sql"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.out,
            "INSERT INTO \"query_result\" (\"v\", \"w\", \"b\") VALUES "
            "(E'a\\\\''); DROP TABLE tw_cli_export.victim; --', 'it''s', E'\\\\x00ff'::bytea);\n");

  ProcessOptions options;
  options.stdin_text = exported.out;
  options.env["PGPASSWORD"] = env()["PG_ADMIN_PASSWORD"];
  const auto loaded = run_process(
      "/usr/lib/postgresql/15/bin/psql",
      {"-X", "-q", "-h", env()["PG_HOST"], "-p", env()["PG_PLAIN_PORT"], "-U",
       env()["PG_ADMIN_USER"], "-d", env()["PG_DATABASE"], "-c",
       "SET standard_conforming_strings = off", "-c", "SET search_path = tw_cli_export", "-f", "-"},
      options);
  EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_EQ(loaded.err, "");  // not even a warning of a nonstandard backslash
  EXPECT_EQ(psql_scalar("SELECT count(*) AS n FROM tw_cli_export.victim"), "n\n1\n");
  EXPECT_EQ(psql_scalar("SELECT v, w, encode(b, 'hex') AS b FROM tw_cli_export.query_result"),
            "v,w,b\n" + value + ",it's,00ff\n");
  psql_scalar("DROP SCHEMA tw_cli_export CASCADE");
}

}  // namespace
