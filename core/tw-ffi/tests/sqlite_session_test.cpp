// SQLite sessions through the C interface: opening, last error, queries and scripts, viewports,
// the result registry, close, and damaged session locks.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ffi_test_support.hpp"
#include "tw_ffi.h"

namespace tw::ffi {
namespace {

using testing::error_json;
using testing::execute;
using testing::execute_handle;
using testing::handle_of;
using testing::last_error_text;
using testing::take;
using testing::viewport;
using Session = testing::ScopedSession;

namespace fs = std::filesystem;

using testing::TempDir;

TEST(SqliteOpen, DatabaseNameFollowsThePath) {
  TempDir dir;
  fs::create_directories(dir.file("sub"));
  struct Case {
    std::string path;
    std::string database;
  };
  const std::vector<Case> cases = {
      {"", "main"},
      {":memory:", "main"},
      {dir.file("shop.db"), "shop.db"},
      {dir.file("sub") + "/./inner.db", "inner.db"},
      {dir.file(":MEMORY:"), ":MEMORY:"},  // only the exact word is in memory
  };
  for (const Case& c : cases) {
    Session s(tw_sqlite_open(c.path.c_str()));
    ASSERT_NE(*s, 0u) << c.path << ": " << last_error_text();
    EXPECT_EQ(testing::database_of(*s), c.database) << c.path;
  }
  EXPECT_TRUE(fs::exists(dir.file("shop.db")));
  EXPECT_TRUE(fs::exists(dir.file(":MEMORY:")));
}

TEST(SqliteOpen, NullPathIsAPrivateInMemoryDatabase) {
  Session a(tw_sqlite_open(nullptr));
  Session b(tw_sqlite_open(nullptr));
  ASSERT_NE(*a, 0u);
  EXPECT_EQ(testing::database_of(*a), "main");
  ASSERT_EQ(execute(*a, "CREATE TABLE t(x)").find("error"), nullptr);
  EXPECT_EQ(take(tw_session_execute_query_json(*b, "SELECT * FROM t", 0)),
            error_json("query_failed", "no such table: t"));
}

TEST(LastError, SetByAFailureKeptBySuccessClearedByAnOpen) {
  Session s(tw_sqlite_open(":memory:"));
  const std::string failed = take(tw_session_execute_query_json(*s, "SELEC 1", 0));
  const std::string message = last_error_text();
  EXPECT_TRUE(message.starts_with(R"(near "SELEC": syntax error)")) << message;
  EXPECT_EQ(failed, error_json("query_failed", message));

  execute(*s, "SELECT 1");
  EXPECT_EQ(last_error_text(), message);

  EXPECT_EQ(tw_sqlite_open_read_only("/nonexistent-dir/missing.db"), 0u);
  const std::string reason = last_error_text();
  EXPECT_TRUE(reason.starts_with("open sqlite ro: ")) << reason;

  Session other(tw_sqlite_open(":memory:"));
  EXPECT_EQ(last_error_text(), "") << "a successful open leaves it empty";
}

TEST(Execute, EmptyTextGivesTheEmptyEnvelope) {
  Session s(tw_sqlite_open(":memory:"));
  for (const char* sql : {static_cast<const char*>(nullptr), "", "  \n\t", "-- only a comment",
                          ";;", "/* block */ ;"}) {
    const std::string envelope = take(tw_session_execute_query_json(*s, sql, 0));
    const std::uint64_t h = handle_of(testing::parse_json(envelope));
    EXPECT_EQ(envelope, R"({"result_handle":)" + std::to_string(h) +
                            R"(,"columns":[],"row_count":0,"affected_rows":null,)"
                            R"("execution_time_ms":0,"truncated":false})")
        << (sql ? sql : "NULL");
    EXPECT_EQ(viewport(h, 0, 10), R"({"row_start":0,"rows":[],"total_rows":0})");
    tw_cursor_free(h);
  }
}

TEST(Execute, EnvelopeDescribesColumnsWithoutRows) {
  Session s(tw_sqlite_open(":memory:"));
  execute(*s, "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20), price REAL)");
  execute(*s, "INSERT INTO t VALUES (1, 'a', 1.5), (2, NULL, 2)");
  const std::string reply =
      take(tw_session_execute_query_json(*s, "SELECT id, name, price FROM t ORDER BY id", 0));
  const json::Value parsed = testing::parse_json(reply);
  const std::uint64_t h = handle_of(parsed);
  const std::string ms = parsed.find("execution_time_ms")->dump();
  EXPECT_EQ(
      reply,
      R"({"result_handle":)" + std::to_string(h) +
          R"(,"columns":[)"
          R"({"name":"id","type_name":"INTEGER","col_type":"int64","is_primary_key":false,"foreign_key_table":null},)"
          R"j({"name":"name","type_name":"VARCHAR(20)","col_type":"text","is_primary_key":false,"foreign_key_table":null},)j"
          R"({"name":"price","type_name":"REAL","col_type":"float64","is_primary_key":false,"foreign_key_table":null}],)"
          R"("row_count":2,"affected_rows":null,"execution_time_ms":)" +
          ms + R"(,"truncated":false})");
  EXPECT_EQ(viewport(h, 0, 5),
            R"({"row_start":0,"rows":[)"
            R"([{"null":false,"text":"1"},{"null":false,"text":"a"},{"null":false,"text":"1.5"}],)"
            R"([{"null":false,"text":"2"},{"null":true,"text":"NULL"},{"null":false,"text":"2"}]],)"
            R"("total_rows":2})");
}

TEST(Execute, ScriptsKeepTheLastResultWithSummedTotals) {
  Session s(tw_sqlite_open(":memory:"));
  execute(*s, "CREATE TABLE t(x INTEGER)");

  json::Value two_inserts = execute(*s, "INSERT INTO t VALUES (1), (2); INSERT INTO t VALUES (3)");
  EXPECT_EQ(two_inserts.find("columns")->dump(), "[]");
  EXPECT_EQ(two_inserts.find("affected_rows")->dump(), "3");

  json::Value insert_then_select =
      execute(*s, "INSERT INTO t VALUES (4); SELECT x FROM t ORDER BY x");
  EXPECT_EQ(insert_then_select.find("row_count")->dump(), "4");
  EXPECT_EQ(insert_then_select.find("affected_rows")->dump(), "null");
  EXPECT_EQ(insert_then_select.find("columns")->as_array().size(), 1u);

  json::Value one = execute(*s, "UPDATE t SET x = x + 1 WHERE x > 2");
  EXPECT_EQ(one.find("affected_rows")->dump(), "2");
}

TEST(Execute, AFailingStatementEndsTheScriptAndEarlierOnesStay) {
  Session s(tw_sqlite_open(":memory:"));
  execute(*s, "CREATE TABLE t(x INTEGER)");
  const std::string reply = take(tw_session_execute_query_json(
      *s, "INSERT INTO t VALUES (1); INSERT INTO missing VALUES (2); INSERT INTO t VALUES (3)", 0));
  EXPECT_EQ(reply, error_json("query_failed", "no such table: missing"));
  const std::uint64_t h = execute_handle(*s, "SELECT x FROM t");
  EXPECT_EQ(viewport(h, 0, 10),
            R"({"row_start":0,"rows":[[{"null":false,"text":"1"}]],"total_rows":1})");
}

TEST(Execute, ReadOnlySessionRefusesWrites) {
  TempDir dir;
  const std::string path = dir.file("ro.db");
  {
    Session rw(tw_sqlite_open(path.c_str()));
    execute(*rw, "CREATE TABLE t(x); INSERT INTO t VALUES (1)");
  }
  Session ro(tw_sqlite_open_read_only(path.c_str()));
  ASSERT_NE(*ro, 0u) << last_error_text();
  for (const char* write : {"INSERT INTO t VALUES (2)", "DELETE FROM t", "CREATE TABLE u(y)"}) {
    const json::Value reply = execute(*ro, write);
    ASSERT_NE(reply.find("error"), nullptr) << write;
    EXPECT_EQ(reply.find("error")->find("code")->as_string(), "query_failed") << write;
  }
  EXPECT_EQ(execute(*ro, "SELECT count(*) FROM t").find("row_count")->dump(), "1");

  Session memory_ro(tw_sqlite_open_read_only(":memory:"));
  EXPECT_NE(execute(*memory_ro, "CREATE TABLE t(x)").find("error"), nullptr);
}

TEST(Execute, RowLimitTruncates) {
  Session s(tw_sqlite_open(":memory:"));
  const char* five =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5) "
      "SELECT x FROM c";
  json::Value limited = execute(*s, five, 2);
  EXPECT_EQ(limited.find("row_count")->dump(), "2");
  EXPECT_EQ(limited.find("truncated")->dump(), "true");
  json::Value all = execute(*s, five, 0);
  EXPECT_EQ(all.find("row_count")->dump(), "5");
  EXPECT_EQ(all.find("truncated")->dump(), "false");
}

TEST(Execute, InvalidUtf8InTheSqlIsReadAsReplacementCharacters) {
  Session s(tw_sqlite_open(":memory:"));
  const std::uint64_t h = execute_handle(*s,
                                         "SELECT 'a\xFF"
                                         "b' AS v");
  EXPECT_EQ(viewport(h, 0, 1),
            "{\"row_start\":0,\"rows\":[[{\"null\":false,\"text\":\"a\xEF\xBF\xBD"
            "b\"}]],\"total_rows\":1}");
}

TEST(Viewport, CellsWithNulOrInvalidUtf8StayWholeAndValid) {
  Session s(tw_sqlite_open(":memory:"));
  const std::uint64_t h =
      execute_handle(*s, "SELECT 'a' || char(0) || 'b' AS nul, CAST(x'61ff62' AS TEXT) AS bad");
  const std::string reply = viewport(h, 0, 1);
  EXPECT_EQ(reply,
            "{\"row_start\":0,\"rows\":[[{\"null\":false,\"text\":\"a\\u0000b\"},"
            "{\"null\":false,\"text\":\"a\xEF\xBF\xBD"
            "b\"}]],\"total_rows\":1}");
}

// A viewport of many rows goes into its reply in pieces: the rows, with non-ASCII text, invalid
// UTF-8 and NUL bytes across the piece boundaries, read as each row does on its own.
TEST(Viewport, LongReplyReadsAsItsRowsOneByOne) {
  Session s(tw_sqlite_open(":memory:"));
  constexpr int kRows = 3000;  // about 400 KB of reply
  const std::uint64_t h = execute_handle(
      *s, ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
           std::to_string(kRows) +
           ") SELECT x, printf('%.*c', x % 97, 'z') || 'é' || CAST(x'ff' AS TEXT) || char(0) AS t,"
           " CASE WHEN x % 7 = 0 THEN NULL ELSE 'ü' || x END AS n FROM c")
              .c_str());
  std::string rows;
  for (int row = 0; row < kRows; ++row) {
    const std::string one = viewport(h, row, 1);
    const std::string head = R"({"row_start":)" + std::to_string(row) + R"(,"rows":[)";
    const std::string tail = R"(],"total_rows":)" + std::to_string(kRows) + "}";
    ASSERT_EQ(one.substr(0, head.size()), head);
    ASSERT_EQ(one.substr(one.size() - tail.size()), tail);
    if (row > 0) rows += ',';
    rows += one.substr(head.size(), one.size() - head.size() - tail.size());
  }
  EXPECT_EQ(viewport(h, 0, kRows), R"({"row_start":0,"rows":[)" + rows + R"(],"total_rows":)" +
                                       std::to_string(kRows) + "}");
}

