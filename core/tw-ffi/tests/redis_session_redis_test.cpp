// Redis sessions through the C interface against the Redis test server: opening with and without
// TLS, command lines and key scans through the execute call, the database switch, catalog calls.
// The tests work in databases 13 and 14, which no other test uses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog.hpp"
#include "ffi_test_support.hpp"
#include "test_env.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::error_json;
using testing::execute;
using testing::handle_of;
using testing::last_error_text;
using testing::read_state;
using testing::take;
using testing::viewport;
using Session = testing::ScopedSession;
using tw::testing::TestEnv;

// Runs Redis sessions against the test server through the same C calls as SQL sessions, with
// command lines in place of queries. The fixture opens a session, switches it to database 13 and
// empties that, so a test starts without keys; rows_of then runs a command and hands back its rows
// as plain texts. A reply from the server, even an error, becomes rows, while a failure of the
// driver becomes an error envelope. A successful select also moves the database that the session
// state and the catalog calls report.
std::uint16_t port(const char* key) {
  return static_cast<std::uint16_t>(std::stoi(TestEnv::get()[key]));
}

// The texts of the one-column rows of a command's result.
std::vector<std::string> rows_of(std::uint64_t session, const char* command) {
  // The envelope holds only a handle to the rows, so they are fetched with a second call.
  const json::Value envelope = execute(session, command);
  std::vector<std::string> rows;
  if (envelope.find("error") != nullptr) {
    // ADD_FAILURE is used since gtest's fatal checks work only in functions returning void. The
    // caller gets an empty list and the test is already marked as failed.
    ADD_FAILURE() << command << ": " << envelope.dump();
    return rows;
  }
  const json::Value page = testing::parse_json(viewport(handle_of(envelope), 0, 100000));
  for (const json::Value& row : page.find("rows")->as_array()) {
    std::string cells;
    for (const json::Value& cell : row.as_array()) cells += cell.find("text")->as_string();
    rows.push_back(cells);
  }
  // The page is a parsed copy of its own, so the result can be released before the rows are
  // returned.
  tw_cursor_free(handle_of(envelope));
  return rows;
}

using Rows = std::vector<std::string>;

class RedisSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("REDIS_HOST", "REDIS_PORT", "REDIS_PASSWORD");
    const auto& env = TestEnv::get();
    handle_ =
        tw_redis_open(env["REDIS_HOST"].c_str(), port("REDIS_PORT"), env["REDIS_PASSWORD"].c_str());
    ASSERT_NE(handle_, 0u) << last_error_text();
    use_database(13);
  }
  void TearDown() override { tw_session_close(handle_); }

  // The select comes first and is checked fatally: if it failed, the function returns before
  // FLUSHDB, which would otherwise empty whatever database the session is on.
  void use_database(int index) {
    const std::string select = "select " + std::to_string(index);
    ASSERT_EQ(rows_of(handle_, select.c_str()), Rows{"OK"});
    ASSERT_EQ(rows_of(handle_, "FLUSHDB"), Rows{"OK"});
  }

  std::uint64_t handle_ = 0;
};

TEST_F(RedisSessionTest, OpensOnDb0WithTheKeysTable) {
  const auto& env = TestEnv::get();
  // handle_ has already been moved to database 13 by SetUp, so the state after opening can be seen
  // only on a new session.
  Session fresh(
      tw_redis_open(env["REDIS_HOST"].c_str(), port("REDIS_PORT"), env["REDIS_PASSWORD"].c_str()));
  ASSERT_NE(*fresh, 0u);
  EXPECT_EQ(last_error_text(), "");
  read_state(*fresh, [](const SessionState& s) {
    EXPECT_EQ(s.database, "db0");
    EXPECT_EQ(s.current_schema, "db0");
    EXPECT_EQ(s.current_table, "keys");
    EXPECT_FALSE(s.read_only);
    EXPECT_EQ(s.dialect, sql::SqlDialect::Postgres);
  });
}

