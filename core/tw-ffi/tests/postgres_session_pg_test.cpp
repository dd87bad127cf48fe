// PostgreSQL sessions through the C interface against the test servers: the TLS of both opens,
// scripts, close during a running statement, catalog calls and the current table, browse
// filters.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ffi_test_support.hpp"
#include "scoped_env.hpp"
#include "test_env.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::error_json;
using testing::execute;
using testing::execute_handle;
using testing::last_error_text;
using testing::read_state;
using testing::take;
using testing::viewport;
using Session = testing::ScopedSession;
using tw::testing::ScopedEnv;
using tw::testing::TestEnv;

// Drives live PostgreSQL sessions through the C calls and compares their JSON replies, the last
// error text and the session state behind the handle. One fixture opens an admin session for each
// test and closes it afterwards; the TLS fixture only checks the settings, since its tests open
// sessions with their own modes and certificates. Several tests use a second session to prepare
// tables, to look at the data independently or to cut the first one's connection. Introspecting,
// browsing, staging and committing share the session's current schema and table, so the order of
// those calls is part of what is tested. Schemas created here live on the server and are dropped
// before use as well as after.
std::uint16_t port(const char* key) {
  return static_cast<std::uint16_t>(std::stoi(TestEnv::get()[key]));
}

class PostgresSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_ADMIN_USER", "PG_ADMIN_PASSWORD",
                        "PG_DATABASE");
    handle_ = testing::open_postgres_admin();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use handle_
    // without checking it. TearDown still runs.
    ASSERT_NE(handle_, 0u) << last_error_text();
  }
  void TearDown() override { tw_session_close(handle_); }

  std::uint64_t handle_ = 0;
};

TEST_F(PostgresSessionTest, OpensOnPublicOfTheGivenDatabase) {
  // Read before any other call, so an empty text shows that a successful open leaves no error
  // behind.
  EXPECT_EQ(last_error_text(), "");
  read_state(handle_, [](const SessionState& s) {
    EXPECT_EQ(s.database, TestEnv::get()["PG_DATABASE"]);
    EXPECT_EQ(s.current_schema, "public");
    EXPECT_EQ(s.current_table, "");
    EXPECT_FALSE(s.read_only);
    EXPECT_EQ(s.dialect, sql::SqlDialect::Postgres);
  });
}

TEST_F(PostgresSessionTest, ScriptsRunStatementByStatementWithoutATransaction) {
  execute(handle_, "CREATE TEMP TABLE t(x int, label text)");
  // The reply sums the script: two rows from the first INSERT and one from the second give 3.
  // INSERT returns no columns, hence the empty list.
  const json::Value two = execute(handle_,
                                  "INSERT INTO t VALUES (1, 'a'), (2, NULL); "
                                  "INSERT INTO t VALUES (3, 'c')");
  EXPECT_EQ(two.find("affected_rows")->dump(), "3");
  EXPECT_EQ(two.find("columns")->dump(), "[]");

  // The second of three statements fails. The first has already taken effect and the third must
  // not run, which the row count at the end of the test proves.
  const std::string failed = take(tw_session_execute_query_json(
      handle_,
      "INSERT INTO t VALUES (4, 'd'); SELECT * FROM no_such_table; INSERT INTO t VALUES (5)", 0));
  // Saved at once, before later calls on the session can change the last error. The JSON reply
  // must carry the same message.
  const std::string message = last_error_text();
  EXPECT_NE(message.find("no_such_table"), std::string::npos) << message;
  EXPECT_EQ(failed, error_json("query_failed", message));

  // Rows 2 and 4 both match, but the limit of 1 keeps only x = 2; total_rows counts the rows kept,
  // so it is 1 and not 2. The NULL label comes back flagged as null with the text NULL.
  const std::uint64_t h =
      execute_handle(handle_, "SELECT x, label FROM t WHERE x IN (2, 4) ORDER BY x", 1);
  EXPECT_EQ(viewport(h, 0, 10),
            R"({"row_start":0,"rows":[[{"null":false,"text":"2"},{"null":true,"text":"NULL"}]],)"
            R"("total_rows":1})");
  // Three rows from the first script and x = 4 from the failed one make 4. A rollback would leave
  // 3, and running the last INSERT would give 5.
  const json::Value all = execute(handle_, "SELECT x FROM t ORDER BY x");
  EXPECT_EQ(all.find("row_count")->dump(), "4") << "the row before the failure stays";
}

