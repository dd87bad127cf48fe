// PostgreSQL sessions whose settings would change how the server reads the string literals the
// library writes: with standard_conforming_strings off, or with a client_encoding other than
// UTF8, browse SQL that carries literals and staged changes are refused before any SQL is built,
// and work again once the host sets them back. What the library writes reads the same under
// either standard_conforming_strings, also after a reload of the server's configuration that the
// session has not heard of yet.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "ffi_test_support.hpp"
#include "test_env.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::error_json;
using testing::execute;
using testing::handle_of;
using testing::last_error_text;
using testing::open_postgres_admin;
using testing::parse_json;
using testing::read_state;
using testing::table_text;
using testing::take;
using testing::viewport;
using tw::testing::TestEnv;

constexpr std::string_view kBrowseNonConforming =
    "cannot write browse SQL: the server's standard_conforming_strings is off, so string "
    "literals would not be read as written";
constexpr std::string_view kBrowseNotUtf8 =
    "cannot write browse SQL: the connection's client_encoding is not UTF8, so string literals "
    "would not be read as written";
constexpr std::string_view kStagedNotUtf8 =
    "cannot write staged changes as SQL: the connection's client_encoding is not UTF8, so string "
    "literals would not be read as written";

// One filter rule as the browse call reads it.
std::string rule(std::string_view column, std::string_view op, std::string_view value,
                 bool join_or = false) {
  std::string out = R"({"column":)";
  json::append_quoted(out, column);
  out += R"(,"op":)";
  json::append_quoted(out, op);
  out += R"(,"value":)";
  json::append_quoted(out, value);
  out += join_or ? R"(,"join_or":true})" : R"(,"join_or":false})";
  return out;
}

std::string rules(std::initializer_list<std::string> list) {
  std::string out = "[";
  for (const auto& r : list) out += (out.size() > 1 ? "," : "") + r;
  return out + "]";
}

// The first column of every row a statement gives, each followed by ";"; or the error reply.
std::string first_column(std::uint64_t s, const std::string& sql) {
  const json::Value reply = execute(s, sql.c_str());
  if (reply.find("error") != nullptr) return reply.dump();
  const json::Value page = parse_json(viewport(handle_of(reply), 0, 100));
  std::string out;
  for (const auto& row : page.find("rows")->as_array()) {
    out += row.as_array()[0].find("text")->as_string() + ";";
  }
  return out;
}

class LiteralSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_ADMIN_USER", "PG_ADMIN_PASSWORD",
                        "PG_DATABASE");
    s_ = open_postgres_admin();
    ASSERT_NE(s_, 0u) << last_error_text();
    // Temporary: every test has its own tables, gone with the session.
    run("CREATE TEMP TABLE people(id integer PRIMARY KEY, name text); "
        "INSERT INTO people VALUES (1, 'ann'), (2, 'bob'); "
        "CREATE TEMP TABLE secret(id integer, name text); INSERT INTO secret VALUES (9, 'key')");
  }
  void TearDown() override { tw_session_close(s_); }

  void run(const char* sql) {
    const json::Value reply = execute(s_, sql);
    ASSERT_EQ(reply.find("error"), nullptr) << sql << ": " << reply.dump();
  }

  std::string browse(const std::string& filters, const std::string& raw_where,
                     const char* table = "people") {
    return take(tw_session_build_browse_sql_json(s_, "", table, filters.c_str(), raw_where.c_str(),
                                                 "id", 0, 0, 0));
  }

  // The ids a browse reply's SQL finds on the session.
  std::string ids(const std::string& reply) {
    const json::Value v = parse_json(reply);
    const json::Value* sql = v.find("sql");
    EXPECT_NE(sql, nullptr) << reply;
    return sql ? first_column(s_, sql->as_string()) : "refused";
  }

  std::uint64_t s_ = 0;
};