TEST_F(RedisSessionTest, CommandRepliesBecomeOneColumnOfText) {
  const std::string reply =
      take(tw_session_execute_query_json(handle_, "SET greeting \"hello world\"", 0));
  // The handle's number is not fixed, so it is read from the reply and put into the expected text,
  // and the rest can be compared exactly.
  const std::uint64_t h = handle_of(testing::parse_json(reply));
  EXPECT_EQ(reply, R"({"result_handle":)" + std::to_string(h) +
                       R"(,"columns":[{"name":"response","type_name":"text","col_type":"text",)"
                       R"("is_primary_key":false,"foreign_key_table":null}],"row_count":1,)"
                       R"("affected_rows":null,"execution_time_ms":0,"truncated":false})");
  EXPECT_EQ(viewport(h, 0, 5),
            R"({"row_start":0,"rows":[[{"null":false,"text":"OK"}]],"total_rows":1})");

  EXPECT_EQ(rows_of(handle_, "  GET greeting\n"), Rows{"hello world"});
  // A missing key is one row with the text (nil), unlike an empty list, which gives no rows at
  // all.
  EXPECT_EQ(rows_of(handle_, "GET missing"), Rows{"(nil)"});
  EXPECT_EQ(rows_of(handle_, "RPUSH list a 'b c' \"d\""), Rows{"3"});
  // An array reply gives one row per item, and "b c" stays whole because it was quoted when it was
  // pushed.
  EXPECT_EQ(rows_of(handle_, "LRANGE list 0 -1"), (Rows{"a", "b c", "d"}));
  EXPECT_EQ(rows_of(handle_, "LRANGE nothing 0 -1"), Rows{});
  EXPECT_EQ(rows_of(handle_, "HSET h f v"), Rows{"1"});
  EXPECT_EQ(rows_of(handle_, "HGETALL h"), (Rows{"f", "v"}));
  EXPECT_EQ(rows_of(handle_, "EXISTS greeting"), Rows{"1"});
}

TEST_F(RedisSessionTest, ErrorRepliesAreRowsNotFailures) {
  // Planted so that the check below can tell an untouched last error from one that was cleared or
  // overwritten.
  set_last_error("earlier");
  const Rows rows = rows_of(handle_, "NOSUCHCOMMAND a b");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].starts_with("ERR: ERR unknown command")) << rows[0];
  EXPECT_EQ(last_error_text(), "earlier");
  // Two blanks: not the scan words, so it goes to the server as a command.
  const Rows not_a_scan = rows_of(handle_, "SELECT  * FROM keys");
  ASSERT_EQ(not_a_scan.size(), 1u);
  EXPECT_TRUE(not_a_scan[0].starts_with("ERR: ")) << not_a_scan[0];
}

TEST_F(RedisSessionTest, ScanListsKeysUpToTheLimit) {
  std::string mset = "MSET";
  for (int i = 0; i < 600; ++i) mset += " key:" + std::to_string(i) + " v";
  // One MSET writes all 600 keys in a single command, enough to exceed the default limit of 500.
  ASSERT_EQ(rows_of(handle_, mset.c_str()), Rows{"OK"});

  struct Case {
    const char* text;
    std::uint64_t limit;
    std::uint64_t rows;
    bool truncated;
  };
  // A limit of 0 means 500, so 600 keys are cut to 500 and flagged as truncated. With 100000 all
  // 600 fit and the flag is false; with 10 the scan stops at 10. Blank text counts as a scan, and
  // whatever follows the scan words is ignored.
  for (const Case& c : {Case{"", 0, 500, true}, Case{"   ", 0, 500, true},
                        Case{"select * from anything at all", 100000, 600, false},
                        Case{"SELECT * FROM", 10, 10, true}}) {
    const json::Value envelope = execute(handle_, c.text, c.limit);
    ASSERT_EQ(envelope.find("error"), nullptr) << envelope.dump();
    EXPECT_EQ(envelope.find("row_count")->as_number().u64(), c.rows) << c.text;
    EXPECT_EQ(envelope.find("truncated")->as_bool(), c.truncated) << c.text;
    // The columns are checked once, for the empty text, as they do not depend on the limit.
    if (c.text[0] == '\0') {
      std::string names;
      for (const auto& column : envelope.find("columns")->as_array()) {
        names += column.find("name")->as_string() + ",";
      }
      EXPECT_EQ(names, "key,type,ttl,");
    }
    tw_cursor_free(handle_of(envelope));
  }
}