TEST_F(PostgresSessionTest, CloseWhileAStatementRunsDropsItsResult) {
  // A session of its own, because the test closes it while handle_ is still to be closed by
  // TearDown.
  const std::uint64_t s = testing::open_postgres_admin();
  ASSERT_NE(s, 0u);
  std::string reply;
  // The call blocks until the statement ends, so it runs on another thread while this one closes
  // the session.
  std::thread query(
      [&] { reply = take(tw_session_execute_query_json(s, "SELECT pg_sleep(1.5)", 0)); });
  // Without this wait the close could come first, and the query would then meet an unknown handle
  // instead of being interrupted in its work.
  testing::wait_until_busy(s);
  tw_session_close(s);
  // The thread writes reply, so it must have ended before reply is read; the join also has to come
  // before the std::thread is destroyed.
  query.join();
  EXPECT_EQ(reply, error_json("internal", "session closed while query was running"));
  EXPECT_EQ(take(tw_session_list_schemas_json(s)),
            error_json("not_found", "invalid session handle"));
}

// A browse filter typed by hand on a PostgreSQL session cannot call the built-ins that write:
// the sequence would move, large objects appear, the session's search path change.
TEST_F(PostgresSessionTest, BrowseRefusesFiltersThatCallBuiltinsThatWrite) {
  // The last entry hides its write inside an ordinary comparison, so looking at the start of the
  // filter is not enough to refuse it.
  const char* refused[] = {
      "setval('s', 1000) > 0",
      "lo_from_bytea(0, 'x') > 0",
      "set_config('search_path', 'pg_temp', false) IS NOT NULL",
      "id = nextval('s')",
  };
  for (const char* where : refused) {
    EXPECT_EQ(take(tw_session_build_browse_sql_json(handle_, "", "t", "", where, "", 0, 0, 0)),
              error_json("invalid_argument", "raw WHERE filter must be strictly read-only"))
        << where;
  }
  // currval only reads the sequence, so this filter passes. It is set in parentheses on a line of
  // its own: the newline ends a trailing -- comment before it could swallow the closing
  // parenthesis. An empty schema leaves the table unqualified, and zeros for the numbers give
  // LIMIT 500 OFFSET 0.
  EXPECT_EQ(take(tw_session_build_browse_sql_json(handle_, "", "t", "", "id = currval('s')", "", 0,
                                                  0, 0)),
            R"({"sql":"SELECT * FROM \"t\" WHERE (\nid = currval('s')\n) LIMIT 500 OFFSET 0"})");
}

