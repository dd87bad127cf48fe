// query, introspect, beautify and import-tableplus as a user runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using tw::testing::ProcessOptions;
using tw::testing::run_process;

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tw_cli_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  tw::testing::ProcessResult run(const std::vector<std::string>& args,
                                 const std::string& stdin_text = "") const {
    ProcessOptions options;
    options.stdin_text = stdin_text;
    options.env["TARNWICK_DATABASE_URL"] = std::nullopt;
    options.env["PGPASSWORD"] = std::nullopt;
    return run_process(TARNWICK_BIN, args, options);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

constexpr const char* kTwoRows =
    "SELECT 1 AS id, 'a,b' AS name, NULL AS n, 1.5 AS f, x'00ff' AS b "
    "UNION ALL SELECT 2, '=x', 'y', -2.0, x''";

TEST_F(CliTest, EveryFormatOfOneResult) {
  struct Case {
    const char* format;
    const char* out;
  };
  const Case cases[] = {
      {"csv", "id,name,n,f,b\n1,\"a,b\",,1.5,\\x00ff\n2,'=x,y,-2,\\x\n"},
      {"tsv", "id\tname\tn\tf\tb\n1\ta,b\t\t1.5\t\\x00ff\n2\t'=x\ty\t-2\t\\x\n"},
      {"json",
       "[\n  {\"b\":\"\\\\x00ff\",\"f\":1.5,\"id\":1,\"n\":null,\"name\":\"a,b\"},\n"
       "  {\"b\":\"\\\\x\",\"f\":-2.0,\"id\":2,\"n\":\"y\",\"name\":\"=x\"}\n]\n"},
      {"JSONL",
       "{\"b\":\"\\\\x00ff\",\"f\":1.5,\"id\":1,\"n\":null,\"name\":\"a,b\"}\n"
       "{\"b\":\"\\\\x\",\"f\":-2.0,\"id\":2,\"n\":\"y\",\"name\":\"=x\"}\n"},
      {"sql",
       "INSERT INTO \"query_result\" (\"id\", \"name\", \"n\", \"f\", \"b\") VALUES "
       "(1, 'a,b', NULL, 1.5, X'00ff');\n"
       "INSERT INTO \"query_result\" (\"id\", \"name\", \"n\", \"f\", \"b\") VALUES "
       "(2, '=x', 'y', -2, X'');\n"},
      {"md",
       "| id | name | n | f | b |\n| --- | --- | --- | --- | --- |\n"
       "| 1 | a,b | NULL | 1.5 | \\\\x00ff |\n| 2 | =x | y | -2 | \\\\x |\n"},
      {"html",
       "<table><thead><tr>\n<th>id</th><th>name</th><th>n</th><th>f</th><th>b</th>"
       "</tr></thead><tbody>\n"
       "<tr><td>1</td><td>a,b</td><td>NULL</td><td>1.5</td><td>\\x00ff</td></tr>\n"
       "<tr><td>2</td><td>=x</td><td>y</td><td>-2</td><td>\\x</td></tr>\n</tbody></table>\n"},
  };
  for (const auto& c : cases) {
    const auto r = run({"query", ":memory:", kTwoRows, "--format", c.format});
    EXPECT_EQ(r.exit_code, 0) << c.format << r.err;
    EXPECT_EQ(r.out, c.out) << c.format;
    EXPECT_EQ(r.err, "") << c.format;
  }
  // The default format is markdown.
  EXPECT_EQ(run({"query", ":memory:", kTwoRows}).out, cases[5].out);
}

TEST_F(CliTest, StatementsWithoutRows) {
  const std::string ddl = "CREATE TABLE t(x); INSERT INTO t VALUES (1),(2); CREATE INDEX i ON t(x)";
  struct Case {
    std::string sql;
    const char* format;
    const char* out;
  };
  const Case cases[] = {
      // An INSERT of two rows followed by CREATE INDEX reports the two rows.
      {ddl, "json", "{\"affected_rows\":2}\n"},
      {ddl, "jsonl", "{\"affected_rows\":2}\n"},
      {ddl, "markdown", "OK (2 row(s) affected)\n"},
      {ddl, "csv", "\n"},
      {"CREATE TABLE t(x); INSERT INTO t VALUES (1),(2); UPDATE t SET x = 3; UPDATE t SET x = 4",
       "json", "{\"affected_rows\":6}\n"},
      {" ; ;  ", "json", "{\"affected_rows\":0}\n"},
      {" ; ;  ", "markdown", ""},
      {"/* only a comment */", "csv", ""},
  };
  for (const auto& c : cases) {
    const auto r = run({"query", ":memory:", c.sql, "--format", c.format});
    EXPECT_EQ(r.exit_code, 0) << c.sql << r.err;
    EXPECT_EQ(r.out, c.out) << c.sql << " " << c.format;
  }
  // With no statement the target is not even opened: a missing file stays missing.
  const auto blank = run({"query", path("missing.db"), ";", "--safe-mode"});
  EXPECT_EQ(blank.exit_code, 0);
  EXPECT_FALSE(fs::exists(path("missing.db")));
}

TEST_F(CliTest, TwoSelectsPrintTheSecond) {
  const auto r = run({"query", ":memory:", "SELECT 1 AS a; SELECT 2 AS b", "--format", "csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "b\n2\n");
}

TEST_F(CliTest, FailureStopsTheScriptAndKeepsWhatRan) {
  const std::string db = path("f.db");
  auto r = run({"query", db, "CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1); SELEC 2"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "query error: InvalidArgument: near \"SELEC\": syntax error in SELEC 2 at offset 0\n");
  r = run({"query", db, "SELECT count(*) AS n FROM t", "--format", "csv"});
  EXPECT_EQ(r.out, "n\n1\n");
}

TEST_F(CliTest, SafeMode) {
  const std::string db = path("s.db");
  ASSERT_EQ(run({"query", db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)"}).exit_code, 0);
  auto r = run({"query", db, "DELETE FROM t", "--safe-mode"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Safe Mode blocked write query: DELETE statement has NO WHERE clause and will delete "
            "every row\n");
  // Refused before anything is opened: a missing file is not created.
  r = run({"query", path("none.db"), "DROP TABLE t", "--safe-mode"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(fs::exists(path("none.db")));
  // A read-only open of a missing file fails and creates nothing.
  r = run({"query", path("none.db"), "SELECT 1", "--safe-mode"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "open error: TransportFailed: open sqlite ro: unable to open database file: " +
                       path("none.db") + "\n");
  EXPECT_FALSE(fs::exists(path("none.db")));
  // Without --safe-mode the file is created.
  r = run({"query", path("new.db"), "SELECT 1 AS x", "--format", "csv"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(fs::exists(path("new.db")));
  r = run({"query", db, "SELECT x FROM t", "--safe-mode", "--format", "csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "x\n1\n");
}

TEST_F(CliTest, PostgresSafeModeRefusesUncontainedCallsBeforeConnecting) {
  // Port 1 has no server: the refusal comes before any connection attempt.
  const std::string u = "postgres://u@127.0.0.1:1/db?sslmode=disable";
  auto r = run({"query", u, "SELECT pg_terminate_backend(4242)", "--safe-mode"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Safe Mode blocked write query: Function pg_terminate_backend signals other server "
            "processes, which a read-only transaction does not stop\n");
  // The assessment's own verdict comes first for a write.
  r = run({"query", u, "DELETE FROM t; SELECT pg_stat_reset()", "--safe-mode"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_TRUE(r.err.starts_with("Safe Mode blocked write query: DELETE ")) << r.err;
  // The check belongs to PostgreSQL targets in safe mode only.
  r = run({"query", ":memory:", "SELECT 1 AS pg_stat_reset", "--safe-mode", "--format", "csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = run({"query", u, "SELECT pg_stat_reset()"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("query error: ")) << r.err;
}

TEST_F(CliTest, PostgresSafeModeRefusesBuiltinsThatWriteInsideTheTransaction) {
  // Port 1 has no server: the refusal comes before any connection attempt.
  const std::string u = "postgres://u@127.0.0.1:1/db?sslmode=disable";
  const std::string sequence = " changes a sequence, which a rollback does not undo\n";
  const std::string large_object = " writes large objects\n";
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT nextval('s')", "nextval" + sequence},
      {"SELECT * FROM t WHERE setval('s', 1000) > 0", "setval" + sequence},
      {"SELECT lo_create(0)", "lo_create" + large_object},
      {"SELECT lo_creat(-1)", "lo_creat" + large_object},
      {"SELECT lo_from_bytea(0, 'x')", "lo_from_bytea" + large_object},
      {"SELECT lo_put(16400, 0, 'x')", "lo_put" + large_object},
      {"SELECT lo_unlink(16400)", "lo_unlink" + large_object},
      {"SELECT lowrite(0, 'x')", "lowrite" + large_object},
      {"SELECT lo_truncate64(0, 1)", "lo_truncate64" + large_object},
      {"SELECT set_config('search_path', 'pg_temp', false)",
       "set_config changes a setting of the session\n"},
      {"SELECT pg_notify('c', 'x')", "pg_notify sends a notification to listening sessions\n"},
  };
  for (const auto& [sql, reason] : cases) {
    const auto r = run({"query", u, sql, "--safe-mode"});
    EXPECT_EQ(r.exit_code, 3) << sql;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Safe Mode blocked write query: Function " + reason);
  }
  // A SQLite target does not know them: the check lets the call through to the database.
  const auto r = run({"query", ":memory:", "SELECT nextval('s')", "--safe-mode"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("query error: ")) << r.err;
}

TEST_F(CliTest, UrlTargetsThatNameNoSupportedDatabase) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const std::string mistyped =
      "invalid PostgreSQL connection URL: InvalidArgument: connection URL must start with "
      "postgres:// or postgresql://\n";
  const Case cases[] = {
      {{"query", "postgres:user:secret@host", "SELECT 1"}, 2, mistyped},
      {{"query", "postgres:/user:secret@host/db", "SELECT 1"}, 2, mistyped},
      {{"introspect", " PostgreSQL:user:secret@host/db?x=://"}, 2, mistyped},
      {{"query", "mysql://user:secret@host/db", "SELECT 1"},
       2,
       "unsupported database URL scheme 'mysql' (expected "
       "<sqlite-file|:memory:|postgres://...>)\n"},
      {{"query", " Redis+TLS://:secret@host:6379 ", "SELECT 1"},
       2,
       "unsupported database URL scheme 'redis+tls' (expected "
       "<sqlite-file|:memory:|postgres://...>)\n"},
      {{"introspect", "sqlite://user:secret@x/db"},
       2,
       "unsupported database URL scheme 'sqlite' (expected <sqlite-file|postgres://...>)\n"},
      {{"mcp", "postgres://user:secret@host/db"},
       2,
       "unsupported database URL scheme 'postgres' (expected <sqlite-file|:memory:>)\n"},
      // A file: name is SQLite's own; its error shows no user-info either.
      {{"query", "file://user:secret@host/x.db", "SELECT 1"},
       1,
       "open error: TransportFailed: open sqlite: invalid uri authority: ***@host\n"},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.env["TARNWICK_DATABASE_URL"] = std::nullopt;
    options.cwd = dir_.string();
    const auto r = run_process(TARNWICK_BIN, c.args, options);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << r.err;
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_TRUE(fs::is_empty(dir_)) << c.args[1];
  }
  // Paths with a colon, file: names and ":memory:" open as before. The target is trimmed
  // before ":memory:" is recognised, and only its exact lower-case text is the in-memory one.
#ifdef TW_E2E_WINDOWS
  // A Windows file name holds no colon; a drive letter's is the colon of a Windows path (Wine's
  // drive Z: is the root directory).
  const std::string colon_path = "Z:" + (dir_ / "a.db").string();
  const fs::path colon_file = dir_ / "a.db";
#else
  const std::string colon_path = "a:b.db";
  const fs::path colon_file = dir_ / "a:b.db";
#endif
  ProcessOptions options;
  options.cwd = dir_.string();
  for (const std::string& target :
       {colon_path, std::string("file:c.db?mode=rwc"), std::string(":memory:"),
        std::string(" \u00a0:memory: "), std::string(":MEMORY:")}) {
    const auto r =
        run_process(TARNWICK_BIN, {"query", target, "SELECT 1 AS n", "--format", "csv"}, options);
    EXPECT_EQ(r.exit_code, 0) << target << r.err;
    EXPECT_EQ(r.out, "n\n1\n") << target;
  }
  EXPECT_TRUE(fs::exists(colon_file));
  EXPECT_TRUE(fs::exists(dir_ / "c.db"));
  EXPECT_TRUE(fs::exists(dir_ / ":MEMORY:"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(CliTest, TruncationWarning) {
  const std::string sql =
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r WHERE n < 1500) SELECT n FROM "
      "r";
  auto r = run({"query", ":memory:", sql, "--format", "csv"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1001);
  EXPECT_EQ(r.err, "warning: result truncated at 1000 rows (pass --limit <N> to fetch more)\n");
  r = run({"query", ":memory:", sql, "--format", "csv", "--limit", "+25"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 26);
  EXPECT_EQ(r.err, "warning: result truncated at 25 rows (pass --limit <N> to fetch more)\n");
  r = run({"query", ":memory:", sql, "--format", "csv", "--limit", "1500"});
  EXPECT_EQ(r.err, "");
}

// A reader that closes the pipe after the first line, as `head -1` does: the command ends
// quietly, with success. Also after a query of a file: SQLite's work on the disk (its look for a
// journal file) leaves a system error behind, which the failed write must not be taken for.
TEST_F(CliTest, ReaderThatClosesEarlyEndsTheQueryQuietly) {
  // 2 MB in 20 rows: the file's B-tree stays one level deep (UBSan reports SQLite's rebalancing
  // of interior pages, which a table of many small rows needs).
  const std::string db = path("h.db");
  ASSERT_EQ(run({"query", db,
                 "CREATE TABLE h AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r "
                 "WHERE n < 20) SELECT n, printf('%.100000c', 'x') AS t FROM r"})
                .exit_code,
            0);
  struct Case {
    std::string target;
    std::string sql;
    std::string first_line;
  };
  const Case cases[] = {
      {":memory:",
       "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r WHERE n < 300000) "
       "SELECT n FROM r",
       "n"},
      {db, "SELECT * FROM h", "n,t"},
  };
  for (const auto& c : cases) {
    const std::string pipeline =
        "\"$0\" query \"$1\" \"$2\" --format csv --limit 1000000 | head -1; "
        "echo \"status=${PIPESTATUS[0]}\"";
    const auto r = run_process("/bin/bash", {"-c", pipeline, TARNWICK_BIN, c.target, c.sql});
    EXPECT_EQ(r.out, c.first_line + "\nstatus=0\n") << c.target;
    EXPECT_EQ(r.err, "") << c.target;
  }
}

// Every command that prints a result, with standard output a pipe whose reader has already
// gone: the write fails with a broken pipe however short the output, and the command ends
// quietly with success.
TEST_F(CliTest, GoneReaderEndsEveryCommandQuietly) {
  const std::string db = path("w.db");
  ASSERT_EQ(run({"query", db, "CREATE TABLE t(x)"}).exit_code, 0);
  const std::string plist = std::string(TW_E2E_FIXTURES) + "/Connections.plist";
  const std::string fifo = path("out.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"query", ":memory:", "SELECT 1 AS n", "--format", "csv"},
      {"query", ":memory:", "CREATE TABLE t(x)", "--format", "json"},
      {"introspect", db},
      {"beautify", "select 1"},
      {"import-tableplus", plist},
      {"version"},
      {"help"},
  };
  for (const auto& command : commands) {
    // The FIFO opened for reading and writing, then for writing alone, then its reading end
    // closed: the program's standard output is a pipe that nobody reads.
    std::vector<std::string> args = {"-c", "exec 3<>\"$0\" 4>\"$0\" 3<&-; \"$1\" \"${@:2}\" >&4",
                                     fifo, TARNWICK_BIN};
    args.insert(args.end(), command.begin(), command.end());
    const auto r = run_process("/bin/bash", args);
    EXPECT_EQ(r.exit_code, 0) << command[0];
    EXPECT_EQ(r.err, "") << command[0];
  }
}

TEST_F(CliTest, FullOutputDeviceIsAFailure) {
  const std::string db = path("w.db");
  ASSERT_EQ(run({"query", db, "CREATE TABLE t(x)"}).exit_code, 0);
  const std::string plist = std::string(TW_E2E_FIXTURES) + "/Connections.plist";
  const std::string full = "No space left on device";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"introspect", db}, "write error: " + full},
      {{"beautify", "select 1"}, "write error: " + full},
      {{"import-tableplus", plist}, "write error: " + full},
      {{"version"}, "write error: " + full},
      {{"help"}, "write error: " + full},
      {{"query", ":memory:", "CREATE TABLE t(x)", "--format", "json"},
       "export error: StorageFailed: " + full},
      {{"query", ":memory:", "CREATE TABLE t(x)", "--format", "jsonl"},
       "export error: StorageFailed: " + full},
      {{"query", ":memory:", ";", "--format", "json"}, "export error: StorageFailed: " + full},
      {{"query", ":memory:", "SELECT 1", "--format", "csv"},
       "export error: StorageFailed: " + full},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", TARNWICK_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_process("/bin/bash", args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err + "\n") << c.args[0];
  }
}

TEST_F(CliTest, DefaultTargetFromTheEnvironment) {
  ProcessOptions options;
  options.env["TARNWICK_DATABASE_URL"] = "  :memory:  ";
  auto r = run_process(TARNWICK_BIN, {"query", "SELECT 7 AS x", "--format", "csv"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "x\n7\n");
  options.env["TARNWICK_DATABASE_URL"] = "   ";
  r = run_process(TARNWICK_BIN, {"query", "SELECT 7 AS x"}, options);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(r.err.starts_with("usage: tarnwick query ")) << r.err;
}

TEST_F(CliTest, IntrospectSqliteFile) {
  const std::string db = path("i.db");
  ASSERT_EQ(run({"query", db,
                 "CREATE TABLE p(id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x');"
                 "CREATE TABLE c(id INTEGER, p_id INTEGER REFERENCES p(id) ON DELETE CASCADE);"
                 "CREATE INDEX c_p ON c(p_id);"
                 "CREATE VIEW pv AS SELECT name FROM p"})
                .exit_code,
            0);
  const auto r = run({"introspect", db, "--schema", "anything"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, R"({
  "name": "main",
  "tables": [
    {
      "schema": "main",
      "name": "c",
      "estimated_rows": 0,
      "columns": [
        {
          "name": "id",
          "data_type": "INTEGER",
          "nullable": true,
          "default_expr": null,
          "is_primary_key": false,
          "extra": null,
          "comment": null
        },
        {
          "name": "p_id",
          "data_type": "INTEGER",
          "nullable": true,
          "default_expr": null,
          "is_primary_key": false,
          "extra": null,
          "comment": null
        }
      ],
      "indexes": [
        {
          "name": "c_p",
          "columns": [
            "p_id"
          ],
          "is_unique": false,
          "is_primary": false,
          "index_type": "BTREE"
        }
      ],
      "foreign_keys": [
        {
          "name": "fk_c_0",
          "column": "p_id",
          "ref_schema": "main",
          "ref_table": "p",
          "ref_column": "id",
          "on_delete": "CASCADE",
          "on_update": "NO ACTION"
        }
      ],
      "stats": {
        "data_size_bytes": 0,
        "index_size_bytes": 0,
        "total_size_bytes": 0,
        "comment": null
      }
    },
    {
      "schema": "main",
      "name": "p",
      "estimated_rows": 0,
      "columns": [
        {
          "name": "id",
          "data_type": "INTEGER",
          "nullable": true,
          "default_expr": null,
          "is_primary_key": true,
          "extra": null,
          "comment": null
        },
        {
          "name": "name",
          "data_type": "TEXT",
          "nullable": false,
          "default_expr": "'x'",
          "is_primary_key": false,
          "extra": null,
          "comment": null
        }
      ],
      "indexes": [],
      "foreign_keys": [],
      "stats": {
        "data_size_bytes": 0,
        "index_size_bytes": 0,
        "total_size_bytes": 0,
        "comment": null
      }
    }
  ],
  "views": [
    {
      "schema": "main",
      "name": "pv",
      "definition": "CREATE VIEW pv AS SELECT name FROM p"
    }
  ],
  "functions": []
}
)");
  const auto missing = run({"introspect", path("missing.db")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.err.starts_with("introspect error: TransportFailed: open sqlite ro: "))
      << missing.err;
  EXPECT_FALSE(fs::exists(path("missing.db")));
}

TEST_F(CliTest, BeautifyFromArgumentAndStandardInput) {
  const std::string formatted = "SELECT a, b\nFROM t\nWHERE x = 1\n";
  auto r = run({"beautify", "select a,b from t where x=1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, formatted);
  r = run({"beautify"}, "select a,b from t where x=1");
  EXPECT_EQ(r.out, formatted);
  r = run({"beautify", "-", "--dialect", "PostgreSQL"}, "select a,b from t where x=1");
  EXPECT_EQ(r.out, formatted);
  // Standard input is bytes: a CR LF and a 0x1A byte reach the formatter as they are.
  r = run({"beautify"}, "select 'a\r\nb', '\x1a' from t");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "SELECT 'a\r\nb', '\x1a'\nFROM t\n");
  // After "--" an option name is SQL text.
  r = run({"beautify", "--", "--dialect"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "--dialect\n");
  r = run({"beautify"}, "select '\xff'");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "stdin read error: stream did not contain valid UTF-8\n");
}

TEST_F(CliTest, ImportTableplus) {
  const auto r = run({"import-tableplus", std::string(TW_E2E_FIXTURES) + "/Connections.plist"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("do-not-read"), std::string::npos);
  const std::string masked = std::regex_replace(
      r.out, std::regex("\"[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\""),
      "\"<uuid>\"");
  EXPECT_EQ(masked, R"([
  {
    "id": "<uuid>",
    "name": "Local PG",
    "engine": "postgres",
    "environment": "local",
    "host": "127.0.0.1",
    "port": 5432,
    "database": "app",
    "username": "dev",
    "file_path": null,
    "tls_mode": "prefer",
    "tls_ca_path": null,
    "ssh": null,
    "safe_mode": "off",
    "ai_policy": "ask",
    "folder": null,
    "tags": [
      "imported-tableplus"
    ],
    "favorite": false,
    "secret_envelope_id": null,
    "read_only": false
  },
  {
    "id": "<uuid>",
    "name": "Cache",
    "engine": "redis",
    "environment": "local",
    "host": "cache.internal",
    "port": 6379,
    "database": null,
    "username": null,
    "file_path": null,
    "tls_mode": "prefer",
    "tls_ca_path": null,
    "ssh": null,
    "safe_mode": "off",
    "ai_policy": "ask",
    "folder": null,
    "tags": [
      "imported-tableplus"
    ],
    "favorite": false,
    "secret_envelope_id": null,
    "read_only": false
  }
]
)");
  const auto empty = run({"import-tableplus", ""});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_TRUE(empty.err.starts_with("read error: ")) << empty.err;
  std::FILE* f = std::fopen(path("none.plist").c_str(), "w");
  std::fputs("<plist><array></array></plist>", f);
  std::fclose(f);
  EXPECT_EQ(run({"import-tableplus", path("none.plist")}).out, "[]\n");
}

}  // namespace