TEST_F(RedisSessionTest, SelectMovesTheSessionDatabaseOnlyOnSuccess) {
  // Both read anew at each call, so the session state and the catalog's answer can be compared
  // after each switch.
  auto database = [&] { return testing::database_of(handle_); };
  auto schemas = [&] { return take(tw_session_list_schemas_json(handle_)); };
  EXPECT_EQ(database(), "db13");
  EXPECT_EQ(schemas(), R"(["db13"])");

  ASSERT_EQ(rows_of(handle_, "select 14"), Rows{"OK"});
  EXPECT_EQ(database(), "db14");
  EXPECT_EQ(schemas(), R"(["db14"])");
  // The server refuses leading zeros (and a plus sign), so no switch either.
  const Rows leading_zero = rows_of(handle_, "SELECT 013");
  ASSERT_EQ(leading_zero.size(), 1u);
  EXPECT_TRUE(leading_zero[0].starts_with("ERR: ")) << leading_zero[0];
  EXPECT_EQ(database(), "db14");
  ASSERT_EQ(rows_of(handle_, "SELECT 13"), Rows{"OK"});
  EXPECT_EQ(database(), "db13");

  // The first three do not parse as a switch. "select 99" does, and only the server's refusal
  // keeps the session on db13.
  for (const char* refused : {"select -1", "select abc", "select 14 extra", "select 99"}) {
    const Rows rows = rows_of(handle_, refused);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].starts_with("ERR: ")) << refused << ": " << rows[0];
    EXPECT_EQ(database(), "db13") << refused;
  }
  read_state(handle_, [](const SessionState& s) {
    EXPECT_EQ(s.current_schema, "db13");
    EXPECT_EQ(s.current_table, "keys");
  });
}

TEST_F(RedisSessionTest, CatalogHasSixteenDatabasesAndTheSyntheticKeysTable) {
  std::string databases = "[";
  for (int i = 0; i < 16; ++i) {
    if (i > 0) databases += ",";
    // is_default marks db0, not the database in use, which is db13 here. Sizes are not known and
    // appear as null.
    databases += R"({"name":"db)" + std::to_string(i) + R"(","size_bytes":null,"is_default":)" +
                 (i == 0 ? "true" : "false") + "}";
  }
  EXPECT_EQ(take(tw_session_list_databases_json(handle_)), databases + "]");

  const std::string expected_schema =
      R"({"name":"db13","tables":[{"schema":"db13","name":"keys","estimated_rows":null,"columns":[)"
      R"({"name":"key","data_type":"string","nullable":false,"default_expr":null,"is_primary_key":true,"extra":null,"comment":null},)"
      R"({"name":"type","data_type":"string","nullable":false,"default_expr":null,"is_primary_key":false,"extra":null,"comment":null},)"
      R"({"name":"ttl","data_type":"int64","nullable":false,"default_expr":null,"is_primary_key":false,"extra":null,"comment":null}],)"
      R"("indexes":[],"foreign_keys":[],"stats":null}],"views":[],"functions":[]})";
  // The schema argument has no effect: the table is described under the session's own database.
  EXPECT_EQ(take(tw_session_introspect_schema_json(handle_, "ignored")), expected_schema);
  read_state(handle_, [](const SessionState& s) {
    // Introspecting also fills the type cache, with the names in upper case: string becomes STRING
    // and int64 becomes INT64.
    EXPECT_EQ(column_type_for(s, "", "keys", "key"), "STRING") << "a blank schema is the database";
    EXPECT_EQ(column_type_for(s, "db13", "keys", "type"), "STRING");
    EXPECT_EQ(column_type_for(s, "", "", "ttl"), "INT64") << "the current table";
  });
}