TEST_F(PostgresSessionTest, CatalogCalls) {
  const std::string databases = take(tw_session_list_databases_json(handle_));
  // Searches for a fragment instead of comparing the whole reply, as the server's other databases
  // and their sizes vary.
  EXPECT_NE(databases.find(R"("name":")" + TestEnv::get()["PG_DATABASE"] + R"(","size_bytes":)"),
            std::string::npos)
      << databases;
  EXPECT_NE(databases.find(R"("is_default":true)"), std::string::npos) << databases;

  execute(handle_,
          "DROP SCHEMA IF EXISTS ffi_catalog CASCADE; CREATE SCHEMA ffi_catalog; "
          "CREATE TABLE ffi_catalog.items(id bigint PRIMARY KEY, label varchar(20))");
  const std::string schemas = take(tw_session_list_schemas_json(handle_));
  // public leads the list although ffi_catalog sorts before it by name.
  EXPECT_TRUE(schemas.starts_with(R"(["public",)")) << schemas;
  EXPECT_NE(schemas.find(R"("ffi_catalog")"), std::string::npos) << schemas;

  // An empty name is answered with public, the schema this session opened on.
  EXPECT_TRUE(
      take(tw_session_introspect_schema_json(handle_, "")).starts_with(R"({"name":"public",)"));
  // The state is changed directly to stand for a table being browsed. With a current table set,
  // introspecting another schema must fill the type cache without moving current_schema.
  read_state(handle_, [](SessionState& s) { s.current_table = "browsed"; });
  const std::string described = take(tw_session_introspect_schema_json(handle_, "ffi_catalog"));
  EXPECT_TRUE(described.starts_with(R"({"name":"ffi_catalog","tables":[{"schema":"ffi_catalog",)"
                                    R"("name":"items")"))
      << described;
  read_state(handle_, [](SessionState& s) {
    EXPECT_EQ(s.current_schema, "public") << "another schema leaves the current table current";
    EXPECT_EQ(s.current_table, "browsed");
    // Types are cached under the pair of schema and table, then by column. The names are upper
    // case and without length: varchar(20) is VARCHAR and bigint is INT8.
    EXPECT_EQ(s.column_types.at({"ffi_catalog", "items"}).at("label"), "VARCHAR");
    EXPECT_EQ(s.column_types.at({"ffi_catalog", "items"}).at("id"), "INT8");
    // Cleared so that the next introspection runs without a current table and may move the schema.
    s.current_table.clear();
  });
  take(tw_session_introspect_schema_json(handle_, "ffi_catalog"));
  read_state(handle_, [](const SessionState& s) {
    EXPECT_EQ(s.current_schema, "ffi_catalog") << "without a current table the schema moves";
  });
  // The name reaches the server untrimmed: a schema of that name does not exist.
  EXPECT_EQ(take(tw_session_introspect_schema_json(handle_, " ffi_catalog")),
            R"({"name":" ffi_catalog","tables":[],"views":[],"functions":[]})");
  // The state goes by the trimmed name although the query does not. The empty answer for "
  // ffi_catalog" therefore replaces the cached types of ffi_catalog with nothing, and
  // current_schema stays without the leading blank.
  read_state(handle_, [](const SessionState& s) {
    EXPECT_EQ(s.current_schema, "ffi_catalog");
    for (const auto& [key, types] : s.column_types) {
      EXPECT_NE(key.first, "ffi_catalog") << "the schema's cache is replaced as a whole";
    }
  });
  execute(handle_, "DROP SCHEMA ffi_catalog CASCADE");
}