TEST_F(LiteralSafetyTest, BrowseWithLiteralsIsRefusedWhileStandardConformingStringsIsOff) {
  run("SET standard_conforming_strings = off");
  const std::string or_true = R"(\' OR 1=1 --)";
  const std::string union_secret = R"(\' UNION SELECT * FROM secret --)";
  struct Case {
    std::string filters;
    std::string raw_where;
  };
  const Case refused[] = {
      {rules({rule("name", "eq", or_true)}), ""},
      {rules({rule("name", "eq", union_secret)}), ""},
      {"", R"(name = '\' = ') UNION SELECT * FROM secret WHERE (1=1 --')"},
      // Every operand is written as a string literal, a number too.
      {rules({rule("id", "gt", "1")}), ""},
      {rules({rule("name", "contains", "a")}), ""},
      {rules({rule("name", "is_null", ""), rule("name", "not_eq", "ann", true)}), ""},
      // A raw WHERE text is refused whatever it holds, and it replaces the filters.
      {"", "id > 1"},
      {rules({rule("name", "is_null", "")}), "id > 1"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.filters + " | " + c.raw_where);
    EXPECT_EQ(browse(c.filters, c.raw_where), error_json("invalid_argument", kBrowseNonConforming));
  }

  // Nothing quoted but names: the page is built and runs as usual.
  const std::pair<Case, const char*> built[] = {
      {{"", ""}, "1;2;"},
      {{"[]", "  "}, "1;2;"},
      {{rules({rule("name", "is_null", "ignored")}), ""}, ""},
      {{rules({rule("name", "is_not_null", R"(\')")}), " \n "}, "1;2;"},
  };
  for (const auto& [c, expected] : built) {
    SCOPED_TRACE(c.filters + " | " + c.raw_where);
    EXPECT_EQ(ids(browse(c.filters, c.raw_where)), expected);
  }

  // Turned on again, the same values are compared as the texts they are.
  run("SET standard_conforming_strings = on");
  EXPECT_EQ(ids(browse(rules({rule("name", "eq", or_true)}), "")), "");
  EXPECT_EQ(ids(browse(rules({rule("name", "eq", union_secret)}), "")), "");
}

TEST_F(LiteralSafetyTest, BrowseRefusalComesAfterTheTableAndFilterChecksAndKeepsTheTableCurrent) {
  run("SET standard_conforming_strings = off");
  auto current = [&] {
    return read_state(
        s_, [](const SessionState& st) { return st.current_schema + "|" + st.current_table; });
  };
  EXPECT_EQ(browse(rules({rule("name", "eq", "x")}), "", " "),
            error_json("invalid_argument", "table name cannot be empty"));
  EXPECT_EQ(current(), "public|");

  const json::Value unreadable = parse_json(browse("{}", "id > 1", "secret"));
  ASSERT_NE(unreadable.find("error"), nullptr) << unreadable.dump();
  EXPECT_TRUE(
      unreadable.find("error")->find("message")->as_string().starts_with("invalid filters JSON: "))
      << unreadable.dump();

  EXPECT_EQ(browse(rules({rule("name", "eq", "x")}), ""),
            error_json("invalid_argument", kBrowseNonConforming));
  EXPECT_EQ(current(), "public|people");

  // Both settings wrong: the standard_conforming_strings refusal is the one reported.
  run("SET client_encoding = 'SJIS'");
  EXPECT_EQ(browse("", "id > 1"), error_json("invalid_argument", kBrowseNonConforming));
}

// In SJIS a byte that ends a UTF-8 character can start a two-byte character that takes in the
// backslash after it, so the quote it escaped ends the literal: the raw WHERE below passes the
// raw WHERE check as one comparison but would find every row there.
TEST_F(LiteralSafetyTest, BrowseWithLiteralsIsRefusedWhereTheClientEncodingCanHideABackslash) {
  const std::string swallowed = "name = E'\xC3\x81\\' OR 1=1 --'";
  for (const char* encoding : {"SJIS", "SHIFT_JIS_2004", "BIG5", "GBK", "GB18030", "UHC"}) {
    SCOPED_TRACE(encoding);
    run((std::string("SET client_encoding = '") + encoding + "'").c_str());
    EXPECT_EQ(browse("", swallowed), error_json("invalid_argument", kBrowseNotUtf8));
    EXPECT_EQ(browse(rules({rule("name", "eq", "ann")}), ""),
              error_json("invalid_argument", kBrowseNotUtf8));
    EXPECT_EQ(ids(browse("", "")), "1;2;");
  }
  // A single-byte encoding reads every quote and backslash as written: the text is built, and
  // the comparison stays one comparison.
  run("SET client_encoding = 'LATIN1'");
  EXPECT_EQ(ids(browse("", swallowed)), "");
  EXPECT_EQ(ids(browse(rules({rule("name", "eq", "ann")}), "")), "1;");
}