TEST(Viewport, WindowBounds) {
  Session s(tw_sqlite_open(":memory:"));
  const std::uint64_t h =
      execute_handle(*s,
                     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) "
                     "SELECT x FROM c");
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t start;
    std::uint64_t count;
    std::string rows;
  };
  const std::vector<Case> cases = {
      {0, 0, "[]"},
      {1, 1, R"([[{"null":false,"text":"2"}]])"},
      {2, 10, R"([[{"null":false,"text":"3"}]])"},
      {3, 1, "[]"},
      {1000, 5, "[]"},
      {0, kMax,
       R"([[{"null":false,"text":"1"}],[{"null":false,"text":"2"}],)"
       R"([{"null":false,"text":"3"}]])"},
      {kMax, kMax, "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(viewport(h, c.start, c.count), R"({"row_start":)" + std::to_string(c.start) +
                                                 R"(,"rows":)" + c.rows + R"(,"total_rows":3})")
        << c.start << "+" << c.count;
  }
}

TEST(Cursor, UnknownAndFreedHandles) {
  Session s(tw_sqlite_open(":memory:"));
  const std::uint64_t h = execute_handle(*s, "SELECT 1");
  tw_cursor_free(h);
  tw_cursor_free(h);
  tw_cursor_free(987654321);
  EXPECT_EQ(viewport(h, 0, 1), error_json("not_found", "invalid result handle"));
  EXPECT_EQ(last_error_text(), "invalid result handle");
}