// The grid shows shop.customers (browsed); the sidebar introspects "Lager", which has a table
// with a row 41 too. The grid's edit of row 41 is the customer's: the commit of customers writes
// it, and when the user goes on to browse and edit "Kunden", its commit writes only that edit.
TEST_F(PostgresSessionTest, AnEditStaysOnTheTableTheGridShowsWhileAnotherSchemaIsIntrospected) {
  // Setup and the checks of the tables go through a second session, so they neither disturb the
  // state of handle_ nor depend on it.
  Session other(testing::open_postgres_admin());
  ASSERT_NE(*other, 0u) << last_error_text();
  execute(*other,
          "DROP SCHEMA IF EXISTS ffi_shop, \"ffi_Lager\" CASCADE; "
          "CREATE SCHEMA ffi_shop; CREATE SCHEMA \"ffi_Lager\"; "
          "CREATE TABLE ffi_shop.customers(id int PRIMARY KEY, name text); "
          "INSERT INTO ffi_shop.customers VALUES (41, 'Ada'), (42, 'Bo'); "
          "CREATE TABLE \"ffi_Lager\".\"Kunden\"(id int PRIMARY KEY, name text); "
          "INSERT INTO \"ffi_Lager\".\"Kunden\" VALUES (7, 'Lager 7'), (41, 'Lager 41')");
  const char* customers = "SELECT id, name FROM ffi_shop.customers ORDER BY id";
  const char* kunden = "SELECT id, name FROM \"ffi_Lager\".\"Kunden\" ORDER BY id";
  take(tw_session_introspect_schema_json(handle_, "ffi_shop"));
  // Building the browse SQL is what makes customers the table shown; the SQL itself is not needed
  // here.
  take(tw_session_build_browse_sql_json(handle_, "ffi_shop", "customers", "", "", "id", 0, 0, 0));
  // Comes between the browse and the edit on purpose: if it moved the current table or schema, the
  // edit staged next would belong to the wrong place.
  take(tw_session_introspect_schema_json(handle_, "ffi_Lager"));
  // The call names the key, the column, the old and the new value but no table, so the edit must
  // take its table from the session.
  take(tw_session_stage_edit_json(handle_, "id", "41", "name", "Ada", "Meant for customers"));
  const json::Value on_customers =
      testing::parse_json(take(tw_session_commit_staged_json(handle_, "ffi_shop", "customers")));
  // An error reply has no affected_rows, so this stops the test with the reply's text before the
  // fields below are read through a null pointer.
  ASSERT_NE(on_customers.find("affected_rows"), nullptr) << on_customers.dump();
  EXPECT_EQ(on_customers.find("committed_statements")->dump(), "1");

  take(tw_session_build_browse_sql_json(handle_, "ffi_Lager", "Kunden", "", "", "id", 0, 0, 0));
  take(tw_session_stage_edit_json(handle_, "id", "7", "name", "Lager 7", "Lager seven"));
  const json::Value on_kunden =
      testing::parse_json(take(tw_session_commit_staged_json(handle_, "ffi_Lager", "Kunden")));
  ASSERT_NE(on_kunden.find("affected_rows"), nullptr) << on_kunden.dump();
  // One statement, not two: the edit of customers was used up by its own commit and is not written
  // again with this one.
  EXPECT_EQ(on_kunden.find("committed_statements")->dump(), "1");
  EXPECT_EQ(testing::table_text(*other, customers), "41|Meant for customers;42|Bo");
  // Row 41 of Kunden keeps 'Lager 41', which shows that the edit of id 41 did not reach the table
  // with the same key.
  EXPECT_EQ(testing::table_text(*other, kunden), "7|Lager seven;41|Lager 41");

  // Each commit reply carries what is needed to undo it. Running them, latest first, brings both
  // tables back to the rows inserted above.
  testing::run_rewinds(handle_, on_kunden);
  testing::run_rewinds(handle_, on_customers);
  EXPECT_EQ(testing::table_text(*other, customers), "41|Ada;42|Bo");
  EXPECT_EQ(testing::table_text(*other, kunden), "7|Lager 7;41|Lager 41");
  execute(*other, "DROP SCHEMA ffi_shop, \"ffi_Lager\" CASCADE");
}

