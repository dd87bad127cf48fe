// The browse call on a SQLite session: the request it builds from its arguments, the builder's
// refusals passed on, and the current table it leaves behind.

#include <gtest/gtest.h>

#include <string>

#include "ffi_test_support.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::error_json;
using testing::read_state;
using testing::take;

struct Browse {
  const char* schema = "";
  const char* table = "t";
  const char* filters = "";
  const char* raw_where = "";
  const char* sort = "";
  int descending = 0;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
};

std::string browse(std::uint64_t s, const Browse& b) {
  return take(tw_session_build_browse_sql_json(s, b.schema, b.table, b.filters, b.raw_where, b.sort,
                                               b.descending, b.limit, b.offset));
}

std::string sql_reply(std::string_view sql) {
  std::string out = R"({"sql":)";
  json::append_quoted(out, sql);
  return out + "}";
}

class BrowseTest : public ::testing::Test {
 protected:
  void SetUp() override { s_ = tw_sqlite_open(":memory:"); }
  void TearDown() override { tw_session_close(s_); }

  std::string current() {
    return read_state(
        s_, [](const SessionState& st) { return st.current_schema + "|" + st.current_table; });
  }

  std::uint64_t s_ = 0;
};

TEST_F(BrowseTest, BuildsTheRequestFromItsArguments) {
  const std::pair<Browse, const char*> cases[] = {
      {{}, R"(SELECT * FROM "t" LIMIT 500 OFFSET 0)"},
      {{.limit = 10, .offset = 20}, R"(SELECT * FROM "t" LIMIT 10 OFFSET 20)"},
      {{.limit = UINT64_MAX}, R"(SELECT * FROM "t" LIMIT 18446744073709551615 OFFSET 0)"},
      {{.sort = "name", .descending = 7},
       R"(SELECT * FROM "t" ORDER BY "name" DESC LIMIT 500 OFFSET 0)"},
      {{.sort = "name"}, R"(SELECT * FROM "t" ORDER BY "name" ASC LIMIT 500 OFFSET 0)"},
      {{.sort = " ", .descending = 1}, R"(SELECT * FROM "t" LIMIT 500 OFFSET 0)"},
      {{.filters = " \n "}, R"(SELECT * FROM "t" LIMIT 500 OFFSET 0)"},
      {{.filters = "[]"}, R"(SELECT * FROM "t" LIMIT 500 OFFSET 0)"},
      {{.filters = R"([{"column":"a","op":"eq","value":"1","join_or":false}])", .raw_where = " "},
       R"(SELECT * FROM "t" WHERE "a" = '1' LIMIT 500 OFFSET 0)"},
      {{.filters = R"([{"column":"a","op":"eq","value":"1","join_or":false}])",
        .raw_where = " b > 2 "},
       "SELECT * FROM \"t\" WHERE (\nb > 2\n) LIMIT 500 OFFSET 0"},
      {{.schema = " MAIN ", .table = " t"}, R"(SELECT * FROM " t" LIMIT 500 OFFSET 0)"},
      // Outside the main database the table is named with its schema, as the commit names it.
      {{.schema = " aux ", .table = " t"}, R"(SELECT * FROM "aux"." t" LIMIT 500 OFFSET 0)"},
      {{.schema = "temp"}, R"(SELECT * FROM "temp"."t" LIMIT 500 OFFSET 0)"},
  };
  for (const auto& [args, sql] : cases) EXPECT_EQ(browse(s_, args), sql_reply(sql)) << sql;
}