TEST(ResultRegistry, The513thResultEvictsTheLowestHandle) {
  Session a(tw_sqlite_open(":memory:"));
  Session b(tw_sqlite_open(":memory:"));
  std::vector<std::uint64_t> handles;
  for (int i = 0; i < 513; ++i) {
    // Alternating sessions: the lowest handle goes whichever session made it.
    handles.push_back(execute_handle(i % 2 == 0 ? *a : *b, "SELECT 1"));
  }
  EXPECT_EQ(viewport(handles[0], 0, 1), error_json("not_found", "invalid result handle"));
  for (std::size_t i = 1; i < handles.size(); ++i) {
    ASSERT_EQ(viewport(handles[i], 0, 1),
              R"({"row_start":0,"rows":[[{"null":false,"text":"1"}]],"total_rows":1})")
        << i;
  }
  tw_cursor_free(handles[1]);
  execute_handle(*a, "SELECT 2");
  EXPECT_NE(viewport(handles[2], 0, 1).find("rows"), std::string::npos)
      << "a free makes room: nothing else is evicted";
  for (auto h : handles) tw_cursor_free(h);
}

TEST(Close, DropsTheSessionAndItsResults) {
  const std::uint64_t s = tw_sqlite_open(":memory:");
  Session other(tw_sqlite_open(":memory:"));
  const std::uint64_t r1 = execute_handle(s, "SELECT 1");
  const std::uint64_t r2 = execute_handle(s, "SELECT 2");
  const std::uint64_t kept = execute_handle(*other, "SELECT 3");
  tw_session_close(s);
  tw_session_close(s);
  tw_session_close(123456789);

  const std::string invalid_session = error_json("not_found", "invalid session handle");
  EXPECT_EQ(take(tw_session_execute_query_json(s, "SELECT 1", 0)), invalid_session);
  EXPECT_EQ(take(tw_session_list_databases_json(s)), invalid_session);
  EXPECT_EQ(take(tw_session_list_schemas_json(s)), invalid_session);
  EXPECT_EQ(take(tw_session_introspect_schema_json(s, "")), invalid_session);
  for (auto r : {r1, r2}) {
    EXPECT_EQ(viewport(r, 0, 1), error_json("not_found", "invalid result handle"));
  }
  EXPECT_NE(viewport(kept, 0, 1).find("\"3\""), std::string::npos);
}