TEST_F(PostgresSessionTest, DriverFailuresKeepTheirCodesAndLeaveTheSessionAsItWas) {
  Session other(testing::open_postgres_admin());
  ASSERT_NE(*other, 0u) << last_error_text();
  execute(*other,
          "DROP SCHEMA IF EXISTS ffi_lost CASCADE; CREATE SCHEMA ffi_lost; "
          "CREATE TABLE ffi_lost.items(id int PRIMARY KEY)");
  ASSERT_TRUE(
      take(tw_session_introspect_schema_json(handle_, "ffi_lost")).starts_with("{\"name\""));
  // Gives the session a position that differs from a fresh one, so the checks at the end can tell
  // whether a failed call changed it.
  read_state(handle_, [](SessionState& s) { s.current_table = "items"; });

  // The process number must be fetched on handle_ itself, since pg_backend_pid() reports the
  // backend of the session that asks.
  const std::uint64_t pid_result = execute_handle(handle_, "SELECT pg_backend_pid()");
  const std::string pid_text = testing::parse_json(viewport(pid_result, 0, 1))
                                   .find("rows")
                                   ->as_array()[0]
                                   .as_array()[0]
                                   .find("text")
                                   ->as_string();
  // Ends the server process behind handle_ from the other session. The handle stays valid, so the
  // calls below fail in the driver and not as not_found.
  execute(*other, ("SELECT pg_terminate_backend(" + pid_text + ")").c_str());

  struct Case {
    const char* call;
    std::string reply;
    const char* code;
  };
  // A braced list is evaluated in order, so the calls run here one after another: the
  // introspection is the first to meet the dead connection and the others follow on the same
  // session. The same cause gives introspect_failed for introspection and query_failed for the
  // rest.
  const Case cases[] = {
      {"introspect", take(tw_session_introspect_schema_json(handle_, "public")),
       "introspect_failed"},
      {"databases", take(tw_session_list_databases_json(handle_)), "query_failed"},
      {"schemas", take(tw_session_list_schemas_json(handle_)), "query_failed"},
      {"execute", take(tw_session_execute_query_json(handle_, "SELECT 1", 0)), "query_failed"},
  };
  for (const Case& c : cases) {
    const json::Value reply = testing::parse_json(c.reply);
    ASSERT_NE(reply.find("error"), nullptr) << c.call << ": " << c.reply;
    // Taken from the reply and not from the last error, which by now holds only the latest of the
    // four failures. The wording comes from the driver, so the test asks just that it is not
    // empty, then rebuilds the whole reply around it.
    const std::string message = reply.find("error")->find("message")->as_string();
    EXPECT_FALSE(message.empty()) << c.call;
    EXPECT_EQ(c.reply, error_json(c.code, message)) << c.call;
  }
  read_state(handle_, [](const SessionState& s) {
    EXPECT_EQ(s.current_schema, "ffi_lost") << "a failed introspection moves nothing";
    EXPECT_EQ(s.current_table, "items");
    // The types cached while the connection was alive outlast the failure; int is recorded as
    // INT4.
    EXPECT_EQ(s.column_types.at({"ffi_lost", "items"}).at("id"), "INT4");
  });
  execute(*other, "DROP SCHEMA ffi_lost CASCADE");
}

// Opens no session itself, because the mode, the certificate file and the environment differ
// between its tests.
class PostgresTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_TLS_PORT", "PG_PLAIN_PORT", "PG_ADMIN_USER",
                        "PG_ADMIN_PASSWORD", "PG_DATABASE", "TLS_CA_FILE", "TLS_UNTRUSTED_CA_FILE");
  }
  const TestEnv& env_ = TestEnv::get();
};

TEST_F(PostgresTlsTest, VerifyFullWithTheTestCaAndAPasswordOfUrlCharacters) {
  // The blanks and capitals in the mode word are deliberate: the C call must accept the same
  // spellings as parse_tls_mode.
  Session admin(tw_postgres_open_tls(env_["PG_HOST"].c_str(), port("PG_TLS_PORT"),
                                     env_["PG_ADMIN_USER"].c_str(),
                                     env_["PG_ADMIN_PASSWORD"].c_str(), env_["PG_DATABASE"].c_str(),
                                     " Verify-Full ", env_["TLS_CA_FILE"].c_str()));
  ASSERT_NE(*admin, 0u) << last_error_text();
  // The characters : @ % / and ? have a meaning in a connection URL. A password put into one
  // without escaping would be cut or decoded, and the login below would fail.
  ASSERT_EQ(execute(*admin,
                    "DROP ROLE IF EXISTS tw_ffi_symbols; "
                    "CREATE ROLE tw_ffi_symbols LOGIN PASSWORD 'p:a@s%s/w?rd'")
                .find("error"),
            nullptr);

  Session user(tw_postgres_open_tls(env_["PG_HOST"].c_str(), port("PG_TLS_PORT"), "tw_ffi_symbols",
                                    "p:a@s%s/w?rd", env_["PG_DATABASE"].c_str(), "verify-full",
                                    env_["TLS_CA_FILE"].c_str()));
  ASSERT_NE(*user, 0u) << last_error_text();
  // pg_stat_ssl holds a row per backend, so filtering by the own process number makes the server
  // itself confirm that this connection is encrypted and belongs to the new role.
  EXPECT_EQ(viewport(execute_handle(*user,
                                    "SELECT current_user, ssl FROM pg_stat_ssl "
                                    "WHERE pid = pg_backend_pid()"),
                     0, 1),
            R"({"row_start":0,"rows":[[{"null":false,"text":"tw_ffi_symbols"},)"
            R"({"null":false,"text":"true"}]],"total_rows":1})");

  // The same call with only the password changed, which shows that the login above succeeded
  // because of the password and not regardless of it.
  EXPECT_EQ(
      tw_postgres_open_tls(env_["PG_HOST"].c_str(), port("PG_TLS_PORT"), "tw_ffi_symbols", "wrong",
                           env_["PG_DATABASE"].c_str(), "verify-full", env_["TLS_CA_FILE"].c_str()),
      0u);
  EXPECT_NE(last_error_text(), "");
}