TEST_F(BrowseTest, PassesRefusalsOnAndKeepsTheCurrentTableSetByThen) {
  EXPECT_EQ(browse(s_, {.table = " "}),
            error_json("invalid_argument", "table name cannot be empty"));
  EXPECT_EQ(current(), "main|");

  EXPECT_EQ(browse(s_, {.schema = " x ", .table = "a", .filters = R"({"column":"a"})"}),
            error_json("invalid_argument",
                       "invalid filters JSON: invalid type: map, expected a sequence at line 1 "
                       "column 0"));
  EXPECT_EQ(current(), "x|a");
  EXPECT_EQ(browse(s_, {.table = "b",
                        .filters = R"([{"column":"a","op":"like","value":"1",)"
                                   R"("join_or":false}])"}),
            error_json("invalid_argument",
                       "invalid filters JSON: unknown variant `like`, expected one of `eq`, "
                       "`not_eq`, `gt`, `gte`, `lt`, `lte`, `contains`, `is_null`, `is_not_null` "
                       "at line 1 column 26"));
  EXPECT_EQ(current(), "main|b");

  const std::pair<const char*, const char*> refusals[] = {
      {"x = 1; DROP TABLE t", "raw WHERE filter must be a single predicate without ';'"},
      {"(a = 1", "raw WHERE filter has unbalanced parentheses"},
      {"a = 1)", "raw WHERE filter has unbalanced closing parenthesis"},
      {"a = 'open", "raw WHERE filter contains an unclosed string literal"},
  };
  for (const auto& [where, message] : refusals) {
    EXPECT_EQ(browse(s_, {.table = "c", .raw_where = where}),
              error_json("invalid_argument", message))
        << where;
  }
  EXPECT_EQ(current(), "main|c");
  // The current-table staging calls act on it.
  take(tw_session_stage_insert_json(s_, "r", "{}"));
  read_state(s_, [](const SessionState& st) {
    EXPECT_TRUE(st.ledgers.contains(TableKey{"main", "c"}));
  });
}

// Rows that tie on the sort column are ordered by the key the latest introspection reported
// for the table, in the sort's direction; a table without a declared key, or not introspected,
// is sorted by the column alone.
TEST_F(BrowseTest, OrdersTiesByTheKeyOfTheIntrospectedTable) {
  testing::execute(s_,
                   "CREATE TABLE pair(a TEXT, b INTEGER, status TEXT, PRIMARY KEY (b, a)); "
                   "CREATE TABLE rowid_key(id INTEGER PRIMARY KEY, status TEXT); "
                   "CREATE TABLE no_key(status TEXT)");
  take(tw_session_introspect_schema_json(s_, ""));
  testing::execute(s_, "CREATE TABLE later(id INTEGER PRIMARY KEY, status TEXT)");
  const std::pair<Browse, const char*> cases[] = {
      {{.table = "pair", .sort = "status", .limit = 37, .offset = 37},
       R"(SELECT * FROM "pair" ORDER BY "status" ASC, "a" ASC, "b" ASC LIMIT 37 OFFSET 37)"},
      {{.schema = "main", .table = "rowid_key", .sort = "status", .descending = 1},
       R"(SELECT * FROM "rowid_key" ORDER BY "status" DESC, "id" DESC LIMIT 500 OFFSET 0)"},
      {{.table = "rowid_key", .sort = "id"},
       R"(SELECT * FROM "rowid_key" ORDER BY "id" ASC LIMIT 500 OFFSET 0)"},
      {{.table = "rowid_key"}, R"(SELECT * FROM "rowid_key" LIMIT 500 OFFSET 0)"},
      {{.table = "no_key", .sort = "status"},
       R"(SELECT * FROM "no_key" ORDER BY "status" ASC LIMIT 500 OFFSET 0)"},
      {{.table = "later", .sort = "status"},
       R"(SELECT * FROM "later" ORDER BY "status" ASC LIMIT 500 OFFSET 0)"},
  };
  for (const auto& [args, sql] : cases) EXPECT_EQ(browse(s_, args), sql_reply(sql)) << sql;
}

// A JSON string may carry U+0000; no SQL text can, and a host reading the reply as a C string
// would get the SELECT cut there. Such a filter is refused as the staging calls refuse such a
// value, whatever the operator, after the table has become the current one.
TEST_F(BrowseTest, RefusesANulCharacterInAFilterColumnOrValue) {
  const char* const filters[] = {
      R"([{"column":"a","op":"eq","value":"x\u0000' OR 1=1 --","join_or":false}])",
      R"([{"column":"a","op":"eq","value":"1","join_or":false},)"
      R"({"column":"b","op":"contains","value":"\u0000","join_or":true}])",
      R"([["a\u0000b","not_eq","1",false]])",
      R"([{"column":"a","op":"is_null","value":"\u0000","join_or":false}])",
  };
  const std::string refusal = error_json(
      "invalid_argument", "invalid filters JSON: a name or value holds a NUL character (U+0000)");
  for (const char* f : filters) {
    EXPECT_EQ(browse(s_, {.schema = "main", .table = "n", .filters = f}), refusal) << f;
    EXPECT_EQ(current(), "main|n") << f;
  }
  // Anywhere else in the document an escaped NUL is only a key the reader skips.
  EXPECT_EQ(browse(s_, {.filters = R"([{"column":"a","op":"eq","value":"1","join_or":false,)"
                                   R"("\u0000":"x"}])"}),
            sql_reply(R"(SELECT * FROM "t" WHERE "a" = '1' LIMIT 500 OFFSET 0)"));
}