TEST_F(LiteralSafetyTest, StagedChangesAreRefusedWhileTheClientEncodingIsNotUtf8) {
  auto snapshot = [&] { return take(tw_session_staged_snapshot_table_json(s_, "", "people")); };
  take(tw_session_stage_edit_pk_json(s_, "", "people", R"([["id","1"]])", "name", "ann", 0,
                                     "caf\xC3\xA9", 0));
  take(
      tw_session_stage_insert_table_json(s_, "", "people", "r", R"({"id":"3","name":"th\u00e9"})"));
  const std::string staged = snapshot();
  ASSERT_NE(staged.find(R"("pending_count":2)"), std::string::npos) << staged;

  for (const char* encoding : {"LATIN1", "WIN1252", "SQL_ASCII", "SJIS"}) {
    SCOPED_TRACE(encoding);
    run((std::string("SET client_encoding = '") + encoding + "'").c_str());
    const std::string refusal = error_json("invalid_argument", kStagedNotUtf8);
    EXPECT_EQ(take(tw_session_preview_sql_json(s_, "", "people", "off")), refusal);
    EXPECT_EQ(take(tw_session_commit_staged_json(s_, "", "people")), refusal);
    EXPECT_EQ(take(tw_session_commit_staged_checked_json(s_, "", "people", "off", 1, 1)), refusal);
    EXPECT_EQ(snapshot(), staged);
  }

  // UNICODE is the server's other name of UTF8, kept as the host spelled it.
  run("SET client_encoding = 'UNICODE'");
  const json::Value plan = parse_json(take(tw_session_preview_sql_json(s_, "", "people", "off")));
  ASSERT_NE(plan.find("statements"), nullptr) << plan.dump();
  EXPECT_EQ(plan.find("statements")->as_array().size(), 2u);

  run("SET client_encoding = 'UTF8'");
  EXPECT_EQ(first_column(s_, "SELECT id || ':' || name FROM people ORDER BY id"), "1:ann;2:bob;")
      << "nothing was written";
  const std::string reply = take(tw_session_commit_staged_json(s_, "", "people"));
  EXPECT_TRUE(reply.starts_with(R"({"affected_rows":2,"committed_statements":2,)")) << reply;
  EXPECT_EQ(first_column(s_, "SELECT name FROM people ORDER BY id"), "caf\xC3\xA9;bob;th\xC3\xA9;");
  EXPECT_EQ(first_column(s_, "SELECT octet_length(name) FROM people ORDER BY id"), "5;3;4;");
}