TEST_F(PostgresTlsTest, TlsModeWordsAndCaPath) {
  EXPECT_EQ(
      tw_postgres_open_tls(env_["PG_HOST"].c_str(), port("PG_TLS_PORT"),
                           env_["PG_ADMIN_USER"].c_str(), env_["PG_ADMIN_PASSWORD"].c_str(),
                           env_["PG_DATABASE"].c_str(), "strict", env_["TLS_CA_FILE"].c_str()),
      0u);
  // The word is refused with the parser's own message, even though host, account and CA file are
  // usable.
  EXPECT_EQ(last_error_text(), "unsupported tls_mode 'strict'");

  // A blank CA path means no CA file: the platform's roots, which here do not hold the test CA.
  ScopedEnv file("SSL_CERT_FILE", env_["TLS_UNTRUSTED_CA_FILE"]);
  // Goes with the file setting: a certificate directory could otherwise add roots that do hold the
  // test CA, and the open would succeed.
  ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
  EXPECT_EQ(tw_postgres_open_tls(env_["PG_HOST"].c_str(), port("PG_TLS_PORT"),
                                 env_["PG_ADMIN_USER"].c_str(), env_["PG_ADMIN_PASSWORD"].c_str(),
                                 env_["PG_DATABASE"].c_str(), "verify_full", "   "),
            0u);
  EXPECT_NE(last_error_text(), "");
}

// The plain open uses prefer: the certificate is verified whenever the server offers TLS, and
// plain text is used only when the server has none.
TEST_F(PostgresTlsTest, PlainOpenVerifiesTlsWhenOfferedAndFallsBackOnlyWithoutTls) {
  // Host, account and database stay the same, so the port alone decides whether the server offers
  // TLS.
  auto open = [&](const char* port_key) {
    return tw_postgres_open(env_["PG_HOST"].c_str(), port(port_key), env_["PG_ADMIN_USER"].c_str(),
                            env_["PG_ADMIN_PASSWORD"].c_str(), env_["PG_DATABASE"].c_str());
  };
  ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
  {
    // Set inside a block so that it ends before the next block sets the same variable to the right
    // CA.
    ScopedEnv file("SSL_CERT_FILE", env_["TLS_UNTRUSTED_CA_FILE"]);
    EXPECT_EQ(open("PG_TLS_PORT"), 0u) << "an unverifiable server is refused, not downgraded";
    EXPECT_NE(last_error_text(), "");
  }
  {
    ScopedEnv file("SSL_CERT_FILE", env_["TLS_CA_FILE"]);
    Session verified(open("PG_TLS_PORT"));
    ASSERT_NE(*verified, 0u) << last_error_text();
    // A nonzero handle alone could also mean plain text, so the server is asked whether this
    // connection uses TLS.
    EXPECT_EQ(viewport(execute_handle(*verified,
                                      "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
                       0, 1),
              R"({"row_start":0,"rows":[[{"null":false,"text":"true"}]],"total_rows":1})");
  }
  // Same call and account on the port without TLS: here prefer goes on in plain text and the open
  // succeeds.
  Session plain(open("PG_PLAIN_PORT"));
  ASSERT_NE(*plain, 0u) << last_error_text();
}

}  // namespace
}  // namespace tw::ffi