TEST_F(RedisSessionTest, DriverFailuresAreQueryFailedAndSwitchNothing) {
  TW_REQUIRE_TEST_ENV("REDIS_NOSCAN_USER", "REDIS_NOSCAN_PASSWORD");
  const auto& env = TestEnv::get();
  // A user without SCAN: listing keys fails in the driver.
  Session noscan(tw_redis_open_tls(env["REDIS_HOST"].c_str(), port("REDIS_PORT"),
                                   env["REDIS_NOSCAN_USER"].c_str(),
                                   env["REDIS_NOSCAN_PASSWORD"].c_str(), "disable", ""));
  ASSERT_NE(*noscan, 0u) << last_error_text();
  // The empty text lists keys, so it needs the SCAN permission this user lacks. Here the server's
  // NOPERM is a failure of the call, not a row as for a typed command.
  const std::string scan = take(tw_session_execute_query_json(*noscan, "", 0));
  const std::string scan_message = last_error_text();
  EXPECT_TRUE(scan_message.find("NOPERM") != std::string::npos) << scan_message;
  EXPECT_EQ(scan, error_json("query_failed", scan_message));

  // A command whose connection is gone fails as well, and a failed select moves nothing.
  ASSERT_EQ(rows_of(handle_, "QUIT"), Rows{"OK"});
  const std::string select = take(tw_session_execute_query_json(handle_, "select 5", 0));
  // The reply is already stored, so comparing it with the last error shows that both carry the
  // same message.
  EXPECT_EQ(select, error_json("query_failed", last_error_text()));
  EXPECT_NE(last_error_text(), "");
  // 5 is a valid index, so a session that moved before the reply arrived would now report db5.
  EXPECT_EQ(testing::database_of(handle_), "db13");
  EXPECT_EQ(take(tw_session_list_schemas_json(handle_)), R"(["db13"])");
}

TEST(RedisOpen, TlsWithTheTestCaAndAclUser) {
  TW_REQUIRE_TEST_ENV("REDIS_HOST", "REDIS_TLS_PORT", "REDIS_ACL_USER", "REDIS_ACL_PASSWORD",
                      "TLS_CA_FILE");
  const auto& env = TestEnv::get();
  // The mode word is given with blanks and capitals, and the CA file lets the test server's
  // certificate be verified.
  Session s(tw_redis_open_tls(env["REDIS_HOST"].c_str(), port("REDIS_TLS_PORT"),
                              env["REDIS_ACL_USER"].c_str(), env["REDIS_ACL_PASSWORD"].c_str(),
                              " Verify-Full ", env["TLS_CA_FILE"].c_str()));
  ASSERT_NE(*s, 0u) << last_error_text();
  // A full command round trip shows that the connection is usable after the TLS handshake and the
  // login.
  EXPECT_EQ(rows_of(*s, "PING"), Rows{"PONG"});
}

TEST(RedisOpen, FailuresLeaveTheReasonInTheLastError) {
  TW_REQUIRE_TEST_ENV("REDIS_HOST", "REDIS_PORT", "REDIS_TLS_PORT", "TLS_CA_FILE");
  const auto& env = TestEnv::get();
  // A wrong password fails the open itself and not the first command, and the server's WRONGPASS
  // reply is passed on in the last error.
  EXPECT_EQ(tw_redis_open(env["REDIS_HOST"].c_str(), port("REDIS_PORT"), "wrong password"), 0u);
  const std::string wrong = last_error_text();
  EXPECT_NE(wrong.find("WRONGPASS"), std::string::npos) << wrong;

  EXPECT_EQ(tw_redis_open_tls(env["REDIS_HOST"].c_str(), port("REDIS_TLS_PORT"), "", "", "strict",
                              env["TLS_CA_FILE"].c_str()),
            0u);
  // The same message as for PostgreSQL. The exact comparison also shows that the error from the
  // failed login before it has been replaced.
  EXPECT_EQ(last_error_text(), "unsupported tls_mode 'strict'");
}

}  // namespace
}  // namespace tw::ffi