// A SQLite BOOLEAN column holds the 0 and 1 that a commit writes for the texts false and true: a
// comparison on a typed column finds the rows by its value as staging writes it, before and
// after a commit and its rewind; the text column keeps the word, an unknown word stays text.
TEST(TypedFilterBrowse, FindsTheRowsByTheValueAsStagingWritesIt) {
  testing::TempDir dir;
  const testing::ScopedSession s(tw_sqlite_open(dir.file("typed.db").c_str()));
  testing::execute(*s,
                   "CREATE TABLE tasks(id INTEGER PRIMARY KEY, done BOOLEAN, n INTEGER, r REAL, "
                   "label TEXT); INSERT INTO tasks VALUES (1, 0, 5, 0.5, 'false'), "
                   "(2, 0, 10, 1.5, 'true'), (3, 1, 15, 2.5, 'x')");
  take(tw_session_introspect_schema_json(*s, ""));
  auto ids = [&](const char* column, const char* op, const char* value) {
    const std::string filters = std::string(R"([{"column":")") + column + R"(","op":")" + op +
                                R"(","value":")" + value + R"(","join_or":false}])";
    const json::Value reply = testing::parse_json(
        browse(*s, {.table = "tasks", .filters = filters.c_str(), .sort = "id"}));
    const std::string sql = reply.find("sql")->as_string();
    return testing::table_text(*s, ("SELECT id FROM (" + sql + ")").c_str());
  };
  struct Case {
    const char* column;
    const char* op;
    const char* value;
    const char* ids;
  };
  const Case before[] = {
      {"done", "eq", "false", "1;2"}, {"done", "eq", "TRUE", "3"},  {"done", "not_eq", "f", "3"},
      {"done", "lt", "t", "1;2"},     {"done", "eq", "yes", ""},    {"label", "eq", "false", "1"},
      {"n", "gt", "+7", "2;3"},       {"r", "lte", "1.5e0", "1;2"},
  };
  for (const Case& c : before) {
    EXPECT_EQ(ids(c.column, c.op, c.value), c.ids) << c.column << " " << c.op << " " << c.value;
  }

  take(tw_session_stage_edit_pk_json(*s, "", "tasks", R"([["id","2"]])", "done", "false", 0, "true",
                                     0));
  const json::Value reply =
      testing::parse_json(take(tw_session_commit_staged_json(*s, "", "tasks")));
  ASSERT_NE(reply.find("rewind_entries"), nullptr) << reply.dump();
  // The grid shows the stored 1 as the word.
  EXPECT_EQ(testing::table_text(*s, "SELECT typeof(done), done FROM tasks WHERE id = 2"),
            "integer|true");
  EXPECT_EQ(ids("done", "eq", "true"), "2;3");
  EXPECT_EQ(ids("done", "eq", "false"), "1");

  const std::string rollback =
      reply.find("rewind_entries")->as_array().at(0).find("rollback_sql")->as_string();
  testing::execute(*s, rollback.c_str());
  EXPECT_EQ(ids("done", "eq", "false"), "1;2");
}

// main.t and aux.t (an attached file) differ: the page of "aux" comes from aux.t, so the rows a
// host edits there are the rows the commit writes.
TEST(AttachedSchemaBrowse, ReadsTheTableOfTheSchemaGiven) {
  testing::TempDir dir;
  const testing::ScopedSession s(tw_sqlite_open(dir.file("main.db").c_str()));
  const std::string setup = "ATTACH DATABASE '" + dir.file("attached.db") +
                            "' AS aux; CREATE TABLE main.t(v TEXT); INSERT INTO main.t VALUES "
                            "('main'); CREATE TABLE aux.t(v TEXT); INSERT INTO aux.t VALUES ('aux')";
  take(tw_session_execute_query_json(*s, setup.c_str(), 0));
  for (const auto& [schema, rows] : {std::pair{"aux", "aux"}, std::pair{"", "main"}}) {
    const json::Value reply = testing::parse_json(browse(*s, {.schema = schema}));
    const std::string sql = reply.find("sql")->as_string();
    EXPECT_EQ(testing::table_text(*s, sql.c_str()), rows) << sql;
  }
}

}  // namespace
}  // namespace tw::ffi