// The SQL the library writes for PostgreSQL (commit statements, their rollback texts, browse
// filters) is read alike by a connection whose standard_conforming_strings is off and by one
// where it is on: the same rows change and come back, the same rows are found, and no text in a
// literal turns into a call.
TEST_F(LiteralSafetyTest, WrittenSqlReadsTheSameWithStandardConformingStringsOffAndOn) {
  const std::uint64_t other = open_postgres_admin();
  ASSERT_NE(other, 0u) << last_error_text();
  struct Cleanup {
    std::uint64_t session;
    ~Cleanup() {
      execute(session, "DROP SCHEMA IF EXISTS tw_literal_either CASCADE");
      tw_session_close(session);
    }
  } cleanup{other};
  ASSERT_EQ(execute(other,
                    "DROP SCHEMA IF EXISTS tw_literal_either CASCADE; "
                    "CREATE SCHEMA tw_literal_either; "
                    "CREATE TABLE tw_literal_either.t(id integer PRIMARY KEY, a text, b text); "
                    "INSERT INTO tw_literal_either.t VALUES (1, E'x\\\\', 'p'), (2, 'k', 'q'); "
                    "CREATE TABLE tw_literal_either.secret(s text); "
                    "INSERT INTO tw_literal_either.secret VALUES ('k1'), ('k2'); "
                    "CREATE SEQUENCE tw_literal_either.sq")
                .find("error"),
            nullptr);

  const std::string smuggled =
      "', (SELECT string_agg(s, chr(44)) FROM tw_literal_either.secret)) --";
  std::string insert = R"({"id":"3","a":"\\","b":)";
  json::append_quoted(insert, smuggled);
  insert += "}";
  take(tw_session_stage_edit_pk_json(s_, "tw_literal_either", "t", R"([["id","1"]])", "a", "x\\", 0,
                                     "\\' OR 1=1 --", 0));
  take(tw_session_stage_insert_table_json(s_, "tw_literal_either", "t", "r", insert.c_str()));
  take(tw_session_stage_delete_pk_json(s_, "tw_literal_either", "t", R"([["id","2"]])",
                                       R"({"id":"2","a":"k","b":"q"})"));
  const json::Value plan =
      parse_json(take(tw_session_preview_sql_json(s_, "tw_literal_either", "t", "off")));
  ASSERT_NE(plan.find("statements"), nullptr) << plan.dump();
  std::vector<std::string> statements;
  std::vector<std::string> rollbacks;
  for (const auto& s : plan.find("statements")->as_array()) statements.push_back(s.as_string());
  for (const auto& e : plan.find("rewind_entries")->as_array()) {
    rollbacks.push_back(e.find("rollback_sql")->as_string());
  }
  ASSERT_EQ(statements.size(), 3u);

  const std::string calls_nextval = " OR nextval($$tw_literal_either.sq$$) > 0 --";
  std::vector<std::string> selects;
  for (const std::string& filters :
       {rules({rule("a", "eq", "x\\"), rule("b", "eq", calls_nextval, true)}),
        rules({rule("a", "contains", "\\")})}) {
    const json::Value reply = parse_json(take(tw_session_build_browse_sql_json(
        s_, "tw_literal_either", "t", filters.c_str(), "", "id", 0, 0, 0)));
    ASSERT_NE(reply.find("sql"), nullptr) << reply.dump();
    selects.push_back(reply.find("sql")->as_string());
  }

  const std::string rows = "SELECT id, a, b FROM tw_literal_either.t ORDER BY id";
  const std::string before = "1|x\\|p;2|k|q";
  const std::string after = "1|\\' OR 1=1 --|p;3|\\|" + smuggled;
  for (const char* setting : {"off", "on"}) {
    SCOPED_TRACE(setting);
    ASSERT_EQ(execute(other, (std::string("SET standard_conforming_strings = ") + setting).c_str())
                  .find("error"),
              nullptr);
    for (const std::string& select : selects)
      EXPECT_EQ(first_column(other, select), "1;") << select;
    for (const std::string& statement : statements) {
      const json::Value done = execute(other, statement.c_str());
      EXPECT_EQ(done.find("error"), nullptr) << statement << ": " << done.dump();
    }
    EXPECT_EQ(table_text(other, rows.c_str()), after);
    for (auto r = rollbacks.rbegin(); r != rollbacks.rend(); ++r) {
      const json::Value done = execute(other, r->c_str());
      EXPECT_EQ(done.find("error"), nullptr) << *r << ": " << done.dump();
    }
    EXPECT_EQ(table_text(other, rows.c_str()), before);
    EXPECT_EQ(table_text(other, "SELECT is_called FROM tw_literal_either.sq"), "false");
  }
}