TEST(Close, WhileAQueryRunsTheQueryFailsAndStoresNothing) {
  const std::uint64_t s = tw_sqlite_open(":memory:");
  std::string reply;
  std::thread query([&] {
    reply = take(tw_session_execute_query_json(
        s,
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) "
        "SELECT count(*) FROM c",
        0));
  });
  testing::wait_until_busy(s);
  tw_session_close(s);
  query.join();
  EXPECT_EQ(reply, error_json("internal", "session closed while query was running"));
  auto stored = results().lock();
  ASSERT_TRUE(stored.has_value());
  for (const auto& [handle, result] : **stored) EXPECT_NE(result.session, s);
}

TEST(SessionLock, APoisonedSessionRefusesEveryCallAndOthersGoOn) {
  Session poisoned(tw_sqlite_open(":memory:"));
  Session healthy(tw_sqlite_open(":memory:"));
  RegistryTestAccess::poison(*get_session(*poisoned));

  const std::string refused = error_json("internal", "session lock poisoned");
  EXPECT_EQ(take(tw_session_execute_query_json(*poisoned, "SELECT 1", 0)), refused);
  EXPECT_EQ(last_error_text(), "session lock poisoned");
  EXPECT_EQ(take(tw_session_list_databases_json(*poisoned)), refused);
  EXPECT_EQ(take(tw_session_list_schemas_json(*poisoned)), refused);
  EXPECT_EQ(take(tw_session_introspect_schema_json(*poisoned, "main")), refused);

  EXPECT_EQ(execute(*healthy, "SELECT 1").find("error"), nullptr);
  tw_session_close(*poisoned);
  EXPECT_EQ(take(tw_session_execute_query_json(*poisoned, "SELECT 1", 0)),
            error_json("not_found", "invalid session handle"))
      << "a poisoned session can still be closed";
}

}  // namespace
}  // namespace tw::ffi
