// PostgreSQL sessions whose settings would change how the server reads the string literals the
// library writes: with standard_conforming_strings off, or with a client_encoding other than
// UTF8, browse SQL that carries literals and staged changes are refused before any SQL is built,
// and work again once the host sets them back.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ffi_test_support.hpp"
#include "test_env.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::error_json;
using testing::execute;
using testing::execute_handle;
using testing::last_error_text;
using testing::parse_json;
using testing::read_state;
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

// The first column of every row a statement gives, each followed by ";".
std::string first_column(std::uint64_t s, const std::string& sql) {
  const json::Value page = parse_json(viewport(execute_handle(s, sql.c_str()), 0, 100));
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
    const auto& env = TestEnv::get();
    s_ = tw_postgres_open_tls(env["PG_HOST"].c_str(),
                              static_cast<std::uint16_t>(std::stoi(env["PG_PLAIN_PORT"])),
                              env["PG_ADMIN_USER"].c_str(), env["PG_ADMIN_PASSWORD"].c_str(),
                              env["PG_DATABASE"].c_str(), "disable", "");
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

}  // namespace
}  // namespace tw::ffi