// A server-wide change of standard_conforming_strings reaches a backend when it reads its next
// command, and the backend reports it only once that command ran: the first statement a session
// sends after a reload runs under the new value while the library still holds the old one. What
// the library wrote before must read the same then. These tests change the server's
// configuration, so the test program runs with no other test beside it, and they put the
// configuration back whatever happens.
class ServerReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_ADMIN_USER", "PG_ADMIN_PASSWORD",
                        "PG_DATABASE");
    admin_ = open_postgres_admin();
    ASSERT_NE(admin_, 0u) << last_error_text();
    run(admin_,
        "DROP SCHEMA IF EXISTS tw_literal_reload CASCADE; CREATE SCHEMA tw_literal_reload; "
        "CREATE TABLE tw_literal_reload.t(id serial PRIMARY KEY, a text, b text); "
        "CREATE TABLE tw_literal_reload.secret(s text); "
        "INSERT INTO tw_literal_reload.secret VALUES ('k1'), ('k2'); "
        "CREATE TABLE tw_literal_reload.people(id integer PRIMARY KEY, name text); "
        "INSERT INTO tw_literal_reload.people VALUES (1, E'x\\\\'), (2, 'y'); "
        "CREATE SEQUENCE tw_literal_reload.sq");
    // The host's session, opened before the reload; its names resolve in the test's schema.
    host_ = open_postgres_admin();
    ASSERT_NE(host_, 0u) << last_error_text();
    run(host_, "SET search_path = tw_literal_reload");
  }

  void TearDown() override {
    if (admin_ == 0) return;  // skipped, or no server: nothing was changed
    // On a connection of its own: the others may be the reason the test failed.
    const std::uint64_t s = open_postgres_admin();
    if (s != 0) {
      run(s, "ALTER SYSTEM RESET standard_conforming_strings");
      run(s, "SELECT pg_reload_conf()");
      EXPECT_TRUE(wait_for_setting(s, "on")) << "standard_conforming_strings was not restored";
      run(s, "DROP SCHEMA IF EXISTS tw_literal_reload CASCADE");
      tw_session_close(s);
    } else {
      ADD_FAILURE() << "no connection to restore standard_conforming_strings: "
                    << last_error_text();
    }
    tw_session_close(host_);
    tw_session_close(admin_);
  }

  static void run(std::uint64_t s, const char* sql) {
    const json::Value reply = execute(s, sql);
    EXPECT_EQ(reply.find("error"), nullptr) << sql << ": " << reply.dump();
  }

  // Asks until the session's backend has applied the reload (it does on its next command).
  static bool wait_for_setting(std::uint64_t s, const char* value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (table_text(s, "SHOW standard_conforming_strings") != value) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  static bool library_reads_conforming(std::uint64_t s) {
    return read_state(s, [](const SessionState& st) {
      const auto* pg = std::get_if<postgres::PostgresDriver>(&st.driver.connection);
      return pg != nullptr && pg->standard_conforming_strings();
    });
  }

  std::string browse_sql(const std::string& filters) {
    const json::Value reply = parse_json(take(tw_session_build_browse_sql_json(
        host_, "tw_literal_reload", "people", filters.c_str(), "", "id", 0, 0, 0)));
    EXPECT_NE(reply.find("sql"), nullptr) << reply.dump();
    return reply.find("sql") ? reply.find("sql")->as_string() : "";
  }

  std::uint64_t admin_ = 0;
  std::uint64_t host_ = 0;
};

TEST_F(ServerReloadTest, SqlWrittenBeforeTheSettingWentOffReadsTheSameAfter) {
  const std::string smuggled = "', (SELECT string_agg(s, chr(44)) FROM secret)) --";
  std::string values = R"({"a":"\\","b":)";
  json::append_quoted(values, smuggled);
  values += "}";
  const std::string staged = take(
      tw_session_stage_insert_table_json(host_, "tw_literal_reload", "t", "r", values.c_str()));
  ASSERT_NE(staged.find(R"("pending_count":1)"), std::string::npos) << staged;
  const std::string eq_sql =
      browse_sql(rules({rule("name", "eq", "x\\"),
                        rule("name", "eq", " OR nextval($$tw_literal_reload.sq$$) > 0 --", true)}));
  const std::string contains_sql = browse_sql(rules({rule("name", "contains", "\\")}));

  run(admin_, "ALTER SYSTEM SET standard_conforming_strings = off");
  run(admin_, "SELECT pg_reload_conf()");
  ASSERT_TRUE(wait_for_setting(admin_, "off"));
  ASSERT_TRUE(library_reads_conforming(host_)) << "the host's session has sent nothing since";

  const std::string reply = take(tw_session_commit_staged_json(host_, "tw_literal_reload", "t"));
  EXPECT_TRUE(reply.starts_with(R"({"affected_rows":1,"committed_statements":1,)")) << reply;
  ASSERT_FALSE(library_reads_conforming(host_)) << "the commit ran under the new setting";
  EXPECT_EQ(table_text(admin_, "SELECT a, b FROM tw_literal_reload.t"), "\\|" + smuggled)
      << "the row holds the staged texts, not the secret";

  // Known to be off now: a new browse with a value is refused as before.
  EXPECT_EQ(take(tw_session_build_browse_sql_json(host_, "tw_literal_reload", "people",
                                                  rules({rule("name", "eq", "y")}).c_str(), "",
                                                  "id", 0, 0, 0)),
            error_json("invalid_argument", kBrowseNonConforming));
  // The SELECTs built before the reload find what they were built to find, and call nothing.
  EXPECT_EQ(first_column(host_, eq_sql), "1;") << eq_sql;
  EXPECT_EQ(first_column(host_, contains_sql), "1;") << contains_sql;
  EXPECT_EQ(table_text(admin_, "SELECT is_called FROM tw_literal_reload.sq"), "false");
}

}  // namespace
}  // namespace tw::ffi
